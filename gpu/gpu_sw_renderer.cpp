// Software back-end state and the VRAM operations that work outside the pixel pipeline.
#include "gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

static uint16_t* g_vram = nullptr;
static uint32_t g_write_serial = 0;
static int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 0, g_clip_y2 = 0;
static int g_mask_set_bit = 0, g_mask_check_bit = 0;
static int g_semi_enabled = 0, g_semi_mode = 0;
static uint32_t g_texture_window = 0;
static int g_mod_r = 128, g_mod_g = 128, g_mod_b = 128, g_mod_raw = 0;
static int g_filter_request = 0;

static constexpr int kDrawRing = 256;
static SwDrawRecord s_draw_ring[kDrawRing];
static uint64_t s_draw_count = 0;

static void sw_record(int slot, std::initializer_list<int64_t> args) {
  SwDrawRecord& r = s_draw_ring[s_draw_count % kDrawRing];
  r.slot = slot;
  r.argc = 0;
  for (int64_t a : args) r.args[r.argc++] = a;
  ++s_draw_count;
  ++g_write_serial;
}

uint64_t sw_draw_record_count() { return s_draw_count; }

int sw_draw_record_get(int i, SwDrawRecord* out) {
  if (i < 0 || (uint64_t)i >= s_draw_count || i >= kDrawRing || !out) return 0;
  *out = s_draw_ring[(s_draw_count - 1 - i) % kDrawRing];
  return 1;
}

void sw_draw_records_clear() { s_draw_count = 0; }

void sw_renderer_init(uint16_t* vram) {
  g_vram = vram;
  ++g_write_serial;
  g_clip_x1 = 0;
  g_clip_y1 = 0;
  g_clip_x2 = 1023;
  g_clip_y2 = 511;
}

void sw_renderer_rebind_vram(uint16_t* vram) {
  ++g_write_serial;
  g_vram = vram;
}

// Only native scale exists until the high-resolution surface is built with the rasterizer.
static void sw_set_scale(int) {}
int sw_renderer_scale() { return 1; }
static void sw_set_texture_filter(int filter) { g_filter_request = filter; }
static int sw_texture_filter() { return g_filter_request; }
static void sw_set_semi_transparency(int enabled, int mode) {
  g_semi_enabled = enabled;
  g_semi_mode = mode & 3;
}
static void sw_set_mask_bits(int set_mask, int check_mask) {
  g_mask_set_bit = set_mask != 0;
  g_mask_check_bit = check_mask != 0;
}
static void sw_set_texture_window(uint32_t value) { g_texture_window = value & 0xFFFFF; }
static void sw_set_color_modulation(int r, int g, int b, int raw) {
  g_mod_r = r;
  g_mod_g = g;
  g_mod_b = b;
  g_mod_raw = raw;
}
static void sw_set_precise_triangle(int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
static void sw_set_perspective_triangle(int, float, float, float) {}

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  ++g_write_serial;
  if (!g_vram || w <= 0 || h <= 0) return;
  int x0 = x & 1023, y0 = y & 511;
  for (int r = 0; r < h; ++r) {
    uint16_t* row = g_vram + ((y0 + r) & 511) * 1024;
    if (x0 + w <= 1024) {
      std::fill(row + x0, row + x0 + w, colour);
    } else {
      for (int c = 0; c < w; ++c) row[(x0 + c) & 1023] = colour;
    }
  }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  ++g_write_serial;
  if (!g_vram) return;
  w = std::clamp(w, 0, 1024);
  uint16_t line[1024];
  // Each source span is read whole before its destination span is written: an overlap within a
  // row acts like a copy through a temporary row.
  for (int r = 0; r < h; ++r) {
    const uint16_t* src = g_vram + ((sy + r) & 511) * 1024;
    uint16_t* dst = g_vram + ((dy + r) & 511) * 1024;
    for (int i = 0; i < w; ++i) line[i] = src[(sx + i) & 1023];
    const uint16_t set = g_mask_set_bit ? 0x8000 : 0;
    for (int i = 0; i < w; ++i) {
      uint16_t& d = dst[(dx + i) & 1023];
      if (g_mask_check_bit && (d & 0x8000)) continue;
      d = line[i] | set;
    }
  }
}

