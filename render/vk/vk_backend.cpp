// VK_BACKEND: the table and the draw state its state slots record.
#include "gpu/gpu_sw_renderer.h"
#include "render/vk/vk_internal.h"

namespace vkr {

int s_scale = 1, s_texfilter = 0, s_semi_en = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
// Both corners are inclusive: 0 to 1023 by 0 to 511 covers the whole 1024x512 VRAM.
int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;
int s_pc_valid = 0, s_pq_valid = 0;
float s_pc_x[3] = {}, s_pc_y[3] = {}, s_pq[3] = {};
uint16_t* s_vram = nullptr;

// Folds the enable flag and the mode into one number: -1 when blending is off, otherwise the mode,
// 0 to 3.
int semi_combined() { return s_semi_en ? s_semi_mode : -1; }

namespace {

// The software renderer gets the same pointer, so both renderers work on one CPU copy; the caller
// keeps ownership.
void vkb_init(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_init(vram);
}

// The images are sized from the scale when they are made; afterwards a new scale would make draws
// miss them, so it is ignored.
void vkb_set_scale(int scale) {
  // A scale out of range is dropped, not clamped: 5 leaves the old value in place.
  if (scale >= 1 && scale <= 4 && !s_vram_img) s_scale = scale;
}
int vkb_scale() { return s_scale; }
void vkb_set_texture_filter(int on) { s_texfilter = on ? 1 : 0; }
int vkb_texture_filter() { return s_texfilter; }
void vkb_set_semi_transparency(int enabled, int mode) {
  s_semi_en = enabled ? 1 : 0;
  // Only the low two bits count, so 5 is stored as 1.
  s_semi_mode = mode & 3;
}
void vkb_set_mask_bits(int set, int check) {
  s_mask_set = set ? 1 : 0;
  s_mask_check = check ? 1 : 0;
}
// Unpacks four 5-bit fields: x mask from bit 0, y mask from bit 5, x offset from bit 10, y offset
// from bit 15. The word 0x8421 sets all four to 1.
void vkb_set_texture_window(uint32_t word) {
  s_tw_mask_x = (int)(word & 31);
  s_tw_mask_y = (int)((word >> 5) & 31);
  s_tw_off_x = (int)((word >> 10) & 31);
  s_tw_off_y = (int)((word >> 15) & 31);
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = r, s_mod_g = g, s_mod_b = b;
  s_mod_raw = raw ? 1 : 0;
}
void vkb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  s_pc_valid = valid ? 1 : 0;
  // The old coordinates stay when the call is not valid, so s_pc_valid must be checked before they
  // are used.
  if (!valid) return;
  const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  // The inputs are 16.16 fixed point: 98304 becomes 1.5.
  for (int i = 0; i < 3; ++i) s_pc_x[i] = (float)xs[i] / 65536.0f, s_pc_y[i] = (float)ys[i] / 65536.0f;
}
void vkb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
  // One w that is zero, negative or NaN clears the flag for the whole triangle. The software
  // renderer is still handed the caller's own values.
  s_pq_valid = valid && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f ? 1 : 0;
  s_pq[0] = w0, s_pq[1] = w1, s_pq[2] = w2;
  sw_set_perspective_triangle(valid, w0, w1, w2);
}
void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
  // Setting the same rectangle again returns here, so it does not break up the current batch.
  if (x1 == s_da_x1 && y1 == s_da_y1 && x2 == s_da_x2 && y2 == s_da_y2) return;
  flush_batches();  // batched primitives keep the clip rectangle they were added under
  s_da_x1 = x1, s_da_y1 = y1, s_da_x2 = x2, s_da_y2 = y2;
}
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  // A caller may pass null for a corner it does not need.
  if (x1) *x1 = s_da_x1;
  if (y1) *y1 = s_da_y1;
  if (x2) *x2 = s_da_x2;
  if (y2) *y2 = s_da_y2;
}
void vkb_set_draw_offset(int, int) {}


}  // namespace
}  // namespace vkr

using namespace vkr;

// The entries are matched by position, so their order must follow the members of GpuBackend; a
// null leaves that slot without a function.
const GpuBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    nullptr,  // dither
    nullptr,  // skipped field
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    vk_renderer_sync_cpu,
    nullptr,  // frame generation
    nullptr,  // frame-generation source
    nullptr,  // texture banks
    nullptr,  // bank selection
    nullptr,  // projective support
    nullptr,  // projected triangle
};

const GpuBackend* vk_backend_get() { return &VK_BACKEND; }
