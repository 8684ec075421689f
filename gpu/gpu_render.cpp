// The renderer dispatcher. Every primitive costs one indirect call plus one tracker test; the
// skipped-field notification reaches the back-end only when the parity changes.
#include "gpu/gpu_render.h"

#include <algorithm>
#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_observer.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_sw_source.h"
#include "gpu/gpu_triangle_record.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

// The table that the calls below go through. It starts as the software table and is replaced only
// by tables tested for null, so g_b itself needs no test before a call; optional slots inside it
// do.
static const GpuBackend* g_b = &SW_BACKEND;
// 0 software, 1 OpenGL, 2 Vulkan. It must change together with g_b, because the shortcuts below
// test this number and then call the software functions directly, without looking at the table.
int g_gr_backend = 0;
// Functions that return a table, not tables: each use asks again, and a null answer means the
// renderer cannot be used now.
static const GpuBackend* (*g_hardware[2])() = {};  // OpenGL, Vulkan
// The start value has to differ from -1, which is a real answer meaning that no row is skipped.
static int g_skip_field_sent = -2;  // -2: nothing sent since the last selection or reset
// This flag and the texture window copy what was last set through this layer, because an observed
// draw must report them and the back-end is not asked for them.
static int g_hd_semi = 0;
static uint32_t g_hd_texture_window = 0;
// Set when the next triangle has usable perspective weights. It holds for one triangle: the
// triangle draws clear it when they finish.
static int g_hd_perspective = 0;

void gr_install_hardware(const GpuBackend* (*opengl)(), const GpuBackend* (*vulkan)()) {
  g_hardware[0] = opengl;
  g_hardware[1] = vulkan;
}

// n is 1 or 2, never 0. Null comes back both when no function was installed and when the installed
// one has no table to give.
static const GpuBackend* gr_hardware_table(int n) { return g_hardware[n - 1] ? g_hardware[n - 1]() : nullptr; }

// Selecting only switches the table; gr_init is what hands VRAM to it. Forgetting the sent parity
// makes the new back-end hear the current one before its first primitive.
void gr_set_backend(int n) {
  g_skip_field_sent = -2;
  if (n == 1) {
    if (const GpuBackend* t = gr_hardware_table(1)) {
      g_b = t;
      g_gr_backend = 1;
      printf("tessivane: renderer = opengl (%s)\n", t->name);
      return;
    }
    printf("tessivane: renderer = opengl requested but unavailable — falling back to software\n");
  } else if (n == 2) {
    if (const GpuBackend* t = gr_hardware_table(2)) {
      g_b = t;
      g_gr_backend = 2;
      printf("tessivane: renderer = vulkan (%s)\n", t->name);
      return;
    }
    printf("tessivane: renderer = vulkan requested but unavailable — falling back to software\n");
  }
  // Reached for 0, for an unknown number and for a hardware renderer that gave no table, so a
  // failed request never leaves the earlier renderer selected.
  g_gr_backend = 0;
  g_b = &SW_BACKEND;
}

// Fetches the OpenGL table again, for when its function now returns another one. A null answer
// keeps the current table, and the software and Vulkan selections only have their parity
// forgotten.
void gr_refresh_backend() {
  g_skip_field_sent = -2;
  if (g_gr_backend == 1) {
    if (const GpuBackend* t = gr_hardware_table(1)) g_b = t;
  }
}

const GpuBackend* gr_active_table() { return g_b; }

// The back-end must be selected first, since g_b receives the VRAM pointer. The copied draw state
// is cleared too, so that the first observed draw does not report settings from before the start.
void gr_init(uint16_t* vram) {
  g_skip_field_sent = -2;
  gpu_observer().hd_set_vram(vram);
  g_b->init(vram);
  g_hd_semi = 0;
  g_hd_texture_window = 0;
  g_hd_perspective = 0;
}

