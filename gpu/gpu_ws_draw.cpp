// Native-wide drawing steps the GP0 executors ask for per primitive: HUD anchoring (the native-wide
// shift toward the screen edges and the squash of GTE widening), full-screen effects widened into the
// margins (reveal edges, backdrop stretch, full-screen rectangles, radial masks, tagged screen quads)
// and the vertex decoder that keeps wider x for background-layer host packets.
#include <algorithm>
#include <cmath>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_layers.h"

namespace {

// Bit 10 is the sign and higher bits are dropped: 0x7FF gives -1 and 0x400 gives -1024.
int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

// n / d (d > 0) rounded half away from zero.
int64_t div_round(int64_t n, int64_t d) { return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)); }

int local_x() {
  int x = 0;
  return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

int display_height() {
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  return di.height != 0 ? di.height : 240;
}

// Vertex x (before the drawing offset) plus this is x in the frame drawn into: a game that centres
// its scene with the drawing offset draws the middle of the screen at vertex x near 0.
int32_t frame_x_conversion() {
  // With a drawing offset of 160 and a frame origin of 0, vertex x -160 is the left edge and 0 is
  // screen position 160.
  const GpuCore& s = g_gpu;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  return s.draw_offset_x -
         ws_frame_origin(s.draw_area_left, s.draw_area_right - s.draw_area_left + 1, ws_disp_w(), di.display_x);
}

// -1 left third, 1 right third, 0 middle, of a span at vertex x of width w.
int screen_third(int32_t x, int32_t w) {
  const int64_t W = ws_disp_w();
  // Works on six times the span's centre to avoid fractions. On a 320-wide screen, with no
  // conversion or base, x = 80 and w = 40 give 600, below 640, so the span is in the left third.
  const int64_t t = 6 * (int64_t(x) + frame_x_conversion() - gpu_ws_netplay_local_viewport_base_x()) + 3 * int64_t(w);
  return t < 2 * W ? -1 : t > 4 * W ? 1 : 0;
}

// A side's anchor in vertex coordinates.
int32_t anchor_of_side(int side) {
  // Subtracts the conversion that screen_third adds, so the result compares directly with
  // undecorated vertex x.
  const int32_t B = gpu_ws_netplay_local_viewport_base_x() - frame_x_conversion(), W = ws_disp_w();
  return side < 0 ? B : side == 0 ? B + W / 2 : B + W;
}

void min_max(const int32_t* v, int n, int32_t* lo, int32_t* hi) {
  *lo = *hi = v[0];
  // Starts from the first element, so n must be at least 1.
  for (int i = 1; i < n; ++i) *lo = std::min(*lo, v[i]), *hi = std::max(*hi, v[i]);
}

}  // namespace

int32_t ws_squash(int32_t v) {
  // Rounds symmetrically around zero, so mirrored shapes stay mirrored: at 3/4, 10 becomes 8 and
  // -10 becomes -8.
  const int64_t den = ws_xden, half = den / 2;
  return int32_t((int64_t(v) * ws_xnum + (v < 0 ? -half : half)) / den);
}

int32_t ws_squash_width(int32_t w) { return int32_t((int64_t(w) * ws_xnum + ws_xden / 2) / ws_xden); }

// ---- HUD anchoring ----

int32_t ws_nw_hud_shift(int32_t x, int32_t width) {
  if (!ws_nw_not_native()) return 0;
  int role_side = 0, world = 0;
  const int role = ws_prim_role(&role_side, &world);
  // World primitives with a role are left in place while a background host arena is set.
  if (g_bg2d_host_size != 0 && role && world) return 0;
  const int32_t offset = ws_nw_configured_offset();
  if (offset < 1) return 0;
  if (role && role_side != 0) {
    WsView v;
    // The view's own shift is taken off, so the primitive lands at the screen edge and not at an
    // edge displaced with the view.
    return offset * role_side - ws_view_current(&v)->shift;
  }
  int side = 0;
  // An explicit anchor ends the search even for side 0, where the shift is 0; position is not
  // consulted after that.
  if (ws_explicit_hud_anchor_ex(&side, nullptr)) {
    const int32_t o = ws_nw_offset();
    return o < 1 ? 0 : side * o;
  }
  // Masking the segment bits lets one packet range match whichever address mirror the command came
  // from. A source address of -1 means that there is none to compare.
  const uint32_t phys = uint32_t(g_gpu.gp0_cmd_source_addr) & 0x1FFFFFFFu;
  const bool left_packet = g_gpu.gp0_cmd_source_addr != -1 && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                           phys >= ws_nw_left_hud_packet_lo && phys < ws_nw_left_hud_packet_hi;
  if (!left_packet && !ws_nw_hud_corners) return 0;
  if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
  // Left, middle and right thirds give -offset, 0 and +offset.
  return screen_third(x, width) * offset;
}

