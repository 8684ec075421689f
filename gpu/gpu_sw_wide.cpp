// Software back-end: the wide surfaces of native-wide mode. Up to four surfaces, one per framebuffer,
// each a widened copy of that framebuffer at the internal scale; the bound one is every primitive's
// third target. Clears, the feedback rectangle and the conversion for presents and dumps.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_ws.h"

uint16_t* g_sw_wide_cur = nullptr;

namespace {

int g_wide_w = 0, g_wide_off = 0;
uint16_t* g_wide_surf[4] = {};
int g_wide_base[4] = {};
int g_wide_cur_base = 0;
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;

// Row states of the bound surface against the source (the high-resolution surface, or VRAM at
// scale 1) over the window: the source columns both targets clip alike. Pending rows hold in the
// source what the surface's window should hold; synced rows hold it in both; unknown and differing
// rows only in the surface. Outside the window the surface is always up to date.
enum : uint8_t { kRowUnknown, kRowDiffers, kRowSynced, kRowPending };

struct Deferral {
  uint16_t* surf = nullptr;  // the surface the states describe (the bound one), or none
  int shift = 0, c0 = 0, c1 = -1;  // window: source columns c0..c1 at surface column + shift
  int clip_x1 = 0, clip_x2 = 0, pad_left = 0, pad_right = 0;
  int pend_lo = 1 << 30, pend_hi = -1;  // no pending row outside these
  uint8_t row[4 * 512] = {};
} g_defer;
bool g_defer_on = true;
uint64_t g_deferred = 0;  // primitives left out of the surface

void free_all() {
  g_defer.surf = nullptr;
  for (int i = 0; i < 4; ++i) {
    free(g_wide_surf[i]);
    g_wide_surf[i] = nullptr;
    g_wide_base[i] = -1;
  }
  g_sw_wide_cur = nullptr;
}

int surface_pixels() { return g_scale * g_wide_w * g_scale * 512; }

uint16_t* find(int base) {
  for (int i = 0; i < 4; ++i)
    if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
  return nullptr;
}

uint16_t* find_or_make(int base) {
  if (uint16_t* s = find(base)) return s;
  for (int i = 0; i < 4; ++i) {
    if (g_wide_surf[i]) continue;
    g_wide_surf[i] = (uint16_t*)calloc((size_t)surface_pixels(), sizeof(uint16_t));
    if (!g_wide_surf[i]) return nullptr;
    g_wide_base[i] = base;
    return g_wide_surf[i];
  }
  return nullptr;  // a fifth framebuffer
}

// Surface rows of native rows y .. y + h - 1, clamped to the surface.
void surface_rows(int y, int h, int* r0, int* r1) {
  const int s = g_scale;
  *r0 = std::max(s * y, 0);
  *r1 = std::min(s * (y + h), s * 512);
}

int64_t round_half_away(double v) { return v >= 0 ? (int64_t)std::floor(v + 0.5) : -(int64_t)std::floor(-v + 0.5); }

// ---- The centre drawn once ----

int surface_rows_total() { return g_scale * 512; }

const uint16_t* source_row(int r) { return g_scale > 1 ? g_hr + (size_t)r * g_hr_w : g_vram + (size_t)r * 1024; }

uint16_t* window_row(int r) { return g_defer.surf + (size_t)r * g_scale * g_wide_w + g_defer.c0 + g_defer.shift; }

size_t window_bytes() { return sizeof(uint16_t) * (size_t)(g_defer.c1 - g_defer.c0 + 1); }

// Pending rows of r0..r1 take their copy.
void flush_rows(int r0, int r1) {
  Deferral& d = g_defer;
  const int lo = std::max(r0, d.pend_lo), hi = std::min(r1, d.pend_hi);
  for (int r = lo; r <= hi; ++r)
    if (d.row[r] == kRowPending) {
      memcpy(window_row(r), source_row(r) + d.c0, window_bytes());
      d.row[r] = kRowSynced;
    }
  if (lo <= d.pend_lo && hi >= d.pend_hi) d.pend_lo = 1 << 30, d.pend_hi = -1;
}

void flush_all() {
  if (g_defer.surf) flush_rows(g_defer.pend_lo, g_defer.pend_hi);
}

// Rows r0..r1 (clamped) are written in the source or the surface's window outside the rules:
// pending ones copied first when the write keeps the rest of the row (copy).
void unknown_rows(int r0, int r1, bool copy) {
  Deferral& d = g_defer;
  r0 = std::max(r0, 0), r1 = std::min(r1, surface_rows_total() - 1);
  if (copy) flush_rows(r0, r1);
  for (int r = r0; r <= r1; ++r) d.row[r] = kRowUnknown;
  if (!copy && r0 <= d.pend_lo && r1 >= d.pend_hi) d.pend_lo = 1 << 30, d.pend_hi = -1;
}

// Every waiting row copied, the states forgotten (the next primitive starts over).
void defer_forget() {
  flush_all();
  g_defer.surf = nullptr;
}

// The states describe the bound surface with today's shift, window and clip; otherwise they start
// over (what is pending is copied with the mapping it was drawn with).
void defer_key() {
  Deferral& d = g_defer;
  const int s = g_scale, shift = s * (view_shift + g_wide_off - g_wide_cur_base);
  if (d.surf == g_sw_wide_cur && d.shift == shift && d.clip_x1 == g_clip_x1 && d.clip_x2 == g_clip_x2 &&
      d.pad_left == view_pad_left && d.pad_right == view_pad_right)
    return;
  flush_all();
  const int W = s * g_wide_w, source_w = s > 1 ? g_hr_w : 1024;
  d.surf = g_sw_wide_cur;
  d.shift = shift;
  d.clip_x1 = g_clip_x1, d.clip_x2 = g_clip_x2, d.pad_left = view_pad_left, d.pad_right = view_pad_right;
  d.c0 = std::max({s * g_clip_x1, s * view_pad_left - shift, 0, -shift});
  d.c1 = std::min({s * g_clip_x2 + s - 1, s * (g_wide_w - view_pad_right) - 1 - shift, source_w - 1, W - 1 - shift});
  d.pend_lo = 1 << 30, d.pend_hi = -1;
  memset(d.row, kRowUnknown, sizeof d.row);
}

}  // namespace

