// What the save-state and rollback code asks of the title profile, apart from the registry so that
// the state tests' recording fakes stand in for these alone.
#include "mods/mod_netplay_internal.h"
#include "mods/netplay_profile.h"

int psx_mod_netplay_rollback_supported() {
  const VIZOveNetplayProfile* title = mod_netplay_title();
  return title ? (title->rollback != 0) : 1;
}

int psx_mod_netplay_savestates_supported() {
  const VIZOveNetplayProfile* title = mod_netplay_title();
  return title && psx_mod_netplay_is_active() && !title->savestates ? 0 : 1;
}

int psx_mod_netplay_has_state_digest() {
  const VIZOveNetplayProfile* title = mod_netplay_title();
  return title && psx_mod_netplay_is_active() && title->state_digest ? 1 : 0;
}

uint32_t psx_mod_netplay_state_digest() {
  return psx_mod_netplay_has_state_digest() ? mod_netplay_title()->state_digest() : 0;
}
