// The widescreen engine's work inside GP0 execution: the view handed to the back-end per command and
// the once-per-frame margin clear, the census, the fill's wide clear, and the margin fills, clears,
// repeats and feedback rectangles the executors issue for tagged full-screen effects.
#include <algorithm>
#include <iterator>
#include <cstdlib>

#include "common/prefault.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_layers.h"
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

// Keeps the low 11 bits as a signed coordinate and ignores the rest: 0x3FF gives 1023, 0x400 gives
// -1024 and 0x7FF gives -1.
int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

// Per VRAM row: frame + 1 of the last margin clear, and the background generation it was made in.
uint32_t s_margin_clear_frame[512], s_margin_clear_gen[512];

bool draw_area_at_fb_base() {
  for (int i = 0; i < ws_fb_n; ++i)
    if (ws_fb_base[i] == g_gpu.draw_area_left) return true;
  return false;
}

bool source_in_left_hud_range() {
  // Dropping the top three address bits makes the cached and uncached mirrors of one RAM address
  // compare equal. A source of -1 is unknown and never matches, nor does an empty range.
  const uint32_t phys = uint32_t(g_gpu.gp0_cmd_source_addr) & 0x1FFFFFFFu;
  return g_gpu.gp0_cmd_source_addr != -1 && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
         phys >= ws_nw_left_hud_packet_lo && phys < ws_nw_left_hud_packet_hi;
}

// Runs before a command draws: it samples the camera if needed, clears stale margins, then sets
// the back-end's view. The sample must come before ws_view_current(), or the frame's first command
// would use the previous view.
void view_step(uint32_t op) {
  const bool arena = g_bg2d_host_size != 0;
  if (!ws_view_camera_addr && !arena && !ws_view_manual) return;
  const GpuCore& s = g_gpu;
  // A camera named by game.toml is sampled at the frame's first command unless the game's
  // background hooks already did.
  if (ws_view_camera_addr && !ws_view_manual && ws_view_frame != ws_frame() && ws_view_enabled()) ws_view_sample();
  WsView cur;
  ws_view_current(&cur);
  // Opcodes 0x20 to 0x7F are the polygon, line and rectangle commands; others neither trigger the
  // margin clear nor mark the row as cleared.
  if (op >= 0x20 && op <= 0x7F) {
    const bool wanted = ws_view_enabled() ||
                        (arena && ws_mode == 2 && ws_native_wide_active() && ws_disp_w() <= 384);
    const int top = s.draw_area_top;
    // The limit of 511 keeps top inside the per-row arrays. Areas that start on different rows are
    // tracked, and so cleared, separately.
    if (wanted && top <= 511 && draw_area_at_fb_base()) {
      // Storing frame + 1 leaves 0 free to mean never cleared, so frame 0 still gets its clear.
      const uint32_t next = ws_frame() + 1;
      // With a host background present, the margins are cleared once per background generation,
      // even across frames. Otherwise they are cleared once per frame, and only if the view
      // reveals something at a side.
      const bool due = arena ? s_margin_clear_gen[top] != g_bg2d_host_generation
                             : (cur.left != 0 || cur.right != 0) && s_margin_clear_frame[top] != next;
      if (due) {
        s_margin_clear_frame[top] = next;
        s_margin_clear_gen[top] = g_bg2d_host_generation;
        gr_wide_clear_margins(s.draw_area_left, top, s.draw_area_bottom - top + 1, 0, 3);
      }
    }
  }
  WsView p;
  ws_view_packet(&p);
  bool neutral = false;
  if (ws_mode == 2 && !gpu_ws_present_native_43()) {
    int world = 0;
    const bool host_layer = arena && ws_prim_role(nullptr, &world) && world;
    // Commands from the left HUD range or with an explicit HUD anchor get no shift or padding, so
    // they stay put while the world moves with the camera. A world primitive of the host
    // background is exempt from the anchor rule.
    neutral = source_in_left_hud_range() || (ws_explicit_hud_anchor_ex(nullptr, nullptr) && !host_layer);
  }
  if (neutral) gr_wide_set_view(ws_view_enabled(), 0, 0, 0);
  else gr_wide_set_view(ws_view_enabled(), p.shift, p.pad_left, p.pad_right);
}