bool sw_wide_route(bool same, int x0, int y0, int x1, int y1) {
  if (!g_sw_wide_cur) return false;
  if (!g_defer_on) return true;
  defer_key();
  Deferral& d = g_defer;
  const int s = g_scale;
  const int r0 = std::max(y0, s * g_clip_y1), r1 = std::min(y1, s * g_clip_y2 + s - 1);
  if (r0 > r1) return false;  // both targets clip these rows alike: nothing to draw
  if (d.c0 > d.c1) return true;
  if (!same) {
    unknown_rows(r0, r1, true);
    return true;
  }
  if (x0 >= d.c0 && x1 <= d.c1) {
    bool equal = true;
    for (int r = r0; r <= r1; ++r) {
      if (d.row[r] == kRowUnknown)
        d.row[r] = memcmp(window_row(r), source_row(r) + d.c0, window_bytes()) == 0 ? kRowSynced : kRowDiffers;
      equal &= d.row[r] != kRowDiffers;
    }
    if (equal) {
      memset(d.row + r0, kRowPending, (size_t)(r1 - r0 + 1));
      ++g_deferred;
      d.pend_lo = std::min(d.pend_lo, r0), d.pend_hi = std::max(d.pend_hi, r1);
      return false;
    }
  }
  flush_rows(r0, r1);
  return true;
}

void sw_wide_source_write(int x, int y, int w, int h) {
  const Deferral& d = g_defer;
  if (!d.surf || w <= 0 || h <= 0) return;
  const int s = g_scale;
  const bool wraps_x = (x & 1023) + w > 1024, wraps_y = (y & 511) + h > 512;
  const int x0 = x & 1023, y0 = y & 511;
  if (!wraps_x && (s * (x0 + w) - 1 < d.c0 || s * x0 > d.c1)) return;
  if (wraps_y)
    unknown_rows(0, surface_rows_total() - 1, true);
  else
    unknown_rows(s * y0, s * (y0 + h) - 1, true);
}