// An empty slot counts as no support, and any non-zero answer is reduced to 1.
int psx_mod_texture_banks_supported() { return g_b->texture_banks_supported && g_b->texture_banks_supported() ? 1 : 0; }

void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale() { return g_b->scale(); }
void gr_set_texture_filter(int filter) { g_b->set_texture_filter(filter); }
int gr_texture_filter() { return g_b->texture_filter(); }
void gr_set_mask_bits(int set_mask, int check_mask) { g_b->set_mask_bits(set_mask, check_mask); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }
int gr_render_display(uint32_t* argb, int stride, int x, int y, int w, int h) {
  return g_b->render_display(argb, stride, x, y, w, h);
}
int gr_render_display_hires(uint32_t* argb, int stride, int x, int y, int w, int h) {
  return g_b->render_display_hires(argb, stride, x, y, w, h);
}
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) { g_b->vram_transfer_out(x, y, w, h, dst); }
void gr_set_draw_area(int l, int t, int r, int b) { g_b->set_draw_area(l, t, r, b); }
void gr_get_draw_area(int* l, int* t, int* r, int* b) { g_b->get_draw_area(l, t, r, b); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

// Only the enabled flag is copied, as the observer is not told the blend mode.
void gr_set_semi_transparency(int enabled, int mode) {
  g_hd_semi = enabled;
  g_b->set_semi_transparency(enabled, mode);
}
void gr_set_texture_window(uint32_t value) {
  g_hd_texture_window = value;
  g_b->set_texture_window(value);
}
void gr_set_perspective_triangle(int valid, float w0, float w1, float w2) {
  // One weight of zero or below makes the texel range count as affine, even with valid set. The
  // back-end still gets the values unchanged and makes its own decision.
  g_hd_perspective = valid && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
  if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, w0, w1, w2);
}