void census_step(uint32_t op) {
  if (!ws_census_on || op < 0x20 || op > 0x7F) return;
  if (!g_ws_census_ring) {
    g_ws_census_ring = static_cast<GpuWsCensusEntry*>(calloc(kGpuWsCensusEntries, sizeof(GpuWsCensusEntry)));
    if (!g_ws_census_ring) {
      // A failed allocation turns the census off, so the following commands do not retry it.
      ws_census_on = 0;
      return;
    }
    // Still touched as the ring fills, but a large page at a time: page by page, the first 2M
    // commands each paid a share of a fault (a fifth of a drawing command's time).
    psx::advise_huge_pages(g_ws_census_ring, kGpuWsCensusEntries * sizeof(GpuWsCensusEntry));
  }
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  int32_t lo = sext11(w[1]), hi = lo;
  if (op < 0x40) {
    // Words per vertex: one for the position, one more for a colour if bit 4 is set and one for
    // texture coordinates if bit 2 is set. A flat textured quad, 0x2C, has 2 words and 4 vertices,
    // so its positions are in words 1, 3, 5 and 7. For lines and rectangles, xmin and xmax both
    // stay at the first x.
    const int per = 1 + ((op >> 4) & 1) + ((op >> 2) & 1), n = (op & 0x08) ? 4 : 3;
    for (int i = 1; i < n; ++i) {
      const int32_t x = sext11(w[1 + i * per]);
      lo = std::min(lo, x), hi = std::max(hi, x);
    }
  }
  const bool known = g_gpu.gp0_cmd_source_addr != -1;
  // The sequence number keeps counting while the index wraps, so once the ring is full each entry
  // replaces the oldest.
  GpuWsCensusEntry& e = g_ws_census_ring[ws_census_seq % kGpuWsCensusEntries];
  e.frame = ws_frame();
  e.src_addr = uint32_t(g_gpu.gp0_cmd_source_addr);
  e.cam_x = int16_t(psx_read_half(0x1F800176u));
  e.cam_y = int16_t(psx_read_half(0x1F800186u));
  e.x = int16_t(sext11(w[1]));
  e.y = int16_t(sext11(w[1] >> 16));
  e.xmin = int16_t(lo), e.xmax = int16_t(hi);
  e.base_x = int16_t(g_gpu.draw_area_left);
  e.opcode = uint8_t(op);
  e.tagged = uint8_t(ws_mode != 0 && known ? psx_ws_prim_is_tagged() : 0);
  ++ws_census_seq;
}

// Whether the drawing area is a wide target, and that target's x (the local viewport's, the
// display's, or the drawing area's own at a registered framebuffer).
bool wide_draw_target(int* x_out) {
  // x_out must not be null, and it is left unwritten when the result is false.
  int x = 0;
  if (ws_local_viewport_draw_target(&x)) return *x_out = x, true;
  if (!ws_local_viewport_cfg && ws_display_viewport_draw_target(&x)) return *x_out = x, true;
  if (draw_area_at_fb_base()) return *x_out = g_gpu.draw_area_left, true;
  return false;
}

int display_height() {
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  return di.height != 0 ? di.height : 240;
}

// A flat fill of x0 .. x1 (exclusive), rows y0 .. y1 (exclusive), game coordinates.
void fill_span(int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint32_t colour, int semi) {
  // Empty or inverted spans are dropped here, so callers can pass computed edges without checking
  // them.
  if (x1 <= x0 || y1 <= y0) return;
  const GpuCore& s = g_gpu;
  gr_set_semi_transparency(semi, s.semi_transparency);
  gr_draw_flat_rect(x0 + s.draw_offset_x, y0 + s.draw_offset_y, x1 - x0, y1 - y0, gpu_color15(colour));
}

}  // namespace

void ws_gp0_reset() {
  // Zero matches no stored frame + 1, so after a reset the first eligible drawing command clears
  // its margins again.
  std::fill(std::begin(s_margin_clear_frame), std::end(s_margin_clear_frame), 0u);
  std::fill(std::begin(s_margin_clear_gen), std::end(s_margin_clear_gen), 0u);
}

// The executor skips the call while ws_gp0_pre_steps_live() says no step can act.
void ws_gp0_pre_steps(uint32_t op) {
  view_step(op);
  census_step(op);
}

