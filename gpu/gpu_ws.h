// The widescreen engine's configuration and per-frame decisions: its mode and aspect, the widening
// margin every guest hook uses, the gameplay-scene detector, the effective display width and the
// native-wide geometry, the packet tag tables and the per-primitive backdrop test, and the native 4:3
// decision. Everything runs on the emulator thread without locks; the render and present threads
// never call it, they read the per-frame record the emulator thread publishes for them.
//
// Terms: *wide aspect* is 4*den < 3*num of the configured aspect; *squash active* is a horizontal
// squash other than 1:1 (mode 1 only); the *frame* is the low 32 bits of s_frame_count.
#pragma once
#include <cstdint>

// ---- Debug record ----

struct WsTagStats {
  uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
  uint32_t last_tag_frame, last_hit_frame;
};

// Field order is the debug server's print order. Blocks that belong to engine parts not built in
// this program (background layers, auto-UI, aspect cone, angle widening) stay zero.
struct GpuWsDebug {
  int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin;
  int32_t squash_num, squash_den, mode, nw_extra;
  int32_t view_anchor, view_left, view_right, view_shift, view_padding[2];
  uint64_t cur_frame;
  int32_t bg2d_generations;
  int32_t last_tag_frame, last_3d_frame;
  uint32_t gte_verts;
  int32_t last_world3d_frame;
  uint32_t ovh_prims;
  int32_t last_ovh_frame;
  int32_t auto_ui_squash, auto_ui_in_place, auto_ui_dense, auto_ui_ot_rank;
  uint64_t auto_ui_candidates, auto_ui_transforms;
  uint64_t cone_calls, cone_identities, cone_vanilla_keeps, cone_visible_keeps, cone_guard_keeps,
      cone_hysteresis_keeps, cone_outside_rejects, cone_queue_rejects;
  uint32_t cone_queue_high[3];
  uint64_t angle_calls, angle_identities;
  uint32_t angle_max_vanilla, angle_max_widened;
  // Sprite backdrop grid (the native 4:3 decision's veto).
  int32_t bd_veto, bd_eval_frame, bd_rects, bd_full, bd_short, bd_x[2], bd_reveal;
  int32_t bd_canon_pct, bd_left_pct, bd_right_pct, bd_last_short;
  uint64_t bd_evaluations, bd_short_frames;
};

// ---- Mode and configuration ----

// The only place that sets mode (0 off, 1 GTE projection widening, 2 native wide) and aspect;
// num/den <= 0 become 4/3. Ends by handing the wide target to the renderer.
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
// The engine as it starts: mode off, every setting at its default, every site list, tag table,
// latch and count empty.
void gpu_ws_reset();

void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
// Count clamped to 0..16; a count of 0 turns the gate off whatever the address.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);
void psx_mod_set_world_scene_predicate(int (*predicate)());
void psx_mod_set_retained_scene_predicate(int (*predicate)());
void gpu_ws_set_native_scene_predicate(int (*predicate)());
void gpu_ws_set_local_viewport_native_wide(int on);
// Null values or count <= 0 clear the gate.
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_netplay_local_viewport(int enabled, int slot);
void gpu_ws_set_margin_override(int pixels);  // >= 0 forces the margin, below 0 computes it
void gpu_ws_set_cull_guard_pixels(int32_t pixels);        // clamped to 0..256
void gpu_ws_set_activation_guard_pixels(int32_t pixels);  // clamped to 0..256
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int on);
void gpu_ws_set_auto_hooks(int cull, int backdrop);
void gpu_ws_set_adaptive_backdrop_preload(int on);
int gpu_ws_set_gte_sxy_tracking(int on);
void psx_mod_set_native_wide_projection_correction(int on);
void psx_mod_set_render_projective(int on);
void psx_mod_set_native_wide_near_clip(int ignored);
void gpu_pgxp_rederive_enable();
// Native-wide drawing options.
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int32_t percent);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled();

// Getters.
int gpu_ws_mode();  // 0 off, 1 GTE projection widening, 2 native wide
int gpu_ws_squash_active();
int gpu_ws_local_view_only();
int psx_ws_auto_cull_on();
int gpu_ws_precise_nclip_enabled();
int gpu_ws_native_wide_projection_correction(uint64_t* vertices_out);
int gpu_ws_gte_sxy_recent(int x, int y);
void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background);
void gpu_ws_get_role_stats(WsTagStats* hud, WsTagStats* world);  // zero-filled: roles keep no statistics
void gpu_ws_get_debug(GpuWsDebug* out);
int gpu_render_projective_enabled();
int gpu_render_projective_begin();  // 0 when the precision layer cannot open a scope
void gpu_render_projective_end();