// Drops the weights and precise positions left by an earlier triangle, which would otherwise be
// applied to the next one. Hardware tables may lack either slot, so each is tested separately.
void gr_clear_triangle_extras() {
  g_hd_perspective = 0;
  if (g_gr_backend == 0) return sw_clear_triangle_extras();  // the software table, called directly
  if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  if (g_b->set_precise_triangle) g_b->set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

// This and the other setters with a slot test do nothing on a back-end that leaves the slot empty;
// the caller is not told.
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void gr_set_dither(int on) {
  if (g_b->set_dither) g_b->set_dither(on);
}
void gr_set_depth_triangle(int valid, float d0, float d1, float d2) {
  if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, d0, d1, d2);
}
void gr_vram_upload_set_open(int open) {
  if (g_b->vram_upload_open) g_b->vram_upload_open(open ? 1 : 0);
}
void gr_display_mode_changed() {
  if (g_b->display_mode_changed) g_b->display_mode_changed();
}
void gr_wide_configure(int wide_width, int offset) {
  if (g_b->wide_configure) g_b->wide_configure(wide_width, offset);
}
void gr_wide_set_view(int enabled, int shift, int left_pad, int right_pad) {
  if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, left_pad, right_pad);
}
void gr_wide_set_target(int base) {
  if (g_b->wide_set_target) g_b->wide_set_target(base);
}
void gr_wide_disable_target() {
  if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int base, int y, int h, uint16_t colour) {
  if (g_b->wide_clear) g_b->wide_clear(base, y, h, colour);
}
void gr_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (g_b->wide_clear_margins) g_b->wide_clear_margins(base, y, h, colour, sides);
}
// Returns 0 when the back-end has no wide display, the same as for the other optional calls that
// return a number.
int gr_render_wide_display(uint32_t* argb, int stride, int base, int y, int h) {
  return g_b->render_wide_display ? g_b->render_wide_display(argb, stride, base, y, h) : 0;
}
int gr_wide_dump_full(uint32_t* buf, int capacity, int* w, int* h, int base) {
  return g_b->wide_dump_full ? g_b->wide_dump_full(buf, capacity, w, h, base) : 0;
}
void gr_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                           int blend) {
  if (g_b->wide_feedback_rect) g_b->wide_feedback_rect(src_base, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
}
// Wide support is judged by this one slot. The remaining wide calls still test their own, so a
// table may fill only some of them.
int gr_wide_supported() { return g_b->render_wide_display != nullptr; }
int gr_frame_generation() { return g_b->frame_generation ? g_b->frame_generation() : 0; }
int gr_fg_source(const uint32_t ids[3], const float positions[9], const float distances[3], const int screen_x[3],
                 const int screen_y[3]) {
  return g_b->fg_source ? g_b->fg_source(ids, positions, distances, screen_x, screen_y) : 0;
}
int gr_select_texture_bank(uint32_t bank) { return g_b->select_texture_bank ? g_b->select_texture_bank(bank) : 0; }
int gr_projective_supported() { return g_b->projective_supported ? g_b->projective_supported() : 0; }
void gr_draw_projected_triangle(const GpuProjectedVertex v[3], int tpage, int clut_x, int clut_y, int raw, int semi,
                                int perspective) {
  if (g_b->draw_projected_triangle) g_b->draw_projected_triangle(v, tpage, clut_x, clut_y, raw, semi, perspective);
}

// Goes through both hardware renderers, not just the selected one. A renderer that is not
// installed, gives no table or has no sync slot is passed over.
void gr_sync_cpu() {
  for (int n = 1; n <= 2; ++n)
    if (const GpuBackend* t = gr_hardware_table(n); t && t->sync_cpu) t->sync_cpu();
}

// Called before a primitive reaches the table. With parities 0, 0, 1, -1 after a reset, the
// back-end hears 0, 1 and -1: the repeat is dropped, while -1 is sent so that skipping stops.
static void gr_notify_skip_field() {
  if (!g_b->set_skip_field) return;
  int parity = gpu_raster_skipped_row();
  if (parity != g_skip_field_sent) {
    g_skip_field_sent = parity;
    g_b->set_skip_field(parity);
  }
}

// A back-end with hd_texture_note receives the VRAM events itself, in place of the observer. The
// first argument is the kind: 0 overwritten, 1 upload finished, 2 upload starting, 3 copy
// starting, 4 copy finished.
static void gr_report_overwritten(int x, int y, int w, int h) {
  if (g_b->hd_texture_note)
    g_b->hd_texture_note(0, x, y, w, h, 0, 0);
  else
    gpu_observer().hd_invalidate(x, y, w, h);
}

// The primitive's box (inclusive corners, offset already applied), clipped to the back-end's area.
static void gr_report_box(int x_lo, int y_lo, int x_hi, int y_hi) {
  if (!gpu_hd_textures_active()) return;
  int l, t, r, b;
  // The area is read from the back-end, so the clip uses the limits it holds at this moment. A box
  // of x 10 to 20 against a left edge of 15 becomes 15 to 20.
  g_b->get_draw_area(&l, &t, &r, &b);
  x_lo = std::max(x_lo, l);
  y_lo = std::max(y_lo, t);
  x_hi = std::min(x_hi, r);
  y_hi = std::min(y_hi, b);
  if (x_lo > x_hi || y_lo > y_hi || !gpu_hd_textures_active()) return;
  // Both corners belong to the box, hence the added 1: x from 15 to 20 is 6 wide.
  gr_report_overwritten(x_lo, y_lo, x_hi - x_lo + 1, y_hi - y_lo + 1);
}

// Asked before the box is built: without replacement textures a triangle owes nothing here.
static void gr_report_tri(int x0, int y0, int x1, int y1, int x2, int y2) {
  if (!gpu_hd_textures_active()) return;
  gr_report_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
}

static void gr_report_rect(int x, int y, int w, int h) {
  // Turns a size into inclusive corners: x 10 with width 16 covers 10 to 25. An empty or negative
  // size reports nothing.
  if (w >= 1 && h >= 1) gr_report_box(x, y, x + w - 1, y + h - 1);
}

// Draws are offered to the dump writer only on the software and Vulkan back-ends. With OpenGL
// selected the observer is not even asked whether it is dumping.
static bool gr_observing_textures() { return g_gr_backend != 1 && gpu_observer().hd_dump_enabled(); }

// Texel range of one axis that a rectangle samples; a span crossing a 256-texel block is the whole page.
static void gr_clamp_block(int* lo, int* hi) {
  // The range 250 to 260 touches blocks 0 and 1 and becomes 0 to 255, while 260 to 270 lies in
  // block 1 and becomes 4 to 14.
  if ((*lo >> 8) != (*hi >> 8)) {
    *lo = 0;
    *hi = 255;
  } else {
    *lo &= 255;
    *hi &= 255;
  }
}

// The start texel is included and the end is not, in either direction: 0 to 16 gives 0..15, and 16
// down to 0 gives 1..16. Equal ends give that single texel.
static void gr_rect_axis(int start, int end, int* lo, int* hi) {
  if (end > start) {
    *lo = start;
    *hi = end - 1;
  } else if (end < start) {
    *lo = end + 1;
    *hi = start;
  } else {
    *lo = *hi = start;
  }
  gr_clamp_block(lo, hi);
}

static void gr_observe_rect(int u0, int v0, int u1, int v1, int clut_x, int clut_y, uint16_t page) {
  // The value read is discarded; the call is made for its effect on the Vulkan back-end, and must
  // come before the observer is called.
  if (g_gr_backend == 2) (void)g_b->vram_read(0, 0);
  int ul, uh, vl, vh;
  gr_rect_axis(u0, u1, &ul, &uh);
  gr_rect_axis(v0, v1, &vl, &vh);
  // The observer's order is low u, low v, high u, high v, not two pairs per axis.
  const int range[4] = {ul, vl, uh, vh};
  gpu_observer().hd_observe_draw(page, uint16_t(clut_x), uint16_t(clut_y), range, g_hd_texture_window, g_hd_semi);
}

// A triangle samples up to but excluding the texel edge it walks towards; the screen gradient of the
// coordinate says which end that is when it runs along one screen axis only.
static void gr_tri_axis(const int xs[3], const int ys[3], const int t[3], int* lo, int* hi) {
  *lo = std::min({t[0], t[1], t[2]});
  *hi = std::max({t[0], t[1], t[2]});
  // Twice the signed area; its sign gives the winding. At zero there is no gradient to judge by,
  // so the full span of the coordinates is kept. The products are 64-bit because those of large
  // coordinates could overflow an int.
  int64_t area = (int64_t)(xs[1] - xs[0]) * (ys[2] - ys[0]) - (int64_t)(xs[2] - xs[0]) * (ys[1] - ys[0]);
  if (!g_hd_perspective && area != 0) {
    // gx and gy are the coordinate's change along screen x and y, multiplied by the area. Corners
    // (0,0), (16,0), (0,16) with t 0, 16, 0 give area 256, gx 256 and gy 0, so the range 0..16 is
    // trimmed to 0..15.
    int64_t gx = (int64_t)(t[1] - t[0]) * (ys[2] - ys[0]) - (int64_t)(t[2] - t[0]) * (ys[1] - ys[0]);
    int64_t gy = (int64_t)(xs[1] - xs[0]) * (t[2] - t[0]) - (int64_t)(xs[2] - xs[0]) * (t[1] - t[0]);
    // Stays 0 when the coordinate changes along both screen axes or along neither, and then no end
    // is trimmed.
    int64_t decide = 0;
    if (gx != 0 && gy == 0) decide = gx;
    else if (gx == 0) decide = gy;
    // The gradients carry the sign of the area, so a triangle of the other winding needs the sign
    // turned back. Listing the same corners in the other order then gives the same range.
    if (area < 0) decide = -decide;
    // A coordinate that grows to the right or downwards loses its highest texel, one that shrinks
    // loses its lowest: t 16, 0, 16 on the corners above gives 1..16.
    if (decide > 0 && *lo < *hi) *hi -= 1;
    else if (decide < 0 && *lo < *hi) *lo += 1;
  }
  // Must follow the trimming: 240..256 has become 240..255 by now and stays in its block, where
  // the untrimmed span would have been widened to the whole page.
  gr_clamp_block(lo, hi);
}

static void gr_observe_tri(const int xs[3], const int ys[3], const int us[3], const int vs[3], int clut_x, int clut_y,
                           uint16_t page) {
  // As for rectangles, the Vulkan read comes before the observer and its value is not used.
  if (g_gr_backend == 2) (void)g_b->vram_read(0, 0);
  int ul, uh, vl, vh;
  gr_tri_axis(xs, ys, us, &ul, &uh);
  gr_tri_axis(xs, ys, vs, &vl, &vh);
  const int range[4] = {ul, vl, uh, vh};
  gpu_observer().hd_observe_draw(page, uint16_t(clut_x), uint16_t(clut_y), range, g_hd_texture_window, g_hd_semi);
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  gr_notify_skip_field();
  g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  gr_report_tri(x0, y0, x1, y1, x2, y2);
  // Without this, a later textured triangle that sets no weights would be observed as a
  // perspective one, and its range left untrimmed.
  g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  gr_notify_skip_field();
  g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  gr_report_tri(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, int clut_x, int clut_y, uint16_t page) {
  gr_notify_skip_field();
  if (!gpu_hd_textures_active()) {
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
    g_hd_perspective = 0;
    return;
  }
  // Observed before the draw, while VRAM does not yet hold this triangle's own pixels; the
  // overwritten box is reported after it.
  if (gr_observing_textures()) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    gr_observe_tri(xs, ys, us, vs, clut_x, clut_y, page);
  }
  g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
  gr_report_tri(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                      uint16_t page, int raw) {
  gr_notify_skip_field();
  // Dumping is one of the ways textures are active: without either, one test covers both.
  if (!gpu_hd_textures_active()) {
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                       page, raw);
    g_hd_perspective = 0;
    return;
  }
  if (gr_observing_textures()) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    gr_observe_tri(xs, ys, us, vs, clut_x, clut_y, page);
  }
  g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y, page,
                                     raw);
  gr_report_tri(x0, y0, x1, y1, x2, y2);
  g_hd_perspective = 0;
}

