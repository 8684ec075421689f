// What the mod runtime calls of parts not built yet (mods/mod_runtime_neighbours.h), and of the host
// for programs that link the machine alone: no netplay plan, no HUD, no
// render passes. Weak, so the real module wins.
#include "mods/mod_runtime_neighbours.h"

#define TV_WEAK __attribute__((weak))

namespace TessivaneV4 {
TV_WEAK bool mod_runtime_verify_session_plan_fp(std::string*) { return true; }
TV_WEAK bool mod_runtime_feature_host_only(const std::string&, const std::string&) { return false; }
}  // namespace TessivaneV4

TV_WEAK void psx_mod_netplay_set_active(int) {}
TV_WEAK void psx_mod_netplay_set_options_identity(const char*) {}
TV_WEAK void psx_host_set_hud_draw_cb(void (*)(int, int, void*), void*) {}