void sw_wide_source_unknown() {
  if (!g_defer.surf) return;
  flush_all();
  unknown_rows(0, surface_rows_total() - 1, false);
}

void sw_wide_flush() { flush_all(); }

uint64_t sw_wide_deferred_count() { return g_deferred; }

int sw_wide_set_deferral(int on) {
  defer_forget();
  const int was = g_defer_on;
  g_defer_on = on != 0;
  return was;
}

// ---- Table slots ----

void sw_wide_configure(int width, int offset) {
  if (width <= 0) {
    free_all();
    g_wide_w = g_wide_off = 0;
    return;
  }
  if (width != g_wide_w) free_all();
  g_wide_w = width;
  g_wide_off = offset;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  view_enabled = enabled;
  view_shift = enabled ? shift : 0;
  view_pad_left = enabled ? pad_left : 0;
  view_pad_right = enabled ? pad_right : 0;
}

void sw_wide_set_target(int base) {
  uint16_t* s = g_wide_w > 0 ? find_or_make(base) : nullptr;
  if (s != g_sw_wide_cur) defer_forget();
  g_wide_cur_base = base;
  g_sw_wide_cur = s;
}

void sw_wide_disable_target() {
  defer_forget();
  g_sw_wide_cur = nullptr;
}

void sw_wide_clear(int base, int y, int h, uint16_t colour) {
  if (g_wide_w < 1) return;
  uint16_t* s = find_or_make(base);
  if (!s) return;
  int r0, r1;
  surface_rows(y, h, &r0, &r1);
  if (s == g_defer.surf) unknown_rows(r0, r1 - 1, false);
  const size_t W = (size_t)g_scale * g_wide_w;
  if (r0 < r1) std::fill(s + (size_t)r0 * W, s + (size_t)r1 * W, colour);
}

void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (g_wide_w < 1) return;
  uint16_t* s = find_or_make(base);
  if (!s) return;
  const int m = g_scale * g_wide_off, W = g_scale * g_wide_w;
  if (m < 1 || 2 * m >= W) return;
  int r0, r1;
  surface_rows(y, h, &r0, &r1);
  const int w0 = g_defer.c0 + g_defer.shift, w1 = g_defer.c1 + g_defer.shift;  // the window's columns
  if (s == g_defer.surf && (((sides & 1) && w0 < m) || ((sides & 2) && w1 >= W - m))) unknown_rows(r0, r1 - 1, true);
  for (int r = r0; r < r1; ++r) {
    uint16_t* row = s + (size_t)r * W;
    if (sides & 1) std::fill(row, row + m, colour);
    if (sides & 2) std::fill(row + W - m, row + W, colour);
  }
}

int sw_render_wide_display(uint32_t* argb, int pitch, int base, int y, int h) {
  const uint16_t* s = find(base);
  if (s && s == g_defer.surf) flush_all();
  const int sc = g_scale;
  if (!s || !argb || g_wide_w <= 0 || sc * h <= 0) return 0;
  const int W = sc * g_wide_w;
  for (int r = 0; r < sc * h; ++r) {
    const int row = std::clamp(sc * y + r, 0, sc * 512 - 1);
    const uint16_t* src = s + (size_t)row * W;
    uint32_t* out = (uint32_t*)((uint8_t*)argb + (intptr_t)r * pitch);
    for (int c = 0; c < W; ++c) out[c] = sw_expand(src[c]);
  }
  return W * sc * h;
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* w_out, int* h_out, int base) {
  const uint16_t* s = find(base);
  if (s && s == g_defer.surf) flush_all();
  if (!s || !out || g_wide_w <= 0) return 0;
  const int W = g_scale * g_wide_w, H = g_scale * 512;
  if (capacity < W * H) return 0;
  for (size_t i = 0; i < (size_t)W * H; ++i) out[i] = sw_expand(s[i]);
  if (w_out) *w_out = W;
  if (h_out) *h_out = H;
  return W * H;
}

