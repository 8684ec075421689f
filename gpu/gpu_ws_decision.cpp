// The native 4:3 decision: whether this frame is shown at its native 4:3 width (title screens,
// menus, sprite backdrops, movies) or widened, and the sprite backdrop grid that vetoes widening.
#include <algorithm>
#include <bit>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws_internal.h"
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

// Keeps a wide picture from dropping to 4:3 as soon as 3D pauses: hold_frame is the last frame
// that justified wide. latch_frame remembers the latest decision, so that a frame counter that
// moved backwards can be noticed.
struct WsSceneLatch {
  int32_t latch_frame, hold_frame;
  uint32_t latched, wide_latched;
};
WsSceneLatch ws_scene_latch = {};

// The start value stands for no cached frame; 0 would pass for an answer already worked out for
// frame 0.
uint32_t s_ws_fmv_frame_cache = 0xFFFFFFFFu;
int s_ws_fmv_cached = 0;

// Each mask is a column eight pixels wide, with one bit per horizontal band. The fields up to
// masks belong to the frame being collected, the eval ones keep the last evaluation, and the
// had_short and sustained group carries history from frame to frame.
struct WsBackdropGrid {
  int32_t frame, active, pending, w, height, offset, origin, columns, band_h, bands;
  int32_t min_x, max_x, count;
  uint32_t masks[1024];
  int32_t eval_frame, eval_rects, eval_min_x, eval_max_x, eval_reveal;
  int32_t full, short_, canon_pct, left_pct, right_pct, had_short, sustained, last_short, sustained_frame;
  uint64_t evaluations, short_frames;
};
WsBackdropGrid ws_bdx = {};

// Unsigned, so a stamp ahead of the current frame gets a huge age and fails the recency tests.
uint32_t age(int32_t stamp) { return ws_frame() - uint32_t(stamp); }

int ws_fmv_playing() {
  const uint32_t frame = ws_frame();
  // Sampled once per frame, so a movie that starts or stops midway cannot give callers two answers
  // within the same frame.
  if (s_ws_fmv_frame_cache != frame) {
    s_ws_fmv_frame_cache = frame;
    s_ws_fmv_cached = gpu_display_is_depth24() || mdec_recently_active(30) ? 1 : 0;
  }
  return s_ws_fmv_cached;
}

// Packs the display start with x in the low ten bits: x = 0, y = 240 gives 245760. Equal keys mean
// that the same area is on show.
uint32_t ws_display_key() { return uint32_t(g_gpu.display_area_y) << 10 | uint32_t(g_gpu.display_area_x); }

void ws_latch_wide(uint32_t frame) {
  ws_scene_latch.latched = 1;
  ws_scene_latch.latch_frame = int32_t(frame);
  ws_scene_latch.wide_latched = 1;
  ws_scene_latch.hold_frame = int32_t(frame);
}

int ws_bdx_veto() {
  // The last short frame must itself be the one that sustained the run. An isolated short frame
  // after a long gap moves last_short but not sustained_frame, which ends the veto.
  return ws_bdx.sustained && ws_bdx.sustained_frame == ws_bdx.last_short && age(ws_bdx.last_short) <= 6;
}

// Steps 2-6: 1 native 4:3, 0 wide.
int ws_decide_raw() {
  const uint32_t frame = ws_frame();
  if (!ws_game_mode()) {
    ws_scene_latch.wide_latched = 0;
    return 1;
  }
  // A mod's word about the scene, or a native local split, comes before the backdrop veto and the
  // drawing evidence.
  if ((ws_mode == 2 && s_ws_world_scene_predicate && s_ws_world_scene_predicate()) || ws_local_native_split()) return 0;
  if (ws_gte_game_mode_cfg || ws_full_2d || ws_force_2d()) return 0;
  if (ws_bdx_veto()) {
    // The veto yields only to two sustained signs together: polygons overhanging the screen and at
    // least 512 projected vertices in consecutive frames.
    if (age(ws_sust_ovh_stamp) <= 6 && age(ws_world_scale[1]) <= 2) {
      ws_latch_wide(frame);
      return 0;
    }
    ws_scene_latch.wide_latched = 0;
    return 1;
  }
  // A latch frame ahead of the current one means that the counter went backwards, so the wide hold
  // belongs to another timeline and is dropped.
  if (ws_scene_latch.latched && int32_t(uint32_t(ws_scene_latch.latch_frame) - frame) > 0)
    ws_scene_latch.wide_latched = 0;
  ws_scene_latch.latched = 1;
  ws_scene_latch.latch_frame = int32_t(frame);
  if (age(ws_sust_ovh_stamp) <= 6) {
    ws_latch_wide(frame);
    return 0;
  }
  if (ws_scene_latch.wide_latched) {
    // With decisions in each frame and the last 3D stamp at 100, the hold is renewed up to frame
    // 102. Wide then lasts through 108, and frame 109 falls back to 4:3.
    if (age(ws_last_world3d_stamp) < 3) ws_scene_latch.hold_frame = int32_t(frame);
    if (frame - uint32_t(ws_scene_latch.hold_frame) < 7) return 0;
    ws_scene_latch.wide_latched = 0;
  }
  // Without evidence for widening the picture stays 4:3.
  return 1;
}

}  // namespace

