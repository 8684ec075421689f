// Widescreen modes and configuration: the mode and aspect, the flat setters, the widening margin,
// the gameplay-scene detector with its GTE projection counter, the precision-layer switches and the
// debug record.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_layers.h"
#include "gpu/gpu_ws_sites_internal.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

namespace {

// Set by pgxp_projective_scope_begin and handed back to pgxp_projective_scope_end; s_render_scope,
// not this pointer, says whether a scope is open.
PgxpProjectiveScope* s_render_pgxp_scope = nullptr;

int flag(int v) { return v != 0 ? 1 : 0; }

// 1 when the guest word at addr equals one of the first count values.
int ws_word_in(uint32_t addr, const uint32_t* values, int count) {
  const uint32_t w = psx_read_word(addr);
  for (int i = 0; i < count; ++i)
    if (values[i] == w) return 1;
  return 0;
}

// Derives the PGXP switch from its inputs instead of storing a request, so it has to run again
// after one of them changes. Texture correction turns PGXP on by itself; without it, one of the
// precise nclip, projection correction or GTE geometry correction settings is enough.
void ws_pgxp_decide() {
  if (s_texture_correction_enabled) return pgxp_set_enabled(1);
  pgxp_set_enabled(ws_precise_nclip_cfg || s_native_wide_projection_correction || gte_geometry_correction_enabled() ? 1 : 0);
}

}  // namespace

int ws_native_scene() { return s_ws_native_scene_predicate && s_ws_native_scene_predicate() != 0; }

int ws_force_2d() {
  // A negative value means the environment has not been read yet; the answer is then kept, so a
  // later change of the variable has no effect while it stays cached.
  if (s_ws_force_2d < 0) s_ws_force_2d = psx_env_leading_one("PSX_WS_FORCE_2D") ? 1 : 0;
  return s_ws_force_2d;
}

int ws_local_viewport_state_ok() {
  // An unconfigured gate passes, so split detection then works without a memory check.
  if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count == 0) return 1;
  return ws_word_in(ws_local_viewport_state_addr, ws_local_viewport_state_values, ws_local_viewport_state_value_count);
}

int ws_split_detected() { return g_gpu.split_recent_left_age <= 8 && g_gpu.split_recent_right_age <= 8; }

int ws_split_screen_active() {
  return ws_local_viewport_cfg && ws_mode == 2 && ws_wide_aspect() && ws_split_detected() && ws_local_viewport_state_ok();
}

// ---- Configuration ----

namespace {
// Outside mode 0 the native 4:3 decision can say yes; screen positions are wanted only while
// tracking and squashing.
void ws_gte_questions_refresh() {
  // Holds a derived mask, so a change of mode, aspect or tracking must be followed by this
  // refresh; gpu_ws_configure and gpu_ws_set_gte_sxy_tracking both do so.
  g_ws_gte_questions =
      (ws_mode != 0 ? kWsGteAskNative43 : 0) | (ws_gte_sxy_tracking && ws_squash_active() ? kWsGteAskSxy : 0);
}
}  // namespace

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode) {
  ws_mode = mode;
  // Numerator and denominator fall back separately, which keeps both positive for the gcd and the
  // divisions by ws_cfg_den elsewhere.
  ws_cfg_num = num <= 0 ? 4 : num;
  ws_cfg_den = den <= 0 ? 3 : den;
  if (mode == 1) {
    // The squash is 4:3 divided by the target aspect, in lowest terms. For 16:9, a = 48, b = 36
    // and g = 12, giving ws_xnum 3 and ws_xden 4: x shrinks to three quarters.
    const int a = 3 * ws_cfg_num, b = 4 * ws_cfg_den, g = std::gcd(a, b);
    ws_xnum = b / g;
    ws_xden = a / g;
  } else {
    // A ratio of 1/1 makes ws_squash return its input, so modes other than 1 need no separate
    // branch there.
    ws_xnum = ws_xden = 1;
  }
  ws_anchor_addr = anchor_addr;
  ws_hud_sprt = hud_sprt;
  // Both calls read the mode and aspect stored above, so they must stay behind the assignments.
  ws_gte_questions_refresh();
  ws_nw_sync_target();
}

