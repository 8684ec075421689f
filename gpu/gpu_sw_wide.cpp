// Software back-end: the wide surfaces of native-wide mode. Up to four surfaces, one per framebuffer,
// each a widened copy of that framebuffer at the internal scale; the bound one is every primitive's
// third target. Clears, the feedback rectangle and the conversion for presents and dumps.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_ws.h"

namespace {

int g_wide_w = 0, g_wide_off = 0;
uint16_t* g_wide_surf[4] = {};
int g_wide_base[4] = {};
uint16_t* g_wide_cur = nullptr;
int g_wide_cur_base = 0;
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;

void free_all() {
  for (int i = 0; i < 4; ++i) {
    free(g_wide_surf[i]);
    g_wide_surf[i] = nullptr;
    g_wide_base[i] = -1;
  }
  g_wide_cur = nullptr;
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

}  // namespace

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
  g_wide_cur_base = base;
  g_wide_cur = s;
}

void sw_wide_disable_target() { g_wide_cur = nullptr; }

void sw_wide_clear(int base, int y, int h, uint16_t colour) {
  if (g_wide_w < 1) return;
  uint16_t* s = find_or_make(base);
  if (!s) return;
  int r0, r1;
  surface_rows(y, h, &r0, &r1);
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
  for (int r = r0; r < r1; ++r) {
    uint16_t* row = s + (size_t)r * W;
    if (sides & 1) std::fill(row, row + m, colour);
    if (sides & 2) std::fill(row + W - m, row + W, colour);
  }
}

int sw_render_wide_display(uint32_t* argb, int pitch, int base, int y, int h) {
  const uint16_t* s = find(base);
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
  if (!src || !g_wide_cur || g_wide_cur == src || w <= 0 || h <= 0) return;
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
  if (!g_wide_cur) return false;
  const int s = g_scale;
  *t = {g_wide_cur, s * g_wide_w, s * 512, s, gpu_raster_skipped_row(), s * view_pad_left, s * g_clip_y1,
        s * (g_wide_w - view_pad_right) - 1, s * (g_clip_y2 + 1) - 1};
  *shift = s * (view_shift + g_wide_off - g_wide_cur_base);
  return true;
}

bool sw_wide_stretch(SwWideStretch* out) {
  const int D = g_wide_w - 2 * g_wide_off;
  if (!g_ws_bd_stretch_on || g_wide_w <= 0 || !g_wide_cur || !psx_ws_prim_in_backdrop() || D <= 0) return false;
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