int ws_frame_native_43() {
  int r = 0;
  uint32_t key = 0;
  const int retained_on = ws_mode == 2 && s_ws_retained_scene_predicate != nullptr;
  if (retained_on) {
    r = s_ws_retained_scene_predicate();
    key = ws_display_key();
    WsSceneHold& h = s_ws_scene_hold;
    // A retained scene held at 4:3 has ended, or its display start has changed. The wide latch and
    // the stamps gathered meanwhile are discarded, so the next scene must earn widening with its
    // own drawing.
    if (h.decided == 1 && h.held != 0 && h.retained == 1 && r != 1 && (r != 2 || key != h.key)) {
      ws_scene_latch.wide_latched = 0;
      ws_ovh_prev = 0;
      const int32_t past = int32_t(ws_frame() - 1000);
      ws_sust_ovh_stamp = ws_last_ovh_stamp = past;
      ws_world_scale[0] = ws_world_scale[1] = past;
      ws_sust_world3d_stamp = ws_last_world3d_stamp = past;
      // The stamps were just backdated, so later GTE notes of this frame must be free to set them
      // again.
      ws_gte_fast_frame = -1;
    }
  }
  // Runs even if the hold overrules it below, because it also keeps the scene latch up to date.
  int decision = ws_decide_raw();
  if (!retained_on) {
    // Without a predicate there is no hold, and a movie simply turns a wide answer into 4:3.
    if (decision == 0 && ws_fmv_playing()) decision = 1;
    return decision;
  }
  WsSceneHold& h = s_ws_scene_hold;
  if (ws_fmv_playing()) {
    h = {1, 1, 0, h.key};
    return 1;
  }
  if (r == 1) {
    h.retained = 1;
    h.key = key;
  }
  // Answer 1 starts or continues a retained scene; answer 2 continues it only while the display
  // key is unchanged.
  if (r == 1 || (r == 2 && h.retained && h.key == key)) {
    // Freezes the answer last given, normally from the frame before the scene became retained. The
    // fresh decision is used only if none was made yet.
    if (h.decided) return int(h.held);
    h.decided = 1;
    h.held = uint32_t(decision);
    return decision;
  }
  h.retained = 0;
  h.decided = 1;
  h.held = uint32_t(decision);
  return decision;
}

int gpu_ws_present_native_43() {
  if (ws_mode == 0) return 0;
  if (ws_native_scene()) return 1;
  return ws_frame_native_43();
}

int ws_native_wide_active() { return ws_mode == 2 && !ws_native_scene() && ws_frame_native_43() == 0 ? 1 : 0; }

// ---- Sprite backdrop grid ----

void ws_bdx_start(int width, int height, int offset) {
  WsBackdropGrid& g = ws_bdx;
  const int32_t frame = int32_t(ws_frame());
  // A survey left open by the previous frame is judged before its masks are overwritten; otherwise
  // that frame would be lost to the history.
  if (g.pending && g.frame != frame) ws_bdx_evaluate();
  // The frame counter went backwards, so the short-frame history no longer applies; the two
  // running totals are kept.
  if (int32_t(uint32_t(frame) - uint32_t(g.frame)) < 0) {
    const uint64_t ev = g.evaluations, sf = g.short_frames;
    g = WsBackdropGrid{};
    g.evaluations = ev, g.short_frames = sf;
  }
  g.frame = frame;
  g.active = g.pending = 1;
  g.w = width;
  g.height = height ? height : 240;
  g.offset = offset;
  // The grid covers the screen and both margins. Width 320 with offset 53 gives 426 pixels, origin
  // -53 and 54 columns. Above 8192 pixels it is capped at the 1024 masks and centred on the
  // screen.
  const int wide = width + 2 * offset;
  if (wide > 8192) {
    g.origin = (width - 8192) / 2;
    g.columns = 1024;
  } else {
    g.origin = -offset;
    g.columns = (wide + 7) / 8;
  }
  // Bands are made tall enough for 32 bits: height 240 gives 30 bands of 8 lines, height 480 gives
  // 32 bands of 15.
  g.band_h = std::max(1, (g.height + 31) / 32);
  g.bands = (g.height + g.band_h - 1) / g.band_h;
  g.min_x = 0x7FFFFFFF;
  g.max_x = int32_t(0x80000000u);
  g.count = 0;
  std::memset(g.masks, 0, sizeof g.masks);
}