// The software table owes no skipped-field notice (it has no slot), so with nothing to report its
// draw takes the record as it is.
void gr_draw_shaded_textured(const GpuTexturedTriangle* t) {
  if (g_gr_backend == 0 && !gpu_hd_textures_active()) {
    sw_draw_shaded_textured(t);
    g_hd_perspective = 0;
    return;
  }
  // The long form sends the skipped-field notice, observes, reports and clears the perspective
  // flag, so none of that is repeated here.
  gr_draw_shaded_textured_triangle(t->x[0], t->y[0], t->u[0], t->v[0], t->c[0], t->x[1], t->y[1], t->u[1], t->v[1],
                                   t->c[1], t->x[2], t->y[2], t->u[2], t->v[2], t->c[2], t->clut_x, t->clut_y, t->page,
                                   t->raw_texture);
}

// Returns 0 with nothing drawn and no state changed when OpenGL is selected, so the caller must
// draw the triangle another way; 1 means it was drawn. Plain means without perspective weights or
// precise positions.
int gr_draw_shaded_textured_plain(const GpuTexturedTriangle* t, int semi, int mode) {
  if (g_gr_backend == 1) return 0;
  if (g_gr_backend == 0 && !gpu_hd_textures_active()) {
    // The direct call bypasses the setters, so the copied state has to be updated by hand.
    g_hd_semi = semi, g_hd_perspective = 0;
    sw_draw_shaded_textured_plain(t, semi, mode);
    return 1;
  }
  // The table route needs the same conditions set up as state: the blending first, then no extras
  // left over from an earlier triangle.
  gr_set_semi_transparency(semi, mode);
  gr_clear_triangle_extras();
  gr_draw_shaded_textured(t);
  return 1;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  gr_notify_skip_field();
  g_b->draw_flat_rect(x, y, w, h, colour);
  gr_report_rect(x, y, w, h);
}

