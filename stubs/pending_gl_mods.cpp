// What the OpenGL back-end asks of mod resolution before it lands (weak): no netplay profile.
#include <cstdint>

#include "mods/netplay_profile.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK int psx_mod_netplay_is_active() { return 0; }
TV_WEAK int psx_mod_netplay_requires_texture_banks() { return 0; }

// ---- Title netplay profiles: none registered ----
TV_WEAK const VIZOveNetplayProfile* psx_mod_netplay_profile() { return nullptr; }
TV_WEAK uint32_t psx_mod_netplay_aspect() { return 0; }
TV_WEAK int psx_mod_netplay_set_aspect(uint32_t) { return 0; }