int ws_bdx_survey_state() {
  const WsBackdropGrid& g = ws_bdx;
  // 0 means no survey this frame, 1 one that still accepts rectangles, 2 one already judged. State
  // 2 keeps a second survey from starting in the same frame.
  if (!g.active || g.frame != int32_t(ws_frame())) return 0;
  return g.pending ? 1 : 2;
}

void ws_bdx_mark(int x, int y, int w, int h) {
  WsBackdropGrid& g = ws_bdx;
  if (!g.active || !g.pending || w <= 0 || h <= 0) return;
  g.min_x = std::min(g.min_x, x);
  g.max_x = std::max(g.max_x, x + w);
  ++g.count;
  const int q = g.band_h, hq = (q + 1) / 2;
  // Edges round to the nearer band or column, so small gaps do not count as holes. With origin
  // -53, a rectangle at x = 0 of width 16 marks columns 7 and 8.
  const int b0 = std::clamp((y + hq - 1) / q, 0, std::min(g.bands, 32));
  const int b1 = std::clamp((y + h + hq - 1) / q, 0, std::min(g.bands, 32));
  const int c0 = std::clamp((x - g.origin + 3) / 8, 0, g.columns);
  const int c1 = std::clamp((x + w - g.origin + 3) / 8, 0, g.columns);
  uint32_t bits = 0;
  for (int b = b0; b < b1; ++b) bits |= 1u << b;
  // Combining bits with OR makes overlapping rectangles count once in the coverage.
  for (int c = c0; c < c1; ++c) g.masks[c] |= bits;
}

void ws_bdx_evaluate() {
  WsBackdropGrid& g = ws_bdx;
  // Cleared before the early return, so an empty survey is closed too.
  g.pending = 0;
  if (!g.active || g.count <= 0 || g.offset < 1 || g.w < 1 || g.height < 1) return;
  ++g.evaluations;
  g.eval_frame = g.frame, g.eval_rects = g.count, g.eval_min_x = g.min_x, g.eval_max_x = g.max_x;
  g.eval_reveal = g.offset;
  const int c0 = std::max(0, (3 - g.origin) / 8), c1 = std::min(g.columns, (g.w + 3 - g.origin) / 8);
  // Shifting a 32-bit one by 32 is undefined, hence the separate case for a full set of bands.
  const uint32_t band_mask = g.bands >= 32 ? 0xFFFFFFFFu : (1u << g.bands) - 1;
  const int centre_cols = std::max(0, c1 - c0), bands = std::min(g.bands, 32);
  int covered = 0;
  for (int c = c0; c < c1; ++c) covered += std::popcount(g.masks[c] & band_mask);
  g.canon_pct = centre_cols * bands != 0 ? covered * 100 / (centre_cols * bands) : 0;
  // Under 90 percent coverage of the 4:3 area this is no backdrop. The short-frame history is left
  // as it was.
  if (g.canon_pct < 90) {
    g.full = g.short_ = g.left_pct = g.right_pct = 0;
    return;
  }
  g.full = 1;
  // The margins are judged only in bands where the centre is at least 90 percent covered, so bands
  // that are empty in the centre do not make a backdrop look short.
  uint32_t full_bands = 0;
  for (int b = 0; b < bands; ++b) {
    int n = 0;
    for (int c = c0; c < c1; ++c) n += (g.masks[c] >> b) & 1;
    if (n * 100 >= 90 * centre_cols) full_bands |= 1u << b;
  }
  const int nfull = std::popcount(full_bands);
  auto pct = [&](int from, int to) {
    if (to <= from || nfull == 0) return 100;
    int n = 0;
    for (int c = from; c < to; ++c) n += std::popcount(g.masks[c] & full_bands);
    return n * 100 / (nfull * (to - from));
  };
  g.left_pct = pct(0, c0);
  g.right_pct = pct(c1, g.columns);
  // Matters when the grid was capped and stops short of the margins; an uncapped grid spans them
  // by construction, and the coverage percentages decide.
  const int reach = std::min(g.min_x, g.origin) <= -g.offset && std::max(g.origin + 8 * g.columns, g.max_x) >= g.offset + g.w;
  g.short_ = (g.left_pct < 100 || g.right_pct < 100) ? 1 : !reach;
  if (!g.short_) return;
  ++g.short_frames;
  // Two short frames at most six apart make the run sustained, so one incomplete frame never
  // vetoes widening alone.
  if (g.had_short && uint32_t(g.frame) - uint32_t(g.last_short) <= 6) {
    g.sustained = 1;
    g.sustained_frame = g.frame;
  }
  g.had_short = 1;
  g.last_short = g.frame;
}