// Out of line: its calls need a frame, which the software table's sprites then do not pay for.
[[gnu::noinline]] static void gr_draw_textured_rect_table(int x, int y, int w, int h, int u, int v, int clut_x,
                                                          int clut_y, uint16_t page) {
  gr_notify_skip_field();
  if (!gpu_hd_textures_active()) return g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  // u + w and v + h are the excluded ends: u 0 with width 16 samples texels 0 to 15.
  if (gr_observing_textures()) gr_observe_rect(u, v, u + w, v + h, clut_x, clut_y, page);
  g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  gr_report_rect(x, y, w, h);
}

// As for the triangles: the software table owes no skipped-field notice, so with nothing to report
// its draw is called directly.
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page) {
  if (g_gr_backend == 0 && !gpu_hd_textures_active())
    return sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  gr_draw_textured_rect_table(x, y, w, h, u, v, clut_x, clut_y, page);
}

[[gnu::noinline]] static void gr_draw_textured_rect_words_table(int x, int y, int size, uint32_t colour,
                                                                uint32_t texture, uint16_t page) {
  // The colour word holds red, green and blue from the low byte up, then bit 24 for raw texture
  // and bit 25 for semi-transparency. The blend mode comes from bits 5 and 6 of the page.
  gr_set_color_modulation(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, (colour >> 24) & 1);
  gr_set_semi_transparency((colour >> 25) & 1, (page >> 5) & 3);
  // Width is the low half of size and height the high half. The texture word holds u, v and the
  // palette half-word: 0x7812 has 18 in its low six bits, for x 18 * 16 = 288, and 480 above them,
  // for y.
  gr_draw_textured_rect(x, y, size & 0xFFFF, size >> 16, texture & 0xFF, (texture >> 8) & 0xFF,
                        (int)((texture >> 16) & 0x3F) * 16, (int)((texture >> 22) & 0x1FF), page);
}

