// The projection scale before it lands (weak): unscaled.
#include "host/game_push_neighbours.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK double psx_projection_scale_load_config(const char*) { return 1.0; }

// Widescreen engine: not built, so its configuration is dropped.
TV_WEAK void gpu_ws_set_auto_ui_squash(bool) {}
TV_WEAK void gpu_ws_set_auto_ui_in_place(bool) {}
TV_WEAK void gpu_ws_set_auto_ui_proportional(bool) {}
TV_WEAK void gpu_ws_set_full_2d(bool) {}
TV_WEAK void gpu_ws_bg2d_configure(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
TV_WEAK void gpu_ws_set_gte_game_mode(bool) {}
TV_WEAK void gpu_ws_set_precise_nclip(bool) {}
TV_WEAK void gpu_ws_set_gameplay_state_gate(uint32_t, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_nw_hud_corners(bool) {}
TV_WEAK void gpu_ws_set_nw_left_hud_packet_range(uint32_t, uint32_t) {}
TV_WEAK void gpu_ws_set_nw_backdrop(bool) {}
TV_WEAK void gpu_ws_set_nw_flat_backdrop(bool) {}
TV_WEAK void gpu_ws_set_nw_phase_backdrop(bool) {}
TV_WEAK void gpu_ws_set_nw_textured_edges(bool, int32_t) {}
TV_WEAK void gl_renderer_set_wide_fast(bool) {}
TV_WEAK void gpu_ws_set_signed_x_bound_sites(const uint32_t*, const uint32_t*, int) {}
TV_WEAK void gpu_ws_set_clear_reveal(bool) {}