// ---- Widening queries of the guest hooks ----

int32_t psx_ws_x_margin();          // in the game's screen pixels; evaluated afresh on every call
int32_t psx_ws_x_margin_320();      // the same in 320-pixel units
int32_t psx_ws_activation_margin();
int32_t ws_cull_half_width();       // visible half width in native display pixels
int ws_game_mode();                 // 1 while the scene counts as gameplay
int ws_split_screen_active();
// The GTE's counts of projected vertices (1 after RTPS, 3 after RTPT) and screen positions.
void psx_ws_note_gte_project(uint32_t vertices);
// The note's state. Once the frame's count is past every threshold and its stamps are set, a note
// only adds to the count: the note then leaves that frame in ws_gte_fast_frame (else -1, which no
// frame equals), every other writer of the state clears it, and the GTE does the count in line
// (frame = ws_frame()) and calls the note otherwise.
extern int32_t ws_gte_frame, ws_gte_game_mode_cfg;
extern uint32_t ws_gte_count;
extern int32_t ws_world_scale[2], ws_last_world3d_stamp, ws_last_gte_stamp;
extern int64_t ws_gte_fast_frame;
inline void psx_ws_note_gte_project_at(uint32_t vertices, int32_t frame) {
  if (ws_gte_fast_frame == int64_t{static_cast<uint32_t>(frame)}) [[likely]]
    ws_gte_count += vertices;
  else
    psx_ws_note_gte_project(vertices);
}
// Records a screen position; only while gpu_ws_gte_sxy_wanted(), which the GTE asks once per command.
void gpu_ws_note_gte_sxy(int x, int y);
int gpu_ws_gte_sxy_wanted();
// Which of the GTE's two per-command questions (gpu_ws_present_native_43, gpu_ws_gte_sxy_wanted) can
// answer non-zero under the current configuration. Every setter of their configuration rewrites
// it, so the GTE skips a question whose bit is clear without ever using a stale answer.
enum : int { kWsGteAskNative43 = 1, kWsGteAskSxy = 2 };
extern int g_ws_gte_questions;

// ---- Effective display width and local split-screen viewports ----

int ws_local_viewport_layout(int* x_out, int* half_out, int* width_out, int* margin_out);
// The local viewport's width (0 when not engaged); its x goes to base_x when not null.
int gpu_ws_netplay_local_viewport_width(int* base_x);
int gpu_ws_netplay_local_viewport_base_x();
int ws_disp_w();
int gpu_ws_display_width();
int ws_local_viewport_draw_target(int* x_out);
int ws_display_viewport_draw_target(int* x_out);
int ws_local_native_split();
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint32_t colour, int semi);
int32_t psx_ws_local_viewport_width(int32_t width);

// ---- Native-wide geometry ----

struct WsView {
  int32_t left, right, shift, pad_left, pad_right;
};
// The camera view split (sampled on demand) and the guest addresses it reads; the view anchor's
// setters fill the addresses.
extern WsView ws_view;
extern uint32_t ws_view_frame;  // 0xFFFFFFFF: never written
extern uint32_t ws_view_camera_addr, ws_view_min_addr, ws_view_max_addr, ws_view_active_addr;
extern int32_t ws_view_bounds_override, ws_view_bounds_min, ws_view_bounds_max, ws_view_manual;

int ws_nw_configured_offset();
int ws_nw_offset();
int ws_nw_extra();
int ws_nw_present_width();
int gpu_ws_configured_x_reveal();
void ws_view_sample();
void ws_nw_sync_target();
void draw_area_host_x_bounds(int* left_out, int* right_out);
int draw_area_out_rect(int x, int y, int w, int h);
int draw_area_out_bbox(const int32_t xs[3], const int32_t ys[3]);

// ---- Packet tags ----

int ws_hud_command_words(uint32_t address, uint32_t* words, int* count_out);  // address of the first command word
uint64_t ws_packet_fingerprint(const uint32_t* words, int count);
void gpu_ws_tag_hud_prim(uint32_t packet, int side);
void gpu_ws_tag_hud_prim_projected(uint32_t packet, int side);
void ws_tag_hud_prim(uint32_t packet, int side, int projected);
void gpu_ws_tag_background_prim(uint32_t packet);
void gpu_ws_tag_black_reveal_rect(uint32_t packet);
void gpu_ws_tag_repeat_rect(uint32_t packet, int period);
void gpu_ws_tag_feedback_rect(uint32_t packet);
void gpu_ws_tag_screen_mask_quad(uint32_t packet);
void gpu_ws_tag_reveal_edge_quad(uint32_t packet, int code);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t packet, float scale);
void gpu_ws_tag_screen_prim(uint32_t packet, int pivot);
void gpu_ws_tag_tiled_strip(uint32_t packet, int pivot, int period, int tile);
void gpu_ws_tag_stretched_prim(uint32_t packet, int x0, int x1, int left_pivot, int right_pivot);
void gpu_ws_tag_hud_primitive(uint32_t packet, int side);
void gpu_ws_tag_world_primitive(uint32_t packet, int world);
// A guest sprite tag (unguarded): the sprite hook's entry.
void ws_tag_guest_sprite(uint32_t packet, int anchor_x);