// A sprite's two setters and its draw in one call: each setter was a call through the table.
void gr_draw_textured_rect_words(int x, int y, int size, uint32_t colour, uint32_t texture, uint16_t page) {
  if (g_gr_backend == 0 && !gpu_hd_textures_active()) {
    // The software draw takes the blend bit from the word itself, so only the copy kept for
    // observed draws needs setting.
    g_hd_semi = (colour >> 25) & 1;
    return sw_draw_textured_rect_words(x, y, size, colour, texture, page);
  }
  gr_draw_textured_rect_words_table(x, y, size, colour, texture, page);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                  uint16_t page) {
  gr_notify_skip_field();
  // The end coordinates are passed as given and may lie below the start for a mirrored rectangle;
  // gr_rect_axis handles both directions.
  if (gr_observing_textures()) gr_observe_rect(u0, v0, u1, v1, clut_x, clut_y, page);
  g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
  gr_report_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  gr_notify_skip_field();
  g_b->draw_line(x0, y0, x1, y1, colour);
  // Either end may be the left or upper one, so the corners are sorted. Both ends are drawn
  // pixels, which suits the inclusive box.
  gr_report_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  gr_notify_skip_field();
  g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
  gr_report_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// Applies the skipped field itself instead of notifying the back-end. A value of -1 fills
// everything in one call; otherwise the rows go one by one.
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  int skip = gpu_raster_skipped_row();
  if (skip == -1) {
    g_b->fill_rect(x, y, w, h, colour);
  } else {
    for (int row = y; row < y + h; ++row) {
      // Rows wrap at the bottom of VRAM before the parity test. For y 510, h 4 and skip 0 the rows
      // are 510, 511, 0 and 1, of which 511 and 1 are filled.
      int r = row & 511;
      if ((r & 1) != skip) g_b->fill_rect(x, r, w, 1, colour);
    }
  }
  // The full rectangle is reported, skipped rows included, and it is not clipped to the drawing
  // area as primitives are.
  if (gpu_hd_textures_active()) gr_report_overwritten(x, y, w, h);
}