void gpu_ws_reset() {
  ws_state_reset();
  ws_tags_reset();
  ws_sites_reset();
  ws_decision_reset();
  ws_hooks_reset();
  ws_gp0_reset();
  ws_layers_reset();
  gpu_ws_bg2d_set_host_arena(0, 0);
  ws_auto_ui_reset();
  // The PGXP decision and the default configuration are derived from settings, so they follow the
  // resets instead of being computed from values about to change.
  ws_pgxp_decide();
  gpu_ws_configure(4, 3, 0, 0, 0);
}

void gpu_ws_set_full_2d(int on) { ws_full_2d = flag(on); }
void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = flag(on); }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = flag(on); }
void gpu_ws_set_auto_ui_squash(int on) {
  ws_auto_ui_squash = flag(on);
  ws_auto_ui_reset();
}
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = flag(on); }
void gpu_ws_set_gte_game_mode(int on) {
  ws_gte_game_mode_cfg = flag(on);
  // A fast frame means that this frame's stamps are complete. Switching the setting on adds
  // ws_last_gte_stamp to them, so the mark is withdrawn and the next note can stamp again.
  ws_gte_fast_frame = -1;
}
void gpu_ws_set_precise_nclip(int on) {
  ws_precise_nclip_cfg = flag(on);
  ws_pgxp_decide();
}

// A null list or a count of 0 or less leaves no values, and ws_game_mode then ignores the gate and
// goes on to its other tests. At most 16 values are kept.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count) {
  ws_gameplay_state_addr = addr;
  count = std::clamp(count, 0, 16);
  if (!values) count = 0;
  ws_gameplay_state_value_count = count;
  if (count) std::memcpy(ws_gameplay_state_values, values, sizeof(uint32_t) * size_t(count));
}

void psx_mod_set_world_scene_predicate(int (*predicate)()) { s_ws_world_scene_predicate = predicate; }
void psx_mod_set_retained_scene_predicate(int (*predicate)()) {
  s_ws_retained_scene_predicate = predicate;
  s_ws_scene_hold = {0, 1, 0, 0};
  // Backdating by 1000 frames puts both stamps outside the age windows of the decision, so 3D seen
  // before the change of predicate no longer counts. Zero would not do, because it is a real frame
  // number.
  ws_world_scale[0] = ws_world_scale[1] = int32_t(ws_frame() - 1000);
  ws_gte_fast_frame = -1;
}
void gpu_ws_set_native_scene_predicate(int (*predicate)()) { s_ws_native_scene_predicate = predicate; }
void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = flag(on); }

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count) {
  // Clearing the address and the count turns the gate off, and ws_local_viewport_state_ok then
  // passes.
  if (!values || count <= 0) {
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    return;
  }
  count = std::min(count, 16);
  ws_local_viewport_state_addr = addr;
  ws_local_viewport_state_value_count = count;
  std::memcpy(ws_local_viewport_state_values, values, sizeof(uint32_t) * size_t(count));
}

void gpu_ws_set_netplay_local_viewport(int enabled, int slot) {
  ws_local_viewport_cfg = flag(enabled);
  ws_local_viewport_slot = slot == 1 ? 1 : 0;
  ws_nw_sync_target();
}

// A negative value means no override. Zero is a real override: it makes psx_ws_x_margin return 0
// and also skips the cull guard.
void gpu_ws_set_margin_override(int pixels) { ws_margin_override = pixels; }
void gpu_ws_set_cull_guard_pixels(int32_t pixels) { ws_cull_guard_pixels = std::clamp(pixels, 0, 256); }
void gpu_ws_set_activation_guard_pixels(int32_t pixels) { ws_activation_guard_pixels = std::clamp(pixels, 0, 256); }
void gpu_ws_set_local_view_only(int on) { ws_local_view_only = flag(on); }
void gpu_ws_set_local_view_scope(int on) { ws_local_view_scope = flag(on); }
void gpu_ws_set_auto_hooks(int cull, int backdrop) {
  ws_auto_cull_on_cfg = flag(cull);
  ws_auto_backdrop_on_cfg = flag(backdrop);
  ws_sites_recount();
}
void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }
int gpu_ws_set_gte_sxy_tracking(int on) {
  ws_gte_sxy_tracking = flag(on);
  ws_gte_questions_refresh();
  return ws_gte_sxy_tracking;
}

