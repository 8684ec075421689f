// What the save-state modules ask of subsystems not built yet: an idle machine with nothing
// attached. Weak, so that the state tests can stand in recording fakes.
#include <cstdio>
#include <cstring>

#include "state/state_neighbours.h"

#define TV_WEAK __attribute__((weak))


// Plug-ins: none active, so no participants and no netplay profile.
TV_WEAK uint32_t psx_mod_snapshot_layout_cookie() { return 0; }
TV_WEAK int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0; }
TV_WEAK int psx_mod_snapshot_ready() { return 1; }
TV_WEAK int psx_mod_snapshot_capture(uint8_t** out, uint64_t* length) {
  *out = nullptr;
  *length = 0;
  return 1;
}
TV_WEAK int psx_mod_snapshot_validate(const uint8_t*, uint64_t) { return 0; }
TV_WEAK int psx_mod_snapshot_read(const uint8_t*, uint64_t) { return 0; }
TV_WEAK void psx_mod_snapshot_notify_loaded(const uint8_t*, uint64_t) {}
TV_WEAK int psx_mod_netplay_savestates_supported() { return 1; }

// Title netplay profile of the plug-ins: none, so no state digest and rollback allowed.
TV_WEAK int psx_mod_netplay_has_state_digest() { return 0; }
TV_WEAK uint32_t psx_mod_netplay_state_digest() { return 0; }
TV_WEAK int psx_mod_netplay_rollback_supported() { return 1; }

// Host hooks, for programs that link the machine without the host (the host's save-state menu
// module defines them): no on-screen display, no disc swapping.
TV_WEAK void psx_frontend_on_savestate_refused(int, int, const char*) {}
TV_WEAK void psx_frontend_on_savestate_notify(int, int, int) {}
TV_WEAK void psx_frontend_on_savestate_loaded() {}
TV_WEAK void psx_frontend_on_rb_snap_loaded() {}
TV_WEAK int psx_frontend_savestate_mount_disc(int, char* message, uint32_t size) {
  if (message && size) message[0] = '\0';
  return 0;
}
TV_WEAK void psx_frontend_savestate_mount_result(int, int) {}