void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!gpu_hd_textures_active()) {
    g_b->copy_rect(sx, sy, dx, dy, w, h);
  } else if (g_b->hd_texture_note) {
    // The note takes the destination first and the source last, the reverse of copy_rect. The copy
    // must stay between notes 3 and 4, which mark its start and end.
    g_b->hd_texture_note(3, dx, dy, w, h, sx, sy);
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    g_b->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
  } else {
    // On Vulkan a read with an unused result precedes each observer call, once before the copy and
    // once after it.
    if (g_gr_backend == 2) (void)g_b->vram_read(0, 0);
    gpu_observer().hd_begin_copy(sx, sy, dx, dy, w, h);
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    if (g_gr_backend == 2) (void)g_b->vram_read(0, 0);
    gpu_observer().hd_end_copy();
  }
}

void gr_vram_write(int x, int y, uint16_t pixel) {
  g_b->vram_write(x, y, pixel);
  if (gpu_hd_textures_active()) gr_report_overwritten(x, y, 1, 1);
}

// Opens the upload on the back-end, then announces the rectangle before its pixels arrive.
// gr_vram_upload_commit is the matching end.
void gr_vram_upload_begin(int x, int y, int w, int h) {
  if (g_b->vram_upload_open) g_b->vram_upload_open(1);
  if (gpu_hd_textures_active()) {
    if (g_b->hd_texture_note)
      g_b->hd_texture_note(2, x, y, w, h, 0, 0);
    else
      gpu_observer().hd_begin_upload(x, y, w, h);
  }
}

static void gr_upload_pixels(int x, int y, int w, int h, const uint16_t* src) {
  // The pixels go in before the report, because the receiver is told of a finished transfer whose
  // data is already in VRAM.
  g_b->vram_transfer_in(x, y, w, h, src);
  if (gpu_hd_textures_active()) {
    if (g_b->hd_texture_note)
      g_b->hd_texture_note(1, x, y, w, h, 0, 0);
    else
      gpu_observer().hd_track_upload(x, y, w, h);
  }
}

// Reports a finished upload but leaves the back-end's open state alone, unlike the commit below.
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) { gr_upload_pixels(x, y, w, h, src); }

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* src) {
  gr_upload_pixels(x, y, w, h, src);
  // Closed last, so the transfer and its report still happen while the upload is open.
  if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

// Goes to the software renderer whichever back-end is selected.
void gr_source_texture_control(int kind, uint32_t value) { sw_source_texture_control(kind, value); }

int gr_draw_source_triangle(const int32_t x[3], const int32_t y[3], const uint32_t colour[3], int gouraud, int dither,
                            int row_skip, uint32_t skip_parity, const SourceTextureContext* texture, uint32_t* time) {
  *time = 0;
  // Only the software renderer at scale 1 draws these; otherwise 0 tells the caller that nothing
  // was drawn.
  if (g_gr_backend != 0 || gr_scale() != 1) return 0;
  return sw_draw_source_triangle(x, y, colour, gouraud, dither, row_skip, skip_parity, texture, time);
}

// Follows the same rule as the single triangle: refused with 0 and a time of 0 unless the software
// renderer runs at scale 1.
int gr_draw_source_block(const SourceBlock* block, uint32_t* time) {
  *time = 0;
  if (g_gr_backend != 0 || gr_scale() != 1) return 0;
  return sw_draw_source_block(block, time);
}
