// The renderer back-end table: one plain table of 54 pointer-size slots through which the GPU core
// drives the software rasterizer, OpenGL (direct or render thread) and Vulkan. Slot 0 is the name;
// slots 1-53 are operations in this fixed order. Coordinates are VRAM pixels; colours are 15-bit
// console colours unless noted. Slots marked optional may be null and are tested by the dispatcher
// (gpu/gpu_render.h) before every call.
#pragma once
#include <cstdint>

// A shaded, textured triangle as the GPU core decodes it (drawing offset applied, 24-bit command
// colours): the software back-end takes it whole, the other tables as the slot's arguments.
struct GpuTexturedTriangle {
  int x[3], y[3], u[3], v[3];
  uint32_t c[3];
  int clut_x, clut_y;
  uint16_t page;
  int raw_texture;
};

// A projected vertex: x and y in VRAM pixels times w, w, texels u and v, colour 0..1.
struct GpuProjectedVertex {
  double x, y, w, u, v, r, g, b;
};

struct GpuBackend {
  const char* name;  // "software", "opengl" or "vulkan"
  void (*init)(uint16_t* vram);  // 1024 x 512 pixels, owned by the GPU core
  void (*set_scale)(int scale);
  int (*scale)();  // 1 = native
  void (*set_texture_filter)(int filter);
  int (*texture_filter)();
  void (*set_semi_transparency)(int enabled, int mode);
  void (*set_mask_bits)(int set_mask, int check_mask);
  void (*set_texture_window)(uint32_t value);  // raw 20-bit E2h value
  void (*set_color_modulation)(int r, int g, int b, int raw_texture);
  // Positions in signed 16.16 fixed point, drawing offset included.
  void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                               int32_t y2);
  void (*set_perspective_triangle)(int valid, float w0, float w1, float w2);
  void (*set_dither)(int on);        // optional
  void (*set_skip_field)(int parity);  // optional; -1 = no rows skipped
  void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);
  void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
  void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                uint16_t c2);
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                 int y2, int u2, int v2, int clut_x, int clut_y, uint16_t page);
  // Colours here are the 24-bit command colours.
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                        int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                        int clut_x, int clut_y, uint16_t page, int raw_texture);
  void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page);
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                    int clut_y, uint16_t page);
  void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);
  void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
  // ARGB output, row stride in bytes; returns the pixels produced.
  int (*render_display)(uint32_t* argb, int stride_bytes, int x, int y, int w, int h);
  int (*render_display_hires)(uint32_t* argb, int stride_bytes, int x, int y, int w, int h);
  void (*vram_write)(int x, int y, uint16_t pixel);
  uint16_t (*vram_read)(int x, int y);
  void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);
  void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);
  void (*set_draw_area)(int left, int top, int right, int bottom);  // inclusive
  void (*get_draw_area)(int* left, int* top, int* right, int* bottom);
  void (*set_draw_offset)(int x, int y);
  void (*wide_configure)(int wide_width, int offset);
  void (*wide_set_view)(int enabled, int shift, int left_pad, int right_pad);
  void (*wide_set_target)(int base);
  void (*wide_disable_target)();
  void (*wide_clear)(int base, int y, int h, uint16_t colour);
  void (*wide_clear_margins)(int base, int y, int h, uint16_t colour, int sides);  // bit 0 left, bit 1 right
  int (*render_wide_display)(uint32_t* argb, int stride_bytes, int base, int y, int h);
  int (*wide_dump_full)(uint32_t* buf, int capacity, int* w, int* h, int base);  // optional
  void (*set_depth_triangle)(int valid, float d0, float d1, float d2);           // optional
  void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);    // optional
  void (*vram_upload_open)(int open);                                              // optional
  void (*wide_feedback_rect)(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                             int raw, int blend);  // optional
  void (*display_mode_changed)();                  // optional
  void (*sync_cpu)();  // optional; afterwards the GPU core's VRAM holds every draw made so far
  int (*frame_generation)();  // optional; 1 while pictures are made between real frames
  // Optional: one triangle's GTE sources for frame generation; 0 when nothing was recorded.
  int (*fg_source)(const uint32_t ids[3], const float positions[9], const float distances[3], const int screen_x[3],
                   const int screen_y[3]);
  int (*texture_banks_supported)();  // optional
  // Optional: 1 when the bank is sampled by the following textured draws (bank 0 deselects), 0 when unusable.
  int (*select_texture_bank)(uint32_t bank);
  // Optional: whether projected triangles can be drawn now, and the draw, clipped to the drawing
  // area and the near plane w = 1.
  int (*projective_supported)();
  void (*draw_projected_triangle)(const GpuProjectedVertex v[3], int tpage, int clut_x, int clut_y, int raw, int semi,
                                  int perspective);
};

// The receivers rely on the fixed slot order and count.
static_assert(sizeof(GpuBackend) == 54 * sizeof(void*), "GpuBackend has exactly 54 pointer-size slots");