void ws_nw_hud_shift_vertices(int32_t* xs, int count) {
  int side = 0;
  if (ws_nw_not_native() && ws_explicit_hud_anchor_ex(&side, nullptr)) {
    // A centred anchor leaves the vertices alone but still returns, so the guess by position below
    // cannot move them.
    const int32_t o = ws_nw_offset();
    if (o >= 1 && side != 0)
      for (int i = 0; i < count; ++i) xs[i] += side * o;
    return;
  }
  if (ws_anchor_addr != 0) return;
  int32_t lo, hi;
  min_max(xs, count, &lo, &hi);
  // One shift is worked out from the whole span and applied to each vertex; deciding per vertex
  // could tear a shape that crosses a third.
  const int32_t shift = ws_nw_hud_shift(lo, hi - lo);
  for (int i = 0; i < count; ++i) xs[i] += shift;
}

int32_t ws_projected_hud_shift(int32_t a) {
  if (!ws_squash_active()) return 0;
  int x = 0, half = 0;
  const int32_t c = (ws_local_viewport_layout(&x, &half, nullptr, nullptr) ? x + half / 2 : ws_disp_w() / 2) -
                    frame_x_conversion();
  // Moves without scaling, by the difference between the squash displacement at the anchor and at
  // the centre. At 3/4 with the centre at 160, an anchor at 0 gives 0 - 40 = -40 and one at 320
  // gives 80 - 40 = 40.
  return (a - ws_squash(a)) - (c - ws_squash(c));
}

int ws_anchored_hud_squash(int32_t* xs, int count, int32_t* w) {
  if (!ws_squash_active() || (ws_mode != 0 && !ws_frame_not_native())) return 0;
  int side = 0, projected = 0;
  if (!ws_explicit_hud_anchor_ex(&side, &projected)) return 0;
  const int32_t a = anchor_of_side(side);
  // Projected vertices are moved as a group, and w is left untouched because their width does not
  // change.
  if (projected) {
    const int32_t shift = ws_projected_hud_shift(a);
    for (int i = 0; i < count; ++i) xs[i] += shift;
    return 1;
  }
  // Scales towards the anchor: at 3/4 with the anchor at 320, x = 300 becomes 320 - 15 = 305, so
  // the gap to the edge shrinks along with the shape.
  for (int i = 0; i < count; ++i) xs[i] = a + ws_squash(xs[i] - a);
  if (w) *w = std::max(1, ws_squash_width(*w));
  return 1;
}

int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h) {
  // A result of 0 tells the caller that no transform applies; a handled sprite returns its new
  // width.
  if (!ws_squash_active() || (ws_mode != 0 && !ws_frame_not_native())) return 0;
  int a = 0;
  // A tagged anchor takes precedence, then the automatic UI transform. The guess by screen third
  // is the last resort and needs ws_hud_sprt.
  if (!ws_tagged_anchor(&a)) {
    if (ws_auto_ui_transform_rect(x, y, &w, h)) return w;
    if (!ws_hud_sprt) return 0;
    a = anchor_of_side(screen_third(*x, w));
  }
  *x = a + ws_squash(*x - a);
  return std::max(1, ws_squash_width(w));
}

int ws_flat_rect_squash_in_place(int32_t* x, int32_t y, int32_t* w, int32_t h) {
  if (!ws_squash_active() || (ws_mode != 0 && !ws_frame_not_native()) || *w <= 0) return 0;
  if (psx_ws_prim_is_tagged() || ws_ui_big_rect(*x, y, *w, h)) return 0;
  // Squashes about the rectangle's own middle: at 3/4, x = 100 and w = 64 become x = 108 and w =
  // 48. The position is computed from the old width, so it must be updated before w.
  const int32_t squashed = std::max(1, ws_squash_width(*w));
  *x += (*w - squashed) / 2;
  *w = squashed;
  return 1;
}

