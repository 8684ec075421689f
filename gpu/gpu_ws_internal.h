// The widescreen engine's module state, shared by its files (gpu_ws*.cpp) and their tests only.
#pragma once
#include <cstdint>

#include "gpu/gpu_debug.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_layers.h"
#include "runtime/core/mod_arenas.h"

// Mode and aspect (written only by gpu_ws_configure).
extern int32_t ws_mode, ws_cfg_num, ws_cfg_den, ws_xnum, ws_xden, ws_hud_sprt;
extern uint32_t ws_anchor_addr;
// Margin controls.
extern int32_t ws_cull_guard_pixels, ws_activation_guard_pixels, ws_margin_override;
extern int32_t ws_local_view_only, ws_local_view_scope;
// Gameplay-scene detection.
extern int32_t ws_full_2d;  // ws_gte_game_mode_cfg: gpu_ws.h
extern uint32_t ws_gameplay_state_addr, ws_gameplay_state_values[16];
extern int32_t ws_gameplay_state_value_count;
extern uint32_t ws_gte_prev_verts;  // the frame's count and its stamps: gpu_ws.h
extern int32_t ws_sust_world3d_stamp, ws_last_tag_stamp;
extern int32_t ws_last_3d_stamp;
// Overhang activity, kept by the GP0 executor.
extern uint32_t ws_ovh_prev, ws_ovh_frame, ws_ovh_count;
extern int32_t ws_sust_ovh_stamp, ws_last_ovh_stamp;
// Scene predicates and the retained-scene hold.
extern int (*s_ws_world_scene_predicate)();
extern int (*s_ws_native_scene_predicate)();
extern int (*s_ws_retained_scene_predicate)();
struct WsSceneHold {
  uint32_t decided, held, retained, key;
};
extern WsSceneHold s_ws_scene_hold;
// Local split screen.
extern int32_t ws_local_viewport_cfg, ws_local_viewport_slot, ws_local_viewport_native;
extern uint32_t ws_local_viewport_state_addr, ws_local_viewport_state_values[16];
extern int32_t ws_local_viewport_state_value_count;
// Feature switches.
extern int32_t ws_clear_reveal, ws_precise_nclip_cfg, ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_squash;
extern int32_t ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg, ws_gte_sxy_tracking;
extern int32_t s_native_wide_projection_correction, s_render_projective, s_render_scope, s_texture_correction_enabled;
extern uint64_t s_native_wide_projection_vertices;
// Native-wide drawing options.
extern int32_t ws_nw_phase_backdrop, ws_nw_textured_edges, ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop,
    ws_nw_flat_backdrop;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
// Tag usage and the backdrop phase.
extern int32_t ws_background_tags_used, ws_reveal_edge_tags_used;
extern uint32_t ws_background_tag_frame;
extern uint32_t s_bg_phase_frame;
extern int32_t s_bg_phase_over;
extern WsTagStats ws_hud_tag_stats, ws_background_tag_stats;
// The GTE's recent screen positions: 1024 x 512 marks, 0x8000 | frame.
extern uint16_t ws_gte_sxy[1024 * 512];

// The most recent distinct display x origins (GP1(05h)), newest first.
extern int32_t ws_fb_base[4], ws_fb_n;
void ws_note_display_base(int x);
// The x origin of the frame a drawing area draws into (of area_w columns from area_left): the area
// itself when it is as wide as the display or starts at a display origin, else the display origin
// it lies in, else the display's x.
int32_t ws_frame_origin(int32_t area_left, int32_t area_w, int32_t disp_w, int32_t display_x);
// A rectangle covering the whole screen, or more than half its width and a quarter of its height:
// a backdrop or a fade, never an element to squash.
bool ws_ui_big_rect(int32_t x, int32_t y, int32_t w, int32_t h);

uint32_t ws_frame();
// Each file's part of gpu_ws_reset: its own state back to its start values.
void ws_state_reset();
void ws_tags_reset();
void ws_decision_reset();
void ws_hooks_reset();
void ws_gp0_reset();
inline int ws_wide_aspect() { return 4 * ws_cfg_den < 3 * ws_cfg_num; }
inline int ws_squash_active() { return ws_xnum != ws_xden; }
// Native-scene predicate installed and true.
int ws_native_scene();
// Neither a native 4:3 scene nor a frame the decision keeps at 4:3.
inline int ws_frame_not_native() { return !ws_native_scene() && !ws_frame_native_43(); }
// Not native: mode 2, no native-scene predicate saying so, and a wide decision this frame.
int ws_nw_not_native();
int ws_force_2d();  // PSX_WS_FORCE_2D begins with '1' (read once)
extern int32_t s_ws_force_2d;  // -1 until read
void ws_bdx_debug(GpuWsDebug* d);
// The split-screen state gate holds.
int ws_local_viewport_state_ok();
// Both split halves drawn within the last 8 frames.
int ws_split_detected();
// The local split's display width w when split screen is active on a usable display, else 0.
int ws_split_display_width();

// Implementations behind the renderer-facing answers (gpu_ws_verdicts.cpp).
int ws_prim_is_tagged_impl();
int ws_prim_in_backdrop_impl();
int ws_dbg_gate_frame_snapshot_impl();
int ws_background_requires_full_composite_impl();

// The guest RAM size (the plug-ins' GP0 arena: runtime/core/mod_arenas.h).
extern uint32_t g_psx_ram_size;
extern uint32_t g_psx_render_pass_active;

// Whether ws_gp0_pre_steps can act on a command: its view step needs a camera, a host packet arena
// or a manual view, its census the census switch. A new step's switch joins this test.
inline bool ws_gp0_pre_steps_live() {
  return (ws_view_camera_addr | g_bg2d_host_size | uint32_t(ws_view_manual) | uint32_t(ws_census_on)) != 0;
}
