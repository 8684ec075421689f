#include "host/game_push_neighbours.h"

#define TV_WEAK __attribute__((weak))

// Widescreen engine: the site lists and background layers are not built, so they are dropped.
TV_WEAK void gpu_ws_bg2d_configure(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
TV_WEAK void gpu_ws_set_signed_x_bound_sites(const uint32_t*, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_explicit_cull_sites(const uint32_t*, int, const uint32_t*, int, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_slti_lower_cull_sites(const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_bias_lower_cull_sites(const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_negsub_cull_sites(const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_vxrange_cull_sites(const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_depth_cull_sites(const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_plane_nx_sites(const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_xclip_load_sites(const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_branch_cull_sites(const uint32_t*, int, const uint32_t*, int, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_clip_edge_x_load_sites(const uint32_t*, int, uint32_t) {}
TV_WEAK void gpu_ws_set_cull_keep_sites(const uint32_t*, const uint32_t*, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_sxy_cull_sites(const uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*,
                                       const uint32_t*, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_packed_x_sites(const uint32_t*, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_masked_reject_sites(const uint32_t*, const uint32_t*, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_cull_scale_sites(const uint32_t*, const uint32_t*, const uint32_t*, const int32_t*, int) {}
TV_WEAK void gpu_ws_set_angle_sites(const uint32_t*, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_aspect_cone(const uint32_t*, const uint32_t*, const int32_t*, const int32_t*, const int32_t*,
                                    const int32_t*, const int32_t*, const int32_t*, int, uint32_t, const uint32_t[3],
                                    int32_t, int32_t, int32_t, const uint32_t[3], const uint32_t[3],
                                    const uint32_t[3]) {}
TV_WEAK void gpu_ws_set_cull_screen_x_sites(const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_cull_imms(const uint32_t*, int, const uint32_t*, int) {}
TV_WEAK void psx_ws_set_backdrop_sites(const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_local_viewport_width_sites(const uint32_t*, int) {}

// Mod plug-ins and the mod session: not built, so their sites and switches are dropped.
TV_WEAK int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite*, int) { return 0; }
TV_WEAK int psx_mod_immediate_set_sites(const VIZOveImmediateSite*, int) { return 0; }
namespace TessivaneV4 {
TV_WEAK void mod_runtime_set_netplay_content_negotiation(bool) {}
TV_WEAK void mod_runtime_set_hide_hidden_features(bool) {}
}  // namespace TessivaneV4
