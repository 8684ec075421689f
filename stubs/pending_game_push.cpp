#include "host/game_push_neighbours.h"

#define TV_WEAK __attribute__((weak))

// Mod plug-ins and the mod session: not built, so their sites and switches are dropped.
TV_WEAK int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite*, int) { return 0; }
TV_WEAK int psx_mod_immediate_set_sites(const VIZOveImmediateSite*, int) { return 0; }
namespace TessivaneV4 {
TV_WEAK void mod_runtime_set_netplay_content_negotiation(bool) {}
TV_WEAK void mod_runtime_set_hide_hidden_features(bool) {}
}  // namespace TessivaneV4