void ws_fill_wide_clear(int x, int y, int h, uint16_t colour) {
  if (ws_mode != 2 || !ws_native_wide_active()) return;
  int lv = 0;
  // The wide clear happens only when the fill starts exactly at a wide target's left edge: the
  // local viewport's or a registered framebuffer's. A fill beginning anywhere else leaves the wide
  // picture alone.
  bool base = ws_local_viewport_draw_target(&lv) && lv == x;
  for (int i = 0; i < ws_fb_n && !base; ++i) base = ws_fb_base[i] == x;
  if (base) gr_wide_clear(x, y, h, colour);
}

// ---- Flat and textured quads ----

int ws_nw_screen_mask_fill(const int32_t xs[4], const int32_t ys[4]) {
  // Returns 1 for every tagged quad, even if nothing had to be filled, and 0 only when the quad is
  // not a tagged mask. The function draws the extensions into the margins, never the quad itself.
  if (!ws_nw_not_native() || !ws_screen_mask_tag()) return 0;
  int target = 0;
  const int32_t o = wide_draw_target(&target) ? ws_nw_offset() : 0;
  const int32_t D = ws_disp_w(), H = display_height();
  const uint32_t colour = g_gpu.gp0_cmd_buf[0] & 0xFFFFFF;
  const int semi = (g_gpu.gp0_cmd_buf[0] >> 25) & 1;
  if (D <= 0 || o <= 0) return 1;
  const bool full_height = ys[0] == 0 && ys[1] == 0 && ys[2] == H && ys[3] == H;
  // A full-height bar on the left needs a vertical outer edge at or just left of 0; its inner edge
  // may slant. With a margin of 53 and an outer edge at 0, columns -53 to 0 are filled.
  if (full_height && xs[0] == xs[2] && xs[0] <= 0 && xs[0] > -o && xs[0] < xs[1] && xs[0] < xs[3]) {
    // The fill stops where the quad begins, so a semi-transparent mask is not blended twice over
    // the same pixels.
    fill_span(-o, xs[0], 0, H, colour, semi);
  } else if (full_height && xs[1] == xs[3] && xs[1] >= D && xs[1] < D + o && xs[1] > xs[0] && xs[1] > xs[2]) {
    // The mirrored case: with D 320, a margin of 53 and an outer edge at 320, columns 320 to 373
    // are filled.
    fill_span(xs[1], D + o, 0, H, colour, semi);
  } else if (xs[0] == xs[2] && xs[0] <= 0 && xs[1] == xs[3] && xs[1] >= D && ys[0] == ys[1] && ys[2] == ys[3] &&
             (ys[0] <= 0 || ys[2] >= H)) {
    // A bar across the full width that touches the top or bottom is extended on both sides over
    // its own rows. A side that already reaches the end of the margin is skipped.
    if (xs[0] > -o) fill_span(-o, xs[0], ys[0], ys[2], colour, semi);
    if (xs[1] < D + o) fill_span(xs[1], D + o, ys[0], ys[2], colour, semi);
  }
  return 1;
}

