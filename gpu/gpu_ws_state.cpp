// The widescreen engine's module state and the three hooks the GPU core calls on every reset, GP1(05h)
// and primitive. A file of its own, so that a program that links the GPU core but stands in its own
// answers for the engine's verdicts (the renderer tests) does not pull the engine in.
#include <cstring>

#include "diag/diag_services.h"
#include "gpu/gpu_ws_internal.h"

// Holds the settings, detection stamps, scene predicates and debug switches that the widescreen
// code shares as plain globals, and puts them back to their start values. ws_state_reset restores
// the configuration and ends in gpu_ws_reset_detection, which can also run alone to forget what
// recent frames showed. Stamps are frame numbers compared with ws_frame(), so a reset moves them a
// thousand frames back rather than to zero. ws_bg_phase_note and ws_note_display_base feed this
// state as commands arrive. The tag tables are separate: gpu_ws_tags.cpp owns them and clears them
// in ws_tags_reset.
int32_t ws_mode = 0, ws_cfg_num = 4, ws_cfg_den = 3, ws_xnum = 1, ws_xden = 1, ws_hud_sprt = 0;
uint32_t ws_anchor_addr = 0;
int32_t ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0, ws_margin_override = -1;
int32_t ws_local_view_only = 0, ws_local_view_scope = 0;
int32_t ws_full_2d = 0, ws_gte_game_mode_cfg = 0;
uint32_t ws_gameplay_state_addr = 0, ws_gameplay_state_values[16];
int32_t ws_gameplay_state_value_count = 0;
int32_t ws_gte_frame = -1;
// 64 bits wide, so -1 lies outside the uint32_t range of ws_frame() and stands for no frame at
// all.
int64_t ws_gte_fast_frame = -1;
uint32_t ws_gte_count = 0, ws_gte_prev_verts = 0;
int32_t ws_world_scale[2] = {-1000, -1000};
int32_t ws_last_world3d_stamp = -1000, ws_sust_world3d_stamp = -1000, ws_last_gte_stamp = -1000,
        ws_last_tag_stamp = -1000, ws_last_3d_stamp = -1000;
uint32_t ws_ovh_prev = 0, ws_ovh_frame = 0xFFFFFFFFu, ws_ovh_count = 0;
int32_t ws_sust_ovh_stamp = -1000, ws_last_ovh_stamp = -1000;
int (*s_ws_world_scene_predicate)() = nullptr;
int (*s_ws_native_scene_predicate)() = nullptr;
int (*s_ws_retained_scene_predicate)() = nullptr;
WsSceneHold s_ws_scene_hold = {0, 1, 0, 0};
int32_t ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0, ws_local_viewport_native = 0;
uint32_t ws_local_viewport_state_addr = 0, ws_local_viewport_state_values[16];
int32_t ws_local_viewport_state_value_count = 0;
int32_t ws_clear_reveal = 0, ws_precise_nclip_cfg = 0, ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0,
        ws_auto_ui_squash = 0;
int32_t ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0, g_ws_bd_margin = 0, ws_gte_sxy_tracking = 0;
int32_t s_native_wide_projection_correction = 0, s_render_projective = 0, s_render_scope = 0,
        s_texture_correction_enabled = 0;
uint64_t s_native_wide_projection_vertices = 0;
// One stamp per position of a 1024 by 512 grid, written by gpu_ws_note_gte_sxy. Each write sets
// bit 15, so 0 means that nothing was noted there since the last reset.
uint16_t ws_gte_sxy[1024 * 512];
int g_ws_gte_questions = 0;
int32_t s_ws_force_2d = -1;

int32_t ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0, ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0,
        ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
int32_t ws_background_tags_used = 0, ws_reveal_edge_tags_used = 0;
uint32_t ws_background_tag_frame = 0;
uint32_t s_bg_phase_frame = 0;
int32_t s_bg_phase_over = 0;
WsTagStats ws_hud_tag_stats = {}, ws_background_tag_stats = {};
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
// Low above high is the empty range: the first address folded in with min and max becomes both
// ends.
uint32_t g_bdg_src_lo = 0xFFFFFFFFu, g_bdg_src_hi = 0;
int g_ws_tex_edge_pct = 0;
int g_ws_bd_stretch_on = 1, g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;

WsView ws_view = {};
uint32_t ws_view_frame = 0xFFFFFFFFu;
uint32_t ws_view_camera_addr = 0, ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
int32_t ws_view_bounds_override = 0, ws_view_bounds_min = 0, ws_view_bounds_max = 0, ws_view_manual = 0;
int32_t ws_fb_base[4] = {-1, -1, -1, -1}, ws_fb_n = 0;