struct WsScreenTag {
  uint32_t key, stamp;
  int32_t anchor, period, tile;
  uint32_t guarded, words;
  uint64_t fingerprint;
  int32_t stretch_x0, stretch_x1, stretch_left_pivot, stretch_right_pivot;
};
// Lookups for the current GP0 primitive.
int psx_ws_prim_is_tagged();
const WsScreenTag* ws_screen_tag();
int ws_tagged_anchor(int* out);
int ws_explicit_hud_anchor_ex(int* side_out, int* projected_out);
// Role lookups: 1 with the fresh entry's HUD side / world flag.
int ws_prim_role(int* hud_side_out, int* world_out);
// The current primitive's fresh reveal-edge tag over its first `words` command words (its side), and
// its fresh radial-mask tag (its scale).
int ws_reveal_edge_tag(int words, int* side_out);
int ws_radial_mask_tag(float* scale_out);

// ---- Native-wide drawing: HUD anchoring, reveal edges and masks, vertex decoding ----

// S(v): v x xnum / xden rounded half away from zero; S+(w) for a width that is not negative.
int32_t ws_squash(int32_t v);
int32_t ws_squash_width(int32_t w);
// The shift to add to every x of a primitive spanning x .. x + width (native wide).
int32_t ws_nw_hud_shift(int32_t x, int32_t width);
// The native-wide shift of a line (2), triangle (3) or quad (4), in place.
void ws_nw_hud_shift_vertices(int32_t* xs, int count);
int32_t ws_projected_hud_shift(int32_t anchor_x);
// The squash of an explicitly anchored HUD primitive (GTE widening); 1 when it applied. A rectangle
// passes its width in *w, other primitives pass null.
int ws_anchored_hud_squash(int32_t* xs, int count, int32_t* w);
// New width (>= 1) when a rectangle or fixed sprite was squashed, else 0; x updated in place.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h);
// GTE widening: an untextured rectangle no other step took keeps its shape on the wide screen, its
// width squashed about its own centre; 1 when it applied. Rectangles that cover the screen or a
// large part of it are left as drawn.
int ws_flat_rect_squash_in_place(int32_t* x, int32_t y, int32_t* w, int32_t h);
void ws_screen_transform_quad(int32_t xs[4]);
int ws_nw_reveal_edges(int words);  // 0 none, 1 left, 2 right, 3 both
int ws_nw_backdrop_stretch_quad(int32_t xs[4], const int32_t ys[4]);
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
int ws_nw_radial_mask_transform(int32_t xs[4], int32_t ys[4]);
// A GP0 vertex word: 11-bit x and y, or a 16-bit x for background-layer host packets and world
// primitives of a wide frame.
void parse_vertex(uint32_t word, int32_t* x_out, int32_t* y_out);

// ---- Automatic interface squash (GTE widening) ----

// One primitive the linked-list pass collected: its box in effective-display coordinates, its
// grouping key and the anchors (vertex coordinates) it squashes toward.
struct WsUiItem {
  int32_t key, x, w, y, h, anchor_x;
  uint32_t group, source_key;
  uint16_t rank;
  int32_t report_y, report_h, x_conv;
  uint8_t opcode, full_width, shared, part;
  int32_t y_anchor;
  uint32_t words;
  uint64_t fingerprint;
};
// A box to group; anchor and group (the root's index) are written back.
struct WsUiBox {
  int32_t x, w, y, h, key, anchor;
  uint32_t group;
};
// The DMA controller's calls: the pass before a GP0 linked list runs, and every node as it is walked.
void gpu_ws_prepass_linked_list(uint32_t list_address);
void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count);
const WsUiItem* ws_auto_ui_item();  // the current GP0 primitive's item, or null
int ws_auto_ui_shared();            // its item is a shared split-screen element (drawn twice)
// In place; 1 when the primitive changed.
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int ws_auto_ui_transform_part(int32_t xs[3], int32_t ys[3]);
int ws_auto_ui_transform_quad(int32_t xs[4], int32_t ys[4]);
void ws_ui_group_assign(WsUiBox* boxes, int count, int32_t W, int dense, int in_place);
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t W);
// The four vertices sit on the four corners of their bounding box.
int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]);
// -1, or 0 / 1 while the left / right copy of a shared element is drawn.
extern int32_t ws_shared_ui_copy;
void ws_auto_ui_reset();  // empties the pass and its counts (the squash switch)
void ws_auto_ui_pass_save();
void ws_auto_ui_pass_restore();
void ws_auto_ui_debug(GpuWsDebug* d);
// The debug report: the members of a JSON object without its braces; the characters written.
int psx_ws_ui_groups_json(char* buffer, int size);

