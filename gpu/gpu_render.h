// The renderer dispatcher: which back-end table is active, and the gr_ forwarders through which the
// GPU core draws. Optional slots are tested before each call; draws tell the back-end the skipped
// interlaced field first and report overwritten regions to the HD-texture tracker.
#pragma once
#include <cstdint>

struct GpuBackend;

// The hardware tables, installed from above at start-up: each getter answers null while its renderer
// cannot draw. A selection without its getter falls back to software.
void gr_install_hardware(const GpuBackend* (*opengl)(), const GpuBackend* (*vulkan)());
// Selection: 0 software, 1 OpenGL, 2 Vulkan; an unavailable renderer falls back to software.
void gr_set_backend(int n);
void gr_refresh_backend();
// The back-end in effect (0 software, 1 OpenGL, 2 Vulkan), readable in line by the GP0 decode.
extern int g_gr_backend;
inline int gr_backend() { return g_gr_backend; }
const GpuBackend* gr_active_table();
void gr_init(uint16_t* vram);
int psx_mod_texture_banks_supported();

// Plain forwarders.
void gr_set_scale(int scale);
int gr_scale();
void gr_set_texture_filter(int filter);
int gr_texture_filter();
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_color_modulation(int r, int g, int b, int raw_texture);
int gr_render_display(uint32_t* argb, int stride_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* argb, int stride_bytes, int x, int y, int w, int h);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);

// Forwarders that keep a copy for HD-texture reporting.
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_texture_window(uint32_t value);
void gr_set_perspective_triangle(int valid, float w0, float w1, float w2);
// Both per-triangle records cleared, as gr_set_perspective_triangle(0, ...) then
// gr_set_precise_triangle(0, ...) leave them.
void gr_clear_triangle_extras();

// Optional slots: nothing (and 0) when the active table leaves them empty.
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_set_dither(int on);
void gr_set_depth_triangle(int valid, float d0, float d1, float d2);
void gr_vram_upload_set_open(int open);
void gr_display_mode_changed();
void gr_wide_configure(int wide_width, int offset);
void gr_wide_set_view(int enabled, int shift, int left_pad, int right_pad);
void gr_wide_set_target(int base);
void gr_wide_disable_target();
void gr_wide_clear(int base, int y, int h, uint16_t colour);
void gr_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int gr_render_wide_display(uint32_t* argb, int stride_bytes, int base, int y, int h);
int gr_wide_dump_full(uint32_t* buf, int capacity, int* w, int* h, int base);
void gr_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                           int blend);
int gr_wide_supported();
int gr_frame_generation();
int gr_fg_source(const uint32_t ids[3], const float positions[9], const float distances[3], const int screen_x[3],
                 const int screen_y[3]);
int gr_select_texture_bank(uint32_t bank);  // the active table's answer; 0 where it has no banks
int gr_projective_supported();
struct GpuProjectedVertex;
void gr_draw_projected_triangle(const GpuProjectedVertex v[3], int tpage, int clut_x, int clut_y, int raw, int semi,
                                int perspective);
// Each installed hardware renderer's draws reach the GPU core's VRAM, the active one's and one
// switched away from alike.
void gr_sync_cpu();

// Draws.
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, int clut_x, int clut_y, uint16_t page);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                      uint16_t page, int raw_texture);
struct GpuTexturedTriangle;
void gr_draw_shaded_textured(const GpuTexturedTriangle* t);  // the same draw, as one record
// The same with neither of its records (no correction, no texture bank): its semi-transparency set,
// both records cleared and the draw, as the three calls leave them. 0, doing nothing, on OpenGL,
// whose frame generation takes every triangle's records.
int gr_draw_shaded_textured_plain(const GpuTexturedTriangle* t, int semi, int mode);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page);
// The same from a textured rectangle command's words, after setting the colour modulation and
// semi-transparency they give: colour holds the modulation (bits 0-23), the raw bit (24) and the
// semi-transparency bit (25); texture holds u, v and the CLUT; the mode is page's bits 5-6. size is
// w | h << 16, so that the six arguments go in registers.
void gr_draw_textured_rect_words(int x, int y, int size, uint32_t colour, uint32_t texture, uint16_t page);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                  uint16_t page);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

// VRAM changes.
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_vram_write(int x, int y, uint16_t pixel);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* src);

// Faithful texture control (kind 0 init, 1 cache clear, 2 CPU-to-VRAM, 3 texture page, 4 GP1 reset).
void gr_source_texture_control(int kind, uint32_t value);
// Faithful draws: only the software back-end at scale 1 draws them (1); anything else refuses (0).
struct SourceTextureContext;
struct SourceBlock;
int gr_draw_source_triangle(const int32_t x[3], const int32_t y[3], const uint32_t colour[3], int gouraud, int dither,
                            int row_skip, uint32_t skip_parity, const SourceTextureContext* texture, uint32_t* time);
int gr_draw_source_block(const SourceBlock* block, uint32_t* time);