// The values repeat the initialisers above, so a changed default has to be changed in both places.
void ws_state_reset() {
  ws_mode = 0, ws_cfg_num = 4, ws_cfg_den = 3, ws_xnum = 1, ws_xden = 1, ws_hud_sprt = 0;
  ws_anchor_addr = 0;
  ws_cull_guard_pixels = ws_activation_guard_pixels = 0, ws_margin_override = -1;
  ws_local_view_only = ws_local_view_scope = 0;
  ws_full_2d = ws_gte_game_mode_cfg = 0;
  ws_gameplay_state_addr = 0, ws_gameplay_state_value_count = 0;
  std::memset(ws_gameplay_state_values, 0, sizeof ws_gameplay_state_values);
  ws_ovh_prev = ws_ovh_count = 0, ws_ovh_frame = 0xFFFFFFFFu;
  s_ws_world_scene_predicate = s_ws_native_scene_predicate = s_ws_retained_scene_predicate = nullptr;
  s_ws_scene_hold = {0, 1, 0, 0};
  ws_local_viewport_cfg = ws_local_viewport_slot = ws_local_viewport_native = 0;
  ws_local_viewport_state_addr = 0, ws_local_viewport_state_value_count = 0;
  std::memset(ws_local_viewport_state_values, 0, sizeof ws_local_viewport_state_values);
  ws_clear_reveal = ws_precise_nclip_cfg = ws_auto_ui_in_place = ws_auto_ui_proportional = ws_auto_ui_squash = 0;
  ws_auto_cull_on_cfg = ws_auto_backdrop_on_cfg = g_ws_bd_margin = ws_gte_sxy_tracking = 0;
  s_native_wide_projection_correction = s_render_projective = s_texture_correction_enabled = 0;
  s_native_wide_projection_vertices = 0;
  std::memset(ws_gte_sxy, 0, sizeof ws_gte_sxy);
  g_ws_gte_questions = 0;
  ws_nw_phase_backdrop = ws_nw_textured_edges = ws_nw_hud_corners = ws_nw_hud_tag_rects = ws_nw_backdrop =
      ws_nw_flat_backdrop = 0;
  ws_nw_left_hud_packet_lo = ws_nw_left_hud_packet_hi = 0;
  ws_background_tags_used = ws_reveal_edge_tags_used = 0;
  ws_background_tag_frame = s_bg_phase_frame = 0, s_bg_phase_over = 0;
  ws_hud_tag_stats = ws_background_tag_stats = {};
  g_dbg_mode = 0, g_dbg_lo = g_dbg_hi = g_dbg_clut = 0, g_dbg_match_n = g_dbg_match_tagged = 0;
  g_bdg_src_lo = 0xFFFFFFFFu, g_bdg_src_hi = 0;
  g_ws_tex_edge_pct = 0, g_ws_bd_stretch_on = 1, g_ws_bd_stretch_pct = 0, g_ws_bd_phase_mode = 1,
  g_ws_bd_phase_thresh = 24;
  ws_view = {}, ws_view_frame = 0xFFFFFFFFu;
  ws_view_camera_addr = ws_view_min_addr = ws_view_max_addr = ws_view_active_addr = 0;
  ws_view_bounds_override = ws_view_bounds_min = ws_view_bounds_max = ws_view_manual = 0;
  for (int32_t& b : ws_fb_base) b = -1;
  ws_fb_n = 0;
  // Comes last because the stamps depend on the current frame, not on a constant. The argument 1
  // takes the branch that leaves the two tag flags alone, which is why they are cleared above.
  gpu_ws_reset_detection(1);
}

// Keeps the last four distinct bases, newest first. With {0, 320} stored, noting 320 finds it at
// index 1, shifts 0 up and gives {320, 0}; the count stays 2.
void ws_note_display_base(int x) {
  int i = 0;
  while (i < ws_fb_n && ws_fb_base[i] != x) ++i;
  if (i == ws_fb_n && ws_fb_n < 4) ++ws_fb_n;
  // A full list without x overwrites its last entry, the one noted longest ago.
  if (i == 4) i = 3;
  for (; i > 0; --i) ws_fb_base[i] = ws_fb_base[i - 1];
  ws_fb_base[0] = x;
}

// Unsigned, so that frame minus stamp gives the right age even after the counter wraps.
uint32_t ws_frame() { return uint32_t(s_frame_count); }

// Gouraud polygons (0x30 to 0x3F) end the backdrop phase for the rest of the frame. phase_restart
// in gpu_ws_tags.cpp shares the same frame number, so whichever runs first in a frame clears the
// flag and the other leaves it.
void ws_bg_phase_note(uint32_t opcode) {
  const uint32_t frame = ws_frame();
  if (frame != s_bg_phase_frame) {
    s_bg_phase_frame = frame;
    s_bg_phase_over = 0;
  }
  if (opcode >= 0x30 && opcode <= 0x3F) {
    s_bg_phase_over = 1;
    ws_last_3d_stamp = int32_t(frame);
  }
}

void gpu_ws_reset_detection(int state_load) {
  // At frame 5000 this is 4000; at frame 0 the subtraction wraps and the cast gives -1000, the
  // value the stamps start with. Either way their age is 1000 frames.
  const int32_t past = int32_t(ws_frame() - 1000);
  ws_world_scale[0] = ws_world_scale[1] = past;
  ws_last_world3d_stamp = ws_sust_world3d_stamp = ws_last_gte_stamp = ws_last_tag_stamp = past;
  ws_last_3d_stamp = ws_sust_ovh_stamp = ws_last_ovh_stamp = past;
  ws_gte_frame = -1;
  ws_gte_fast_frame = -1;
  ws_gte_count = ws_gte_prev_verts = 0;
  // A state load restores the scene hold and keeps the tag flags. Otherwise the hold stays and the
  // flags drop, so background tags are not looked up again until a new one is stored.
  if (state_load) s_ws_scene_hold = {0, 1, 0, 0};
  else ws_background_tags_used = ws_reveal_edge_tags_used = 0;
}