void psx_mod_set_native_wide_projection_correction(int on) {
  s_native_wide_projection_vertices = 0;
  s_native_wide_projection_correction = flag(on);
  // Projection tracking serves two settings, so it stays on while either wants it. Passing just
  // the new value here would switch it off under the projective renderer.
  pgxp_set_projection_tracking(s_native_wide_projection_correction || s_render_projective);
  ws_pgxp_decide();
}

void psx_mod_set_render_projective(int on) {
  s_render_projective = flag(on);
  // ws_pgxp_decide is not called because s_render_projective is not among its inputs.
  pgxp_set_projection_tracking(s_render_projective || s_native_wide_projection_correction);
}

void psx_mod_set_native_wide_near_clip(int) {}
// Lets a caller outside this file repeat the decision after changing an input read there, such as
// the GTE geometry correction.
void gpu_pgxp_rederive_enable() { ws_pgxp_decide(); }

int gpu_ws_mode() { return ws_mode; }
int gpu_ws_squash_active() { return ws_squash_active(); }
int gpu_ws_local_view_only() { return ws_local_view_only; }
int psx_ws_auto_cull_on() { return ws_auto_cull_on_cfg; }
// The setting alone is not enough: with a margin of 0 this reports 0, although ws_pgxp_decide
// still counts the setting.
int gpu_ws_precise_nclip_enabled() { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0 ? 1 : 0; }
int gpu_ws_native_wide_projection_correction(uint64_t* vertices_out) {
  if (vertices_out) *vertices_out = s_native_wide_projection_vertices;
  return s_native_wide_projection_correction;
}

int gpu_ws_gte_sxy_recent(int x, int y) {
  if (!ws_gte_sxy_tracking) return 0;
  // The table has 512 rows of 1024 columns, biased so that y from -256 to 255 and x from -512 to
  // 511 map without wrapping. For x = -1, y = 0 the row is 256 and the column 511; coordinates
  // outside the range wrap onto other cells.
  const uint16_t mark = ws_gte_sxy[size_t((y + 256) & 511) * 1024 + size_t((x + 512) & 1023)];
  // Zero marks an empty cell. The age is taken modulo 32768 frames, so it stays right when the
  // 15-bit part of the frame number wraps.
  return mark != 0 && ((ws_frame() - mark) & 0x7FFF) <= 8 ? 1 : 0;
}

int gpu_render_projective_enabled() { return s_render_projective && s_render_scope && g_psx_render_pass_active ? 1 : 0; }

int gpu_render_projective_begin() {
  // Returns 1 when drawing may go on, which includes the setting being off or a scope being open
  // already; 0 means that the scope failed to open. Scopes do not nest, so one end call closes
  // however many begins came before.
  if (!s_render_projective || s_render_scope) return 1;
  if (!pgxp_projective_scope_begin(&s_render_pgxp_scope)) return 0;
  s_render_scope = 1;
  return 1;
}

void gpu_render_projective_end() {
  // Tests the open scope and not the setting, so a scope is still closed when the setting was
  // switched off in between.
  if (!s_render_scope) return;
  pgxp_projective_scope_end(&s_render_pgxp_scope);
  s_render_scope = 0;
}

// ---- Widening queries ----

namespace {

// The display's visible width in native pixels from the horizontal range; 0 when unknown.
// Sets *h184 for the 368-pixel mode without a range.
int ws_visible_width(int* h184) {
  const GpuCore& s = g_gpu;
  *h184 = 0;
  const uint32_t x1 = uint32_t(s.h_display_x1), x2 = uint32_t(s.h_display_x2);
  // The display range counts GPU clock units, and the divisor is the number of units per pixel.
  // The nominal width is used when the range is empty or reversed.
  uint32_t divisor;
  uint32_t nominal;
  if (s.hres2) {
    divisor = 7;
    nominal = 368;
    if (x2 <= x1) {
      *h184 = 1;
      return 368;
    }
  } else {
    static const uint32_t kDiv[4] = {10, 8, 5, 4}, kNom[4] = {256, 320, 512, 640};
    divisor = kDiv[s.hres1 & 3];
    nominal = kNom[s.hres1 & 3];
    if (x2 <= x1) return int(std::min(nominal, 640u));
  }
  // Rounds to the nearest multiple of four: a range of 2560 at divisor 8 gives 320, while at
  // divisor 7 it gives 365 and then 364, not the nominal 368. A range under two pixels gives 0.
  uint32_t w = ((x2 - x1) / divisor + 2) & ~3u;
  return int(std::min(w, 640u));
}

}  // namespace