// ---- Full-screen effects ----

void ws_screen_transform_quad(int32_t xs[4]) {
  const WsScreenTag* t = ws_screen_tag();
  if (!t) return;
  // Maps the span x0 to x1 onto the span between its two squashed ends. At 3/4 with 0 to 320 and
  // both pivots at 160, the ends become 40 and 280. The strict comparison also keeps the divisor
  // positive for div_round.
  if (t->stretch_x0 < t->stretch_x1) {
    const int64_t x0 = t->stretch_x0, x1 = t->stretch_x1;
    const int64_t e = t->stretch_left_pivot + ws_squash(int32_t(x0 - t->stretch_left_pivot));
    const int64_t g = t->stretch_right_pivot + ws_squash(int32_t(x1 - t->stretch_right_pivot)) - e;
    for (int i = 0; i < 4; ++i) xs[i] = int32_t(e + div_round(g * (xs[i] - x0), x1 - x0));
    return;
  }
  for (int i = 0; i < 4; ++i) xs[i] = t->anchor + ws_squash(xs[i] - t->anchor);
}

int ws_nw_reveal_edges(int words) {
  if (!ws_reveal_edge_tags_used || !ws_nw_not_native() || g_gpu.gp0_cmd_source_addr == -1) return 0;
  int side = 0;
  if (!ws_reveal_edge_tag(words, &side) || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  // The result is a pair of bits, 1 for the left edge and 2 for the right; side 0 reveals both.
  return side < 0 ? 1 : side > 0 ? 2 : 3;
}

int ws_nw_backdrop_stretch_quad(int32_t xs[4], const int32_t ys[4]) {
  if (!ws_nw_backdrop || !ws_nw_not_native() || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  const int64_t offset = ws_nw_configured_offset();
  if (offset < 1) return 0;
  const int64_t L = local_x(), W = ws_disp_w();
  int32_t x_lo, x_hi, y_lo, y_hi;
  min_max(xs, 4, &x_lo, &x_hi);
  min_max(ys, 4, &y_lo, &y_hi);
  // A backdrop must come within 24 pixels of both screen sides and be at least 64 lines tall.
  if (x_lo > L + 24 || x_hi < L + W - 24 || y_hi - y_lo <= 63 || W <= 0) return 0;
  for (int i = 0; i < 4; ++i)
    if ((xs[i] - x_lo >= 25 && x_hi - xs[i] >= 25) || (ys[i] - y_lo >= 25 && y_hi - ys[i] >= 25)) return 0;
  const int64_t c = L + W / 2;
  // Scales about the screen centre so that the edges reach the margins: with W = 320 and offset
  // 53, x = 0 becomes -53 and 320 becomes 373.
  for (int i = 0; i < 4; ++i) xs[i] = int32_t(c + div_round((xs[i] - c) * (W + 2 * offset), W));
  return 1;
}

void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
  if (!ws_nw_not_native()) return;
  const int32_t L = local_x(), W = ws_disp_w(), offset = ws_nw_offset();
  // Requires the rectangle to cover the complete display, so a panel that stops short of one edge
  // keeps its size.
  if (*x <= L && *x + *w >= L + W && y <= 0 && y + h >= display_height()) {
    *x -= offset;
    *w += 2 * offset;
  }
}

int ws_nw_radial_mask_transform(int32_t xs[4], int32_t ys[4]) {
  if (!ws_nw_not_native() || psx_ws_x_margin() <= 0 || g_gpu.gp0_cmd_source_addr == -1) return 0;
  float s = 0.0f;
  if (!ws_radial_mask_tag(&s)) return 0;
  const double W = ws_disp_w(), H = display_height();
  // A scale outside 1 to 64, or one that is not finite, leaves the vertices unchanged, yet the
  // quad is still reported as handled. At a scale of 1.5 on a 320-wide screen, x = 0 becomes -80.
  if (W > 0 && H >= 0 && std::isfinite(s) && s >= 1.0f && s <= 64.0f)
    for (int i = 0; i < 4; ++i) {
      xs[i] = int32_t(std::llround((xs[i] - W / 2) * s + W / 2));
      ys[i] = int32_t(std::llround((ys[i] - H / 2) * s + H / 2));
    }
  return 1;
}

// ---- Per-command statistics of the native 4:3 decision ----

namespace {

// Smallest and largest decoded x of a polygon command's vertices.
void polygon_x_span(const uint32_t* w, uint32_t op, int32_t* lo, int32_t* hi) {
  // A vertex takes one word, plus one if shaded and one if textured. Opcode 0x3C has both and four
  // vertices, so their positions are in words 1, 4, 7 and 10.
  const int per = 1 + ((op >> 4) & 1) + ((op >> 2) & 1), n = (op & 0x08) ? 4 : 3;
  *lo = INT32_MAX, *hi = INT32_MIN;
  for (int i = 0; i < n; ++i) {
    const int32_t x = sext11(w[1 + i * per]);
    *lo = std::min(*lo, x), *hi = std::max(*hi, x);
  }
}

void note_overhang(uint32_t op) {
  if (op > 0x3F || (g_gpu.gp0_cmd_source_addr != -1 && psx_ws_prim_is_tagged())) return;
  int32_t lo, hi;
  polygon_x_span(g_gpu.gp0_cmd_buf, op, &lo, &hi);
  // Up to 24 pixels past either side is tolerated, so slight overdraw at the edges is not taken
  // for a wide scene.
  if (lo >= -24 && hi <= ws_disp_w() + 24) return;
  const uint32_t frame = ws_frame();
  if (ws_ovh_frame == frame) {
    // The first overhanging polygon sets the count to 1 below, so the fourth one stamps the frame.
    // The sustained stamp also needs the preceding frame to have been stamped.
    if (++ws_ovh_count > 3 && uint32_t(ws_last_ovh_stamp) != frame) {
      if (uint32_t(ws_last_ovh_stamp) == frame - 1) ws_sust_ovh_stamp = int32_t(frame);
      ws_last_ovh_stamp = int32_t(frame);
    }
    return;
  }
  ws_ovh_prev = ws_ovh_frame == frame - 1 ? ws_ovh_count : 0;
  ws_ovh_frame = frame;
  ws_ovh_count = 1;
}

void survey_rect(uint32_t op) {
  // Only textured rectangles outside tags and known backdrops count; a plain fill says nothing
  // about how far the artwork reaches.
  if (!(op & 0x04) || psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() || ws_bdx_survey_state() != 1) return;
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  const int size = (op >> 3) & 3;
  int rw = 0, rh = 0;
  // Size code 0 reads the size from word 3, after the colour, position and texture words; the
  // other codes are squares of 1, 8 or 16 pixels.
  if (size == 0) rw = int(w[3] & 0x3FF), rh = int((w[3] >> 16) & 0x1FF);
  else rw = rh = size == 1 ? 1 : size == 2 ? 8 : 16;
  if (rw > 0 && rh > 0) ws_bdx_mark(sext11(w[1]), sext11(w[1] >> 16), rw, rh);
}

}  // namespace

void ws_gp0_note_command(uint32_t op) {
  // Only the decision reads these, and it decides nothing while the engine is off.
  if (ws_mode == 0 || op < 0x20 || op > 0x7F) return;
  note_overhang(op);
  const int32_t offset = ws_nw_configured_offset();
  if (ws_mode != 2 || offset <= 0) return;
  const bool rect = op >= 0x60;
  // The survey takes the rectangles that open a frame. The first polygon or line closes it, even
  // when nothing was marked, and later rectangles are ignored, since they are no longer behind the
  // scene.
  switch (ws_bdx_survey_state()) {
    case 0:
      ws_bdx_start(ws_disp_w(), display_height(), offset);
      if (rect) survey_rect(op);
      else ws_bdx_evaluate();
      return;
    case 1:
      if (rect) survey_rect(op);
      else ws_bdx_evaluate();
      return;
    default:
      return;
  }
}

// ---- Vertex decoding ----

void parse_vertex(uint32_t word, int32_t* x_out, int32_t* y_out) {
  *y_out = sext11(word >> 16);
  *x_out = sext11(word);
  // Eleven bits end at 1023, so x = 1280 would wrap to -768. Background host packets and world
  // primitives in the wide view therefore read x as 16 bits, while y keeps its eleven. Without a
  // host arena the usual decoding stands.
  if (g_bg2d_host_size == 0) return;
  int world = 0;
  if (ws_bg2d_host_packet() || (ws_nw_not_native() && ws_prim_role(nullptr, &world) && world))
    *x_out = int32_t(int16_t(word & 0xFFFF));
}