void ws_nw_reveal_fill(int flags, const int32_t xs[4], const int32_t ys[4], int textured) {
  const int32_t o = ws_nw_offset(), D = ws_disp_w(), H = display_height();
  if (!flags || o <= 0) return;
  // Vertices are expected in the order top left, top right, bottom left, bottom right, and only an
  // upright rectangle qualifies.
  if (!(xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3])) return;
  const int32_t L = xs[0], R = xs[1], T = ys[0], B = ys[2];
  // A quad covering the whole screen is left out here; ws_nw_fullscreen_quad() deals with that
  // shape.
  if (R <= L || B <= T || (L <= 0 && R >= D && T <= 0 && B >= H)) return;
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  const int semi = (w[0] >> 25) & 1;
  const auto piece = [&](int32_t x0, int32_t x1) {
    if (!textured) return fill_span(x0, x1, T, B, w[0] & 0xFFFFFF, semi);
    const GpuCore& s = g_gpu;
    // Reads the layout of a flat-shaded textured polygon: word 2 holds the first texture
    // coordinate and the CLUT, and the upper half of word 4 holds the texture page.
    const int u = int(w[2] & 0xFF), v = int((w[2] >> 8) & 0xFF);
    const int clut_x = int((w[2] >> 16) & 0x3F) * 16, clut_y = int((w[2] >> 22) & 0x1FF);
    const uint16_t page = uint16_t((w[4] >> 16) & 0x1FF);
    gr_set_color_modulation(w[0] & 0xFF, (w[0] >> 8) & 0xFF, (w[0] >> 16) & 0xFF, w[0] & (1u << 24) ? 1 : 0);
    gr_set_semi_transparency(semi, s.semi_transparency);
    // Start and end texture coordinates are equal, so the whole strip takes the colour of the
    // first vertex's texel instead of repeating the image.
    gr_draw_textured_rect_scaled(x0 + s.draw_offset_x, T + s.draw_offset_y, x1 - x0, B - T, u, v, u, v, clut_x, clut_y,
                                 page);
  };
  // Bit 0 of flags asks for the left strip and bit 1 for the right. An edge must reach the 4:3
  // border but not the end of the margin, so a quad that stops inside the picture is not extended.
  if ((flags & 1) && L > -o && L <= 0) piece(-o, L);
  if ((flags & 2) && R >= D && R < D + o) piece(R, D + o);
}

int ws_nw_fullscreen_quad(const int32_t xs[4], const int32_t ys[4]) {
  // Returns 1 only if the widened rectangle was drawn here in place of the quad. On 0 nothing was
  // drawn.
  if (!(xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3] && xs[0] < xs[1] && ys[0] < ys[2]))
    return 0;
  if (!(xs[0] <= 0 && xs[1] >= ws_disp_w() && ys[0] <= 0 && ys[2] >= display_height())) return 0;
  int32_t x = xs[0], w = xs[1] - xs[0];
  ws_expand_fullscreen_rect(&x, ys[0], &w, ys[2] - ys[0]);
  if (w == xs[1] - xs[0]) return 0;  // not widened: the quad is drawn as it is
  const GpuCore& s = g_gpu;
  const uint32_t c = g_gpu.gp0_cmd_buf[0];
  gr_set_semi_transparency((c >> 25) & 1, s.semi_transparency);
  gr_draw_flat_rect(x + s.draw_offset_x, ys[0] + s.draw_offset_y, w, ys[2] - ys[0], gpu_color15(c));
  return 1;
}

// ---- Textured rectangles ----

void ws_reveal_clear_margins(int32_t y, int32_t h) {
  if (!ws_nw_not_native() || h == 0 || !ws_reveal_clear_tag()) return;
  const GpuCore& s = g_gpu;
  int x0 = 0;
  // The empty branches are deliberate: the test itself has already stored the target's left edge
  // in x0.
  if (ws_local_viewport_draw_target(&x0)) {
  } else if (!ws_local_viewport_cfg && ws_display_viewport_draw_target(&x0)) {
  } else if (draw_area_at_fb_base()) {
    x0 = s.draw_area_left;
  } else {
    return;
  }
  // y is compared directly with the drawing area, so it must already include the drawing offset.
  // Both limits are inclusive: y 200 and h 64 in an area ending at row 239 clear 40 rows.
  const int32_t top = std::max(y, s.draw_area_top), bottom = std::min(y + h - 1, s.draw_area_bottom);
  if (bottom >= top) gr_wide_clear_margins(x0, top, bottom - top + 1, 0, 3);
}