// The local split's display width w when split screen is active on a usable display, else 0.
int ws_split_display_width() {
  if (!ws_split_screen_active()) return 0;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int w = di.width;
  // An odd width is refused because callers cut the result into two equal halves.
  if (di.disabled || di.depth24 || di.height == 0 || w <= 1 || (w & 1)) return 0;
  return w;
}

int32_t ws_cull_half_width() {
  if (const int w = ws_split_display_width()) {
    const int64_t half = w / 2;
    // With w = 320 at 16:9, half is 160 and e is (15360 + 18) / 36 = 427. The gap exceeds one
    // pixel, so the result is 80, half of one player's 160-pixel view. Otherwise the full display
    // is measured below.
    const int64_t e = (int64_t(w) * 3 * ws_cfg_num + 2 * ws_cfg_den) / (4 * int64_t(ws_cfg_den));
    if (std::max(e, half) - half > 1) return half >= 64 ? int32_t(half / 2) : 160;
  }
  int h184 = 0;
  const int w = ws_visible_width(&h184);
  if (h184) return 184;
  if (w == 0 || w < 64) return 160;
  return w / 2;
}

int32_t psx_ws_x_margin() {
  // The tests run in order of precedence: a view outside its local scope, the override, mode 2,
  // then the squash. The first one that applies fixes the margin.
  if (ws_local_view_only && !ws_local_view_scope) return 0;
  if (ws_margin_override >= 0) return ws_margin_override;
  if (ws_mode == 2 && ws_wide_aspect()) {
    // Mode 2 returns here without asking for a native scene or a 4:3 frame, unlike the squash path
    // below.
    const int off = ws_nw_configured_offset();
    return ((ws_view_manual || ws_view_camera_addr) ? 2 * off : off) + ws_cull_guard_pixels;
  }
  if (!ws_squash_active()) return 0;
  if (ws_native_scene() || ws_frame_native_43()) return 0;
  const int32_t h = ws_cull_half_width();
  // Dividing the half width by the squash shows how much further the scene reaches. With 3/4 and h
  // = 160 this is (160 + 1) / 3 = 53 pixels a side, plus the guard.
  return ((ws_xden - ws_xnum) * h + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

int32_t psx_ws_x_margin_320() {
  const int32_t m = psx_ws_x_margin();
  int64_t h;
  if (const int w = ws_split_display_width()) {
    const int v = w / 2;
    if (v < 64 || v == 320 || v == 321) return m;
    h = v / 2;
  } else {
    int h184 = 0;
    const int v = ws_visible_width(&h184);
    if (h184) {
      h = 184;
    } else {
      if (v < 64 || v == 320 || v == 321) return m;
      h = v / 2;
    }
  }
  // Rescales from display pixels to a 320-wide screen, rounding to nearest: a margin of 107 on a
  // 640-wide display has h = 320 and becomes 17280 / 320 = 54. Widths of 320 and 321, or below 64,
  // returned the margin unchanged above.
  return int32_t((int64_t(m) * 160 + h / 2) / h);
}

int32_t psx_ws_activation_margin() {
  const int32_t m = psx_ws_x_margin();
  // The guard is added to a real margin only; otherwise an unwidened view would activate things
  // beyond its edges.
  return m >= 1 ? m + ws_activation_guard_pixels : 0;
}

int ws_game_mode() {
  if (ws_mode == 2 && s_ws_world_scene_predicate && s_ws_world_scene_predicate()) return 1;
  if (ws_local_viewport_cfg && ws_local_viewport_native && ws_split_detected() && ws_local_viewport_state_ok()) return 1;
  // A configured gate is final in both directions: a word that does not match returns 0 even when
  // full 2D is set, because the tests below are never reached.
  if (ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0)
    return ws_word_in(ws_gameplay_state_addr, ws_gameplay_state_values, ws_gameplay_state_value_count);
  if (ws_force_2d() || ws_full_2d) return 1;
  const uint32_t frame = ws_frame();
  // Unsigned subtraction makes a stamp ahead of the current frame look very old, so it does not
  // count as recent activity.
  if (ws_gte_game_mode_cfg && frame - uint32_t(ws_last_gte_stamp) <= 45) return 1;
  return frame - uint32_t(ws_last_tag_stamp) <= 2 ? 1 : 0;
}

void psx_ws_note_gte_project(uint32_t n) {
  const int32_t frame = int32_t(ws_frame());
  if (ws_gte_frame != frame) {
    // A count carries over as the previous one only from the directly preceding frame; after a gap
    // the previous count is 0.
    ws_gte_prev_verts = ws_gte_frame + 1 == frame ? ws_gte_count : 0;
    ws_gte_frame = frame;
    ws_gte_count = 0;
  }
  const uint32_t count = ws_gte_count + n;
  ws_gte_count = count;
  ws_gte_fast_frame = -1;
  if (count >= 512) {
    // Slot 0 is the latest frame with 512 vertices, slot 1 the latest whose predecessor had them
    // too. Reaching 512 in frames 10 and 11 leaves both slots at 11. Testing the stamp first keeps
    // a second note in the frame from disturbing the pair.
    if (ws_world_scale[0] != frame) {
      if (ws_world_scale[0] + 1 == frame) ws_world_scale[1] = frame;
      ws_world_scale[0] = frame;
    }
    if (ws_gte_game_mode_cfg) ws_last_gte_stamp = frame;
    // Every stamp below is the frame's from here on: later notes of this frame only count.
    ws_gte_fast_frame = int64_t{uint32_t(frame)};
  } else {
    // Three vertices are enough for the game mode stamp, but the world 3D stamps below need 48.
    if (ws_gte_game_mode_cfg && count >= 3) ws_last_gte_stamp = frame;
    if (count < 48) return;
  }
  // Same pairing as for the world scale: the sustained stamp moves only when the preceding frame
  // was stamped too, so a single busy frame does not set it.
  if (ws_last_world3d_stamp != frame) {
    if (ws_last_world3d_stamp + 1 == frame) ws_sust_world3d_stamp = frame;
    ws_last_world3d_stamp = frame;
  }
}

// ---- Debug record ----

void gpu_ws_get_debug(GpuWsDebug* out) {
  if (!out) return;
  GpuWsDebug d{};
  d.configured = ws_squash_active();
  // Not a pure read: ws_frame_native_43 advances the scene latch and hold, so asking for the
  // record takes part in the frame's decision.
  d.active = ws_squash_active() && !((ws_mode == 1 || ws_mode == 2) && (ws_native_scene() || ws_frame_native_43()));
  d.game_mode = ws_game_mode();
  d.present_native_43 = gpu_ws_present_native_43();
  d.x_margin = psx_ws_x_margin();
  d.activation_margin = psx_ws_activation_margin();
  d.squash_num = ws_xnum;
  d.squash_den = ws_xden;
  d.mode = ws_mode;
  // Counts both margins together, hence twice the offset, and is 0 for a frame shown in 4:3.
  d.nw_extra = ws_mode == 2 && !ws_native_scene() && !ws_frame_native_43() ? 2 * ws_nw_configured_offset() : 0;
  d.view_anchor = ws_view_enabled();
  d.view_left = ws_view.left;
  d.view_right = ws_view.right;
  d.view_shift = ws_view.shift;
  d.view_padding[0] = ws_view.pad_left;
  d.view_padding[1] = ws_view.pad_right;
  d.cur_frame = s_frame_count;
  d.bg2d_generations = int32_t(g_bg2d_host_generation);
  d.last_tag_frame = ws_last_tag_stamp;
  d.last_3d_frame = ws_last_3d_stamp;
  d.gte_verts = ws_gte_prev_verts;
  d.last_world3d_frame = ws_sust_world3d_stamp;
  d.ovh_prims = ws_ovh_prev;
  d.last_ovh_frame = ws_sust_ovh_stamp;
  d.auto_ui_squash = ws_auto_ui_squash;
  d.auto_ui_in_place = ws_auto_ui_in_place;
  ws_auto_ui_debug(&d);
  ws_bdx_debug(&d);
  *out = d;
}