// ---- Projective redraw ----

// Draws the current textured polygon from the GTE's projection (a projective render pass, or
// native-wide correction of near polygons); 1 when drawn here and the executor must not draw it.
int native_wide_projective_draw();
// ---- Widescreen steps inside GP0 execution ----

// Per command, before the decision's statistics: the view handed to the back-end (with the margin
// clear once per frame and row) and the census record.
void ws_gp0_pre_steps(uint32_t opcode);
// A GP0 fill at a framebuffer's origin clears the same rows of its wide surface, margins included.
void ws_fill_wide_clear(int x, int y, int h, uint16_t colour);
// The line between local split-screen views (a flat quad in sprite order, a vertical line or a flat
// rectangle; game coordinates, x1 and y1 exclusive), drawn without the wide target: 1 when drawn.
int ws_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int ws_divider_quad(const int32_t xs[4], const int32_t ys[4]);
// Tag lookups of the current primitive.
int ws_screen_mask_tag();
int ws_reveal_clear_tag();
int ws_feedback_rect_tag();
int ws_repeat_rect_period();  // 0 without a tag
// Flat quads (game coordinates, before the drawing offset): a tagged screen mask fills the margins it
// implies (1 when the quad is a mask); reveal-edge fills for ws_nw_reveal_edges' flags; a full-screen
// quad widened and drawn as one rectangle (1 when drawn).
int ws_nw_screen_mask_fill(const int32_t xs[4], const int32_t ys[4]);
void ws_nw_reveal_fill(int flags, const int32_t xs[4], const int32_t ys[4], int textured);
int ws_nw_fullscreen_quad(const int32_t xs[4], const int32_t ys[4]);
// Textured rectangles, variable size: margins cleared for a tagged black reveal rectangle (game y and
// height); a screen-tag tiled strip repeated across the squashed screen (1 when drawn, game
// coordinates); after drawing, the repeated copies in the margins and the feedback strips (VRAM
// coordinates, drawing offset applied).
void ws_reveal_clear_margins(int32_t y, int32_t h);
int ws_repeat_tiles(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, int clut_x, int clut_y, uint16_t page);
void ws_repeat_textured_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, int clut_x, int clut_y,
                                    uint16_t page);
void ws_feedback_rect(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t page);

// ---- Backdrop test and phase ----

int psx_ws_prim_in_backdrop();  // 0 normal, 1 backdrop, 2 textured edge
void ws_bg_phase_note(uint32_t opcode);
int psx_ws_dbg_gate_frame_snapshot();
int gpu_ws_background_requires_full_composite();
int gpu_ws_background_stretch_active();
// Backdrop margin mode: -2 adaptive, other negatives whole rows, 0 off, positive widens columns.
extern int32_t g_ws_bd_margin;
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
extern int g_ws_tex_edge_pct;
// Backdrop stretching of background primitives in the back-ends' wide surfaces (on at start), and its
// factor in percent (below 1: the wide width over the picture's).
extern int g_ws_bd_stretch_on, g_ws_bd_stretch_pct;
// The backdrop gate: by the layer phase (initially on), else by the x range with this tolerance in
// columns (initially 24).
extern int g_ws_bd_phase_mode, g_ws_bd_phase_thresh;

// ---- The native 4:3 decision and the sprite backdrop grid ----

int gpu_ws_present_native_43();
int ws_native_wide_active();
int ws_frame_native_43();  // the decision itself (1 native 4:3, 0 wide)
void ws_bdx_start(int width, int height, int offset);
void ws_bdx_mark(int x, int y, int w, int h);
void ws_bdx_evaluate();
int ws_bdx_survey_state();  // 0 no survey this frame, 1 surveying, 2 evaluated
// The GP0 executor's per-command statistics for the decision: overhanging polygons and the sprite
// backdrop survey (drawing commands only).
void ws_gp0_note_command(uint32_t opcode);
// The render-pass checkpoint: the decision's scene inputs saved with it and handed back at restore.
void ws_pass_scene_save();
void gpu_pass_scene_transfer();
// GPU reset and state load: detection stamps back to "long ago".
void gpu_ws_reset_detection(int state_load);