static void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  sw_record(16, {x0, y0, x1, y1, x2, y2, c});
}
static void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                     uint16_t c2) {
  sw_record(17, {x0, y0, c0, x1, y1, c1, x2, y2, c2});
}
static void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                      int u2, int v2, int cx, int cy, uint16_t page) {
  sw_record(18, {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page});
}
static void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                             int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx,
                                             int cy, uint16_t page, int raw) {
  sw_record(19, {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw});
}
static void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t c) { sw_record(20, {x, y, w, h, c}); }
static void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, uint16_t page) {
  sw_record(21, {x, y, w, h, u, v, cx, cy, page});
}
static void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                         uint16_t page) {
  sw_record(22, {x, y, w, h, u0, v0, u1, v1, cx, cy, page});
}
static void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t c) { sw_record(23, {x0, y0, x1, y1, c}); }
static void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  sw_record(24, {x0, y0, c0, x1, y1, c1});
}

static inline uint32_t sw_expand(uint16_t p) {
  uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
  r = (r << 3) | (r >> 2);
  g = (g << 3) | (g >> 2);
  b = (b << 3) | (b >> 2);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

int sw_render_display(uint32_t* argb, int stride, int x, int y, int w, int h) {
  if (h <= 0 || !argb || !g_vram) return 0;
  for (int r = 0; r < h; ++r) {
    const uint16_t* src = g_vram + ((y + r) & 511) * 1024;
    uint32_t* out = (uint32_t*)((uint8_t*)argb + (intptr_t)r * stride);
    for (int j = 0; j < w; ++j) out[j] = sw_expand(src[(x + j) & 1023]);
  }
  return w > 0 ? w * h : 0;
}

void sw_vram_write(int x, int y, uint16_t pixel) {
  ++g_write_serial;
  if (g_vram) g_vram[(y & 511) * 1024 + (x & 1023)] = pixel;
}

uint16_t sw_vram_read(int x, int y) { return g_vram ? g_vram[(y & 511) * 1024 + (x & 1023)] : 0; }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!src || !g_vram || w <= 0 || h <= 0) return;
  ++g_write_serial;
  int x0 = x & 1023, y0 = y & 511;
  if (x0 == 0 && y0 == 0 && w == 1024 && h == 512) {
    memcpy(g_vram, src, 1024 * 512 * 2);
  } else if (x0 + w <= 1024 && y0 + h <= 512) {
    for (int i = 0; i < h; ++i) memcpy(g_vram + (y0 + i) * 1024 + x0, src + (size_t)i * w, (size_t)w * 2);
  } else {
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) g_vram[((y + i) & 511) * 1024 + ((x + j) & 1023)] = src[(size_t)i * w + j];
  }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (!dst || !g_vram || w <= 0 || h <= 0) return;
  int x0 = x & 1023, y0 = y & 511;
  if (x0 == 0 && y0 == 0 && w == 1024 && h == 512) {
    memcpy(dst, g_vram, 1024 * 512 * 2);
  } else if (x0 + w <= 1024 && y0 + h <= 512) {
    for (int i = 0; i < h; ++i) memcpy(dst + (size_t)i * w, g_vram + (y0 + i) * 1024 + x0, (size_t)w * 2);
  } else {
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) dst[(size_t)i * w + j] = g_vram[((y + i) & 511) * 1024 + ((x + j) & 1023)];
  }
}

static void sw_set_draw_area(int x1, int y1, int x2, int y2) {
  g_clip_x1 = std::clamp(x1, 0, 1023);
  g_clip_y1 = std::clamp(y1, 0, 511);
  g_clip_x2 = std::clamp(x2, 0, 1023);
  g_clip_y2 = std::clamp(y2, 0, 511);
}

static void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  *x1 = g_clip_x1;
  *y1 = g_clip_y1;
  *x2 = g_clip_x2;
  *y2 = g_clip_y2;
}

// Vertices arrive with the offset applied.
static void sw_set_draw_offset(int, int) {}

// The faithful texture cache comes with the faithful rasterizer; nothing to keep until then.
void sw_source_texture_control(int, uint32_t) {}

extern const GpuBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // set_dither
    nullptr,  // set_skip_field
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display,  // hires: native scale only
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    nullptr,  // wide surfaces come with the widescreen engine
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    nullptr,  // wide_feedback_rect
    nullptr,  // display_mode_changed
};