void ws_bdx_debug(GpuWsDebug* d) {
  const WsBackdropGrid& g = ws_bdx;
  d->bd_veto = ws_bdx_veto();
  d->bd_eval_frame = g.eval_frame;
  d->bd_rects = g.eval_rects;
  d->bd_full = g.full;
  d->bd_short = g.short_;
  d->bd_x[0] = g.eval_min_x;
  d->bd_x[1] = g.eval_max_x;
  d->bd_reveal = g.eval_reveal;
  d->bd_canon_pct = g.canon_pct;
  d->bd_left_pct = g.left_pct;
  d->bd_right_pct = g.right_pct;
  d->bd_last_short = g.last_short;
  d->bd_evaluations = g.evaluations;
  d->bd_short_frames = g.short_frames;
}

// ---- Scene hand-back after a render pass ----

namespace {

// What a render pass's re-run of the game's drawing code would otherwise leave behind in the
// decision's inputs.
struct WsPassScene {
  WsBackdropGrid bdx;
  int32_t gte_frame;
  uint32_t gte_count, gte_prev_verts;
  int32_t last_gte_stamp, last_world3d_stamp, sust_world3d_stamp;
  uint32_t ovh_frame, ovh_count, ovh_prev;
  int32_t last_ovh_stamp, sust_ovh_stamp;
  int32_t world_scale[2];
  WsSceneLatch latch;
  WsSceneHold hold;
  uint32_t fmv_frame_cache;
  int fmv_cached;
};
WsPassScene s_pass_scene;

}  // namespace

void ws_decision_reset() {
  ws_scene_latch = {};
  s_ws_fmv_frame_cache = 0xFFFFFFFFu, s_ws_fmv_cached = 0;
  ws_bdx = {};
  s_pass_scene = {};
}

// Must run before the pass, since the transfer copies back whatever was saved last. The two
// functions mirror each other: a new decision input needs a field here and a line in both.
void ws_pass_scene_save() {
  WsPassScene& p = s_pass_scene;
  p.bdx = ws_bdx;
  p.gte_frame = ws_gte_frame, p.gte_count = ws_gte_count, p.gte_prev_verts = ws_gte_prev_verts;
  p.last_gte_stamp = ws_last_gte_stamp, p.last_world3d_stamp = ws_last_world3d_stamp;
  p.sust_world3d_stamp = ws_sust_world3d_stamp;
  p.ovh_frame = ws_ovh_frame, p.ovh_count = ws_ovh_count, p.ovh_prev = ws_ovh_prev;
  p.last_ovh_stamp = ws_last_ovh_stamp, p.sust_ovh_stamp = ws_sust_ovh_stamp;
  p.world_scale[0] = ws_world_scale[0], p.world_scale[1] = ws_world_scale[1];
  p.latch = ws_scene_latch;
  p.hold = s_ws_scene_hold;
  p.fmv_frame_cache = s_ws_fmv_frame_cache, p.fmv_cached = s_ws_fmv_cached;
}

void gpu_pass_scene_transfer() {
  const WsPassScene& p = s_pass_scene;
  ws_bdx = p.bdx;
  ws_gte_frame = p.gte_frame, ws_gte_count = p.gte_count, ws_gte_prev_verts = p.gte_prev_verts;
  ws_last_gte_stamp = p.last_gte_stamp, ws_last_world3d_stamp = p.last_world3d_stamp;
  ws_sust_world3d_stamp = p.sust_world3d_stamp;
  ws_ovh_frame = p.ovh_frame, ws_ovh_count = p.ovh_count, ws_ovh_prev = p.ovh_prev;
  ws_last_ovh_stamp = p.last_ovh_stamp, ws_sust_ovh_stamp = p.sust_ovh_stamp;
  ws_world_scale[0] = p.world_scale[0], ws_world_scale[1] = p.world_scale[1];
  // The restored count may be below the threshold that the pass reached, so the fast mark cannot
  // stand and the next note takes the full path.
  ws_gte_fast_frame = -1;
  ws_scene_latch = p.latch;
  s_ws_scene_hold = p.hold;
  s_ws_fmv_frame_cache = p.fmv_frame_cache, s_ws_fmv_cached = p.fmv_cached;
}