int ws_repeat_tiles(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, int clut_x, int clut_y, uint16_t page) {
  const WsScreenTag* t = ws_screen_tag();
  if (!t || t->period <= 0 || w == 0 || h == 0) return 0;
  // A tag with a tile width repeats the whole tile, so x moves back to where texture column 0
  // would fall. With x 40 and u 8, the tile starts at 32.
  if (t->tile > 0) {
    x -= u;
    u = 0;
    w = t->tile;
  }
  const int64_t A = t->anchor, B = gpu_ws_netplay_local_viewport_base_x(), D = ws_disp_w(), step = t->period;
  // Stretches the screen edges about the anchor to find which unsquashed positions can be visible.
  // With anchor 160, base 0, D 320, ws_xnum 3 and ws_xden 4, the limits are -53 and 373.
  const int64_t left = A + int64_t(ws_xden) * (B - A) / ws_xnum;
  const int64_t right = A + int64_t(ws_xden) * (B + D - A) / ws_xnum;
  // Integer division rounds towards zero, so one extra step is taken at each end and the overlap
  // test in the loop drops what is not needed. Too long a range returns 0 before anything is
  // drawn.
  const int64_t k0 = (left - x) / step - 1, k1 = (right - x) / step + 1;
  if (k1 - k0 > 128) return 0;
  const GpuCore& s = g_gpu;
  const uint32_t c = s.gp0_cmd_buf[0];
  gr_set_color_modulation(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (c >> 24) & 1);
  gr_set_semi_transparency((c >> 25) & 1, s.semi_transparency);
  for (int64_t k = k0; k <= k1; ++k) {
    const int64_t tx = x + k * step;
    if (!(left < tx + w && tx < right)) continue;
    // Both edges are squashed separately and the width is their difference. When the period equals
    // the tile width, neighbours share the same rounded edge, so rounding cannot open gaps or
    // overlaps between them.
    const int32_t e0 = int32_t(A + ws_squash(int32_t(tx - A))), e1 = int32_t(A + ws_squash(int32_t(tx + w - A)));
    const int32_t dw = e1 - e0;
    if (dw <= 0) continue;
    const int32_t dx = e0 + s.draw_offset_x, dy = y + s.draw_offset_y;
    if (draw_area_out_rect(dx, dy, dw, h)) continue;
    gr_draw_textured_rect_scaled(dx, dy, dw, h, u, v, u + w, v + h, clut_x, clut_y, page);
  }
  return 1;
}

// Repeats a rectangle into the two margins only. x and y must already include the drawing offset,
// and the copies use whatever colour modulation and blending are currently set, since neither is
// set here.
void ws_repeat_textured_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, int clut_x, int clut_y,
                                    uint16_t page) {
  if (!ws_nw_not_native()) return;
  int target = 0;
  if (!wide_draw_target(&target)) return;
  const GpuCore& s = g_gpu;
  const int64_t offset = ws_nw_offset();
  int half = 0;
  const int64_t Wp = ws_local_viewport_layout(nullptr, &half, nullptr, nullptr) ? half : ws_disp_w();
  const int32_t addr = s.gp0_cmd_source_addr;
  if (offset <= 0 || addr == -1 || (addr & 3) || (uint32_t(addr) & 0x1FFFFFFFu) >= g_psx_ram_size) return;
  // The drawing area must be exactly one view wide; otherwise its edges would not be where the
  // margins begin.
  if (s.draw_area_right + 1 - s.draw_area_left != Wp) return;
  const int64_t F = ws_repeat_rect_period();
  const int64_t A = s.draw_area_left;
  // These limits keep the later narrowing to 32 bits exact, and u + w up to 256 keeps the source
  // within one row of the texture page.
  if (F < 1 || F > 4096 || x < -8192 || x > 8192 || w < 1 || w > 256 || u + w > 256 || Wp < 1 || Wp > 1024 ||
      A > 1023 || offset > 2048)
    return;
  const auto floor_div = [](int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); };
  // The first and last copies that touch the widened view. With x 0, A 0, offset 53, Wp 320 and
  // both w and F 64, i0 is -floor(116 / 64) = -1 and i1 is floor(372 / 64) = 5. floor_div is
  // needed because plain division would round negative values up.
  const int64_t i0 = -floor_div(x + offset + w - A - 1, F), i1 = floor_div(A + offset + Wp - x - 1, F);
  if (i1 < i0 || i1 - i0 + 1 > 128) return;
  struct Piece {
    int32_t x, w, u;
  };
  Piece pieces[129];
  int n = 0;
  for (int64_t i = i0; i <= i1; ++i) {
    const int64_t l = x + F * i;
    const int64_t margins[2][2] = {{A - offset, A}, {A + Wp, A + Wp + offset}};
    for (const auto& m : margins) {
      const int64_t p0 = std::max(l, m[0]), p1 = std::min(l + w, m[1]);
      if (p1 <= p0) continue;
      if (n == 129) return;  // more than 128 pieces: nothing
      // The texture column advances by the part cut off on the left. In the example, copy -1
      // starts at -64 and is cut at -53, giving a 53-wide piece from u + 11.
      pieces[n++] = {int32_t(p0), int32_t(p1 - p0), int32_t(u + (p0 - l))};
    }
  }
  if (n > 128) return;
  // Drawing starts only after all pieces are counted, so exceeding the limit leaves no partly
  // repeated row.
  for (int i = 0; i < n; ++i) {
    if (pieces[i].w < 1 || h < 1 || draw_area_out_rect(pieces[i].x, y, pieces[i].w, h)) continue;
    gr_draw_textured_rect(pieces[i].x, y, pieces[i].w, h, pieces[i].u, v, clut_x, clut_y, page);
  }
}