void sw_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                           int blend) {
  const uint16_t* src = g_wide_w > 0 ? find(src_base) : nullptr;
  if (!src || !g_sw_wide_cur || g_sw_wide_cur == src || w <= 0 || h <= 0) return;
  sw_wide_source_unknown();  // writes the bound surface's window
  ++g_write_serial;
  const int saved_on = g_semi_trans_enabled, saved_mode = g_semi_trans_mode;
  g_semi_trans_enabled = blend >= 0;
  g_semi_trans_mode = blend >= 0 ? blend & 3 : saved_mode;
  GpuSwTarget t;
  int shift = 0;
  sw_wide_target(&t, &shift);
  const int s = g_scale, W = s * g_wide_w;
  const int mr = (r >> 3) & 31, mg = (g >> 3) & 31, mb = (b >> 3) & 31;
  const int src_col0 = s * (sx + g_wide_off + view_shift - src_base);
  const int dst_col0 = s * (dx + g_wide_off + view_shift - g_wide_cur_base);
  for (int i = s * sy; i < s * (sy + h); ++i) {
    if (i < 0 || i >= s * 512) continue;
    const int dr = s * dy + (i - s * sy);
    if (dr < 0 || dr >= t.height || !sw_row_drawn(t, dr)) continue;
    for (int l = 0; l < s * w; ++l) {
      const int k = src_col0 + l, dc = dst_col0 + l;
      if (k < 0 || k >= W || dc < t.clip_x1 || dc > t.clip_x2 || dc < 0 || dc >= t.width) continue;
      const uint16_t p = src[(size_t)i * W + k];
      if (p == 0) continue;
      uint16_t* d = t.pixels + (size_t)dr * t.width + dc;
      if (g_mask_check_bit && (*d & 0x8000)) continue;
      const uint32_t f = raw ? (p & 0x7FFFu) : (sw_modulate(p, mr, mg, mb) & 0x7FFFu);
      const uint32_t out = g_semi_trans_enabled ? sw_blend(*d, f, g_semi_trans_mode) : f;
      *d = (uint16_t)(out | 0x8000u);
    }
  }
  g_semi_trans_enabled = saved_on;
  g_semi_trans_mode = saved_mode;
}

int sw_wide_width() { return g_wide_w; }

// ---- The raster's third target ----

void sw_wide_drop_all() { free_all(); }

bool sw_wide_target(GpuSwTarget* t, int* shift) {
  if (!g_sw_wide_cur) return false;
  const int s = g_scale;
  *t = {g_sw_wide_cur, s * g_wide_w, s * 512, s, gpu_raster_skipped_row(), s * view_pad_left, s * g_clip_y1,
        s * (g_wide_w - view_pad_right) - 1, s * (g_clip_y2 + 1) - 1};
  *shift = s * (view_shift + g_wide_off - g_wide_cur_base);
  return true;
}

bool sw_wide_stretch(SwWideStretch* out) {
  const int D = g_wide_w - 2 * g_wide_off;
  if (!g_ws_bd_stretch_on || g_wide_w <= 0 || !g_sw_wide_cur || !psx_ws_prim_in_backdrop() || D <= 0) return false;
  out->factor = g_ws_bd_stretch_pct < 1 ? (float)g_wide_w / (float)D : (float)g_ws_bd_stretch_pct / 100.0f;
  out->centre = g_wide_cur_base + D / 2;
  return true;
}

int sw_wide_stretch_x(const SwWideStretch& st, int x) {
  return (int)round_half_away((double)((float)(x - st.centre) * st.factor + (float)st.centre));
}

bool sw_wide_spans_picture(int x, int w) {
  const int D = g_wide_w - 2 * g_wide_off;
  return D > 0 && x - g_wide_cur_base <= 0 && x + w - g_wide_cur_base >= D;
}
