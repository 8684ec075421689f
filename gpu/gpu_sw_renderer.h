// The software back-end: the CPU-side authority on VRAM and the rasterizer behind SW_BACKEND. The
// OpenGL and Vulkan back-ends call these operations by name to keep their CPU copy of VRAM exact.
// Native VRAM is drawn first, then the high-resolution surface (scale 2-4) when it exists.
#pragma once
#include <cstdint>

#include "gpu/gpu_backend.h"

extern const GpuBackend SW_BACKEND;

void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
void sw_renderer_set_scale(int scale);  // 1..4; drops and re-creates the high-resolution surface
int sw_renderer_scale();
void sw_set_faithful_authority(int on);  // exact mode: no precise vertices, perspective or filter
int sw_faithful_authority();
uint32_t sw_perspective_triangle_count();
void sw_flat_rect_repeat_stats(uint64_t* out);  // drawn, skipped

// Draw-state setters, the same operations as the table's state slots.
void sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(uint32_t packed);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_draw_area(int x1, int y1, int x2, int y2);  // clamped to 0..1023 x 0..511
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);  // nothing: the GPU core applies offsets itself
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int valid, float w0, float w1, float w2);
// Both records as sw_set_perspective_triangle(0, ...) then sw_set_precise_triangle(0, ...) leave them.
void sw_clear_triangle_extras();

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, int clut_x, int clut_y, uint16_t page);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                      uint16_t page, int raw_texture);
void sw_draw_shaded_textured(const GpuTexturedTriangle* t);  // the same draw, as one record
// The same after sw_set_semi_transparency(semi, mode) and sw_clear_triangle_extras().
void sw_draw_shaded_textured_plain(const GpuTexturedTriangle* t, int semi, int mode);
void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page);
// The same from the command's words, after their modulation and semi-transparency are set
// (gr_draw_textured_rect_words).
void sw_draw_textured_rect_words(int x, int y, int size, uint32_t colour, uint32_t texture, uint16_t page);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                  uint16_t page);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

int sw_render_display(uint32_t* argb, int stride_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* argb, int stride_bytes, int x, int y, int w, int h);
void sw_vram_write(int x, int y, uint16_t pixel);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);

// Wide surfaces of native-wide mode (up to four, keyed by their framebuffer's VRAM x); the bound one
// is every primitive's third target.
void sw_wide_configure(int wide_width, int offset);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void sw_wide_set_target(int base);
void sw_wide_disable_target();
void sw_wide_clear(int base, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);  // bit 0 left, bit 1 right
int sw_render_wide_display(uint32_t* argb, int stride_bytes, int base, int y, int h);
int sw_wide_dump_full(uint32_t* out, int capacity, int* w, int* h, int base);
// Draws from another framebuffer's wide surface into the bound one; blend < 0 draws opaque.
void sw_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                           int blend);
int sw_wide_width();
// VRAM is about to change without the back-end told where (the GPU's reset clears it): rows of the
// wide surface waiting for their copy from VRAM take it first.
void sw_wide_source_unknown();