void ws_feedback_rect(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t page) {
  const GpuCore& s = g_gpu;
  int target = 0;
  if (!ws_nw_not_native() || !wide_draw_target(&target)) return;
  const int32_t o = ws_nw_offset(), D = ws_disp_w();
  if (o <= 0 || s.gp0_cmd_source_addr == -1 || s.draw_area_right + 1 != s.draw_area_left + D) return;
  // Page colour modes 0 and 1 use a CLUT. Only direct-colour pages map one texel to one VRAM
  // column, which the source arithmetic below relies on.
  if (((page >> 7) & 3) < 2 || !ws_feedback_rect_tag()) return;
  const int tex_x = u + (page & 15) * 64, src_y = ((page >> 4) & 1) * 256 + v;
  // Finds the framebuffer whose columns contain the texture's first column, so that its wide copy
  // can supply the margin pixels. A texture from elsewhere in VRAM has no such copy and is
  // skipped.
  int origin = -1;
  for (int i = 0; i < ws_fb_n; ++i)
    if (tex_x >= ws_fb_base[i] && tex_x < ws_fb_base[i] + D) origin = ws_fb_base[i];
  if (origin < 0) return;
  const uint32_t c = s.gp0_cmd_buf[0];
  // A blend of -1 stands for opaque, because 0 is itself a valid semi-transparency mode.
  const int blend = (c >> 25) & 1 ? s.semi_transparency : -1;
  const int raw = (c >> 24) & 1;
  const int left = s.draw_area_left, right = s.draw_area_left + D;
  // The rectangle's texture column for screen column sx is tex_x + (sx - x).
  if (x <= left && x + w > left)
    gr_wide_feedback_rect(origin, tex_x + (left - o - x), src_y, left - o, y, o, h, c & 0xFF, (c >> 8) & 0xFF,
                          (c >> 16) & 0xFF, raw, blend);
  // The right strip needs the rectangle to reach the area's exclusive right edge. With D 320 and x
  // 0, it reads from tex_x + 320.
  if (x <= right && x + w >= right)
    gr_wide_feedback_rect(origin, tex_x + (right - x), src_y, right, y, o, h, c & 0xFF, (c >> 8) & 0xFF,
                          (c >> 16) & 0xFF, raw, blend);
}

// ---- The split-screen divider ----

int ws_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const uint32_t c = g_gpu.gp0_cmd_buf[0];
  const int semi = (c >> 25) & 1;
  if (!ws_local_viewport_divider(x0, y0, x1, y1, gpu_color15(c), semi)) return 0;
  const GpuCore& s = g_gpu;
  // The wide target is off while the divider is drawn and is restored by ws_nw_sync_target()
  // afterwards. Without that last call, later commands would lose their wide output.
  gr_wide_disable_target();
  gr_set_semi_transparency(0, s.semi_transparency);
  const uint32_t op = c >> 24;
  if (op >= 0x40 && op < 0x60)
    gr_draw_line(x0 + s.draw_offset_x, y0 + s.draw_offset_y, x0 + s.draw_offset_x, y1 - 1 + s.draw_offset_y,
                 gpu_color15(c));
  else
    gr_draw_flat_rect(x0 + s.draw_offset_x, y0 + s.draw_offset_y, x1 - x0, y1 - y0, gpu_color15(c));
  ws_nw_sync_target();
  return 1;
}

int ws_divider_quad(const int32_t xs[4], const int32_t ys[4]) {
  // Only an upright rectangle can be described by two corners, so slanted quads are refused before
  // the divider test.
  if (!(xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3])) return 0;
  return ws_divider(xs[0], ys[0], xs[1], ys[2]);
}
