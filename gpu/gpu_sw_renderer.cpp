// Software back-end: module state, the state setters of the back-end table, the high-resolution
// surface, fill and copy (outside the pixel pipeline), single-pixel access, uploads, downloads and
// display images. Primitives live in gpu_sw_raster.cpp.
#include "gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_internal.h"

// Keeps the drawing state shared with the primitives and two images of video memory: a 1024 by 512
// array of 16-bit pixels supplied by the caller, and an optional enlarged one allocated here.
// Setters store their values in the globals below, some already turned into masks. Fills, copies
// and uploads change the native image, mark it dirty, and repeat the work on the enlarged image
// when there is one. They also advance a write serial and announce the region through
// sw_vram_written. The table at the end hands these functions to the caller; until a buffer is
// set, fills, copies and transfers return without touching pixels.
uint16_t* g_vram = nullptr;
uint32_t g_write_serial = 0;
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 0, g_clip_y2 = 0;
int g_semi_trans_enabled = 0, g_semi_trans_mode = 0, g_mask_set_bit = 0, g_mask_check_bit = 0;
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
SwWindow g_sw_window = {~0, 0, ~0, 0};
SwMaskLanes g_sw_mask_lanes = {};
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
// The requested filter is kept apart from the effective one, so that switching faithful authority
// on and off again brings back the user's choice.
int g_raw_texture = 0, g_texture_filter_req = 0, g_texture_filter = 0, g_faithful_authority = 0;
int g_precise_valid = 0;
int32_t g_precise_x16[3], g_precise_y16[3];
int g_perspective_valid = 0;
float g_perspective_q[3];
uint32_t g_perspective_triangles = 0;
int g_uv_lim[4] = {0, 0, 255, 255};
int g_scale = 1;
// Null while the scale is 1 or the allocation failed, so the code tests this pointer before it
// touches the enlarged image.
uint16_t* g_hr = nullptr;
int g_hr_w = 1024, g_hr_h = 512;

// Stores the pointer without copying the buffer, so the caller must keep it alive while drawing
// goes on. The scale and the high-resolution surface are left as they were.
void sw_renderer_init(uint16_t* vram) {
  sw_vram_written_unknown();
  ++g_write_serial;
  g_vram = vram;
  g_clip_x1 = 0;
  g_clip_y1 = 0;
  g_clip_x2 = 1023;
  g_clip_y2 = 511;
  g_semi_trans_enabled = g_semi_trans_mode = 0;
  // Goes through the setters rather than the globals, so that the derived lanes and window masks
  // are reset together with the raw values.
  sw_set_mask_bits(0, 0);
  sw_set_texture_window(0);
  g_mod_r = g_mod_g = g_mod_b = 16;
  g_raw_texture = 0;
  g_texture_filter = g_texture_filter_req = 0;
}

// Swaps the buffer and keeps clip, mask, window and modulation state, unlike sw_renderer_init. The
// new buffer may differ anywhere, hence the report of an unknown write.
void sw_renderer_rebind_vram(uint16_t* vram) {
  sw_vram_written_unknown();
  ++g_write_serial;
  g_vram = vram;
}

// Replaces the surface on each call, even for an unchanged scale. Requests are limited to 1 to 4:
// 0 gives 1, and 7 gives 4, which is a 4096 by 2048 surface.
void sw_renderer_set_scale(int scale) {
  ++g_write_serial;
  free(g_hr);
  g_hr = nullptr;
  sw_wide_drop_all();
  const int s = scale <= 0 ? 1 : std::min(scale, 4);
  g_scale = s;
  g_hr_w = 1024;
  g_hr_h = 512;
  if (scale > 1) {
    // The surface starts as zeros; the native image is not enlarged into it here.
    g_hr = (uint16_t*)calloc((size_t)1024 * s * 512 * s, sizeof(uint16_t));
    if (g_hr) {
      g_hr_w = 1024 * s;
      g_hr_h = 512 * s;
    } else {
      // Without memory the renderer falls back to native size, so that g_scale stays in step with
      // the 1024 by 512 dimensions set above.
      g_scale = 1;
    }
  }
}

int sw_renderer_scale() { return g_scale; }

void sw_set_texture_filter(int on) {
  g_texture_filter_req = on != 0;
  g_texture_filter = g_texture_filter_req && !g_faithful_authority;
}
int sw_texture_filter() { return g_texture_filter; }

void sw_set_faithful_authority(int on) {
  g_faithful_authority = on != 0;
  if (g_faithful_authority) {
    // Turning authority on also drops the records of a triangle already set up. Turning it off
    // restores the filter alone; the records become valid again through their own setters.
    g_precise_valid = 0;
    g_perspective_valid = 0;
    g_texture_filter = 0;
  } else {
    g_texture_filter = g_texture_filter_req;
  }
}
int sw_faithful_authority() { return g_faithful_authority; }
uint32_t sw_perspective_triangle_count() { return g_perspective_triangles; }

void sw_set_semi_transparency(int enabled, int mode) { sw_semi_transparency_in_line(enabled, mode); }
// Keeps each flag twice: as an integer for per-pixel code such as sw_copy_rect, and as bit 15
// repeated in eight 16-bit lanes for SSE2 code. Both forms must change together.
void sw_set_mask_bits(int set_mask, int check_mask) {
  g_mask_set_bit = set_mask;
  g_mask_check_bit = check_mask;
  g_sw_mask_lanes.set = _mm_set1_epi16(set_mask ? (short)0x8000 : 0);
  g_sw_mask_lanes.check = _mm_set1_epi16(check_mask ? (short)0x8000 : 0);
}
// Unpacks four 5-bit fields, in units of 8 texels. The and-mask clears the coordinate bits the
// window replaces, and the or-mask supplies their new values. With v = 0x403 the x mask is 3 and
// the x offset 1, so and_u is ~24 and or_u is 8: u = 30 becomes 6, then 14. With v = 0 coordinates
// pass unchanged.
void sw_set_texture_window(uint32_t v) {
  g_tw_mask_x = v & 31;
  g_tw_mask_y = (v >> 5) & 31;
  g_tw_off_x = (v >> 10) & 31;
  g_tw_off_y = (v >> 15) & 31;
  // The offset is cut down to the mask bits, so the or-mask cannot set a bit that the and-mask
  // left in place.
  g_sw_window.and_u = ~(g_tw_mask_x * 8), g_sw_window.or_u = (g_tw_off_x & g_tw_mask_x) * 8;
  g_sw_window.and_v = ~(g_tw_mask_y * 8), g_sw_window.or_v = (g_tw_off_y & g_tw_mask_y) * 8;
}
void sw_set_color_modulation(int r, int g, int b, int raw) { sw_color_modulation_in_line(r, g, b, raw); }
// Whether both records are as sw_clear_triangle_extras leaves them: most triangles clear records
// already clear, and skip the stores.
static bool s_extras_clear = false;

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                    int32_t y2) {
  // The arrays are written even when valid is 0, so the next clear has to store zeros again.
  s_extras_clear = false;
  g_precise_x16[0] = x0, g_precise_x16[1] = x1, g_precise_x16[2] = x2;
  g_precise_y16[0] = y0, g_precise_y16[1] = y1, g_precise_y16[2] = y2;
  g_precise_valid = valid != 0 && !g_faithful_authority;
}
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  s_extras_clear = false;
  g_perspective_q[0] = q0, g_perspective_q[1] = q1, g_perspective_q[2] = q2;
  // All three values must be above zero; a NaN fails the comparison too and leaves the record
  // invalid.
  if (valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
    // Counts well-formed triangles even while faithful authority keeps them from being used.
    ++g_perspective_triangles;
    g_perspective_valid = !g_faithful_authority;
  } else {
    g_perspective_valid = 0;
  }
}

void sw_clear_triangle_extras() {
  g_perspective_valid = 0;
  g_precise_valid = 0;
  // The valid flags are cleared before this test; just the array stores are skipped. Code that
  // writes those arrays must therefore reset s_extras_clear, as both setters do.
  if (s_extras_clear) return;
  for (int i = 0; i < 3; ++i) g_perspective_q[i] = 0.0f, g_precise_x16[i] = 0, g_precise_y16[i] = 0;
  s_extras_clear = true;
}

// Here, beside both setters, so that they are in line and the draw is a tail call.
void sw_draw_shaded_textured_plain(const GpuTexturedTriangle* t, int semi, int mode) {
  // State goes first, then the clear, so that records left by an earlier triangle are not valid
  // for this one.
  sw_set_semi_transparency(semi, mode);
  sw_clear_triangle_extras();
  sw_draw_shaded_textured(t);
}

// ---- Fill and copy ----------------------------------------------------------------------------

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  // Writes the colour as given, without consulting the mask bits. An empty rectangle leaves the
  // pixels alone but still advances the serial.
  ++g_write_serial;
  const int x0 = x & 1023, y0 = y & 511;
  if (!g_vram || w <= 0 || h <= 0) return;
  sw_vram_written(x0, y0, w, h);
  // The first row is filled and the others copied from it: a copy moves a row in wide stores, where a
  // 16-bit fill loop costs a few instructions per pixel. Columns past 1023 wrap to 0 and rows past 511
  // to 0; a wider or taller rectangle covers the same pixels again with the same colour.
  const int cw = std::min(w, 1024), ch = std::min(h, 512);
  // Splits the row at the right edge: x0 = 1000 with w = 100 puts 24 pixels at column 1000 and 76
  // at column 0. Without a wrap n2 is 0 and the second fill does nothing.
  const int n1 = std::min(cw, 1024 - x0), n2 = cw - n1;
  uint16_t* const first = g_vram + y0 * 1024;
  std::fill_n(first + x0, n1, colour);
  std::fill_n(first, n2, colour);
  // Since ch is at most 512, the wrapped row does not come round to the first one, which memcpy
  // needs because its ranges must not overlap.
  for (int r = y0 + 1; r < y0 + ch; ++r) {
    uint16_t* row = g_vram + (r & 511) * 1024;
    std::memcpy(row + x0, first + x0, size_t(n1) * 2);
    std::memcpy(row, first, size_t(n2) * 2);
  }
  gpu_vram_dirty_mark_rect(x0, y0, w, h);
  if (!g_hr) return;
  ++g_write_serial;
  // The same on the high-resolution surface, whose rows and columns wrap at its own size.
  const int s = g_scale, hx = s * x0, hy = s * y0;
  const int hw = std::min(s * cw, g_hr_w), hh = std::min(s * ch, g_hr_h);
  const int m1 = std::min(hw, g_hr_w - hx), m2 = hw - m1;
  uint16_t* const top = g_hr + (size_t)hy * g_hr_w;
  std::fill_n(top + hx, m1, colour);
  std::fill_n(top, m2, colour);
  for (int r = hy + 1; r < hy + hh; ++r) {
    uint16_t* row = g_hr + (size_t)(r % g_hr_h) * g_hr_w;
    std::memcpy(row + hx, top + hx, size_t(m1) * 2);
    std::memcpy(row, top, size_t(m2) * 2);
  }
}

// Copies row by row from the top, wrapping both rectangles at the edges. Each source row is
// buffered whole, so a sideways overlap within a row reads the old pixels; between rows, a later
// read sees what earlier rows wrote.
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  ++g_write_serial;
  if (!g_vram) return;
  // The limit matches the size of line and means each destination column is visited at most once
  // per row.
  w = std::clamp(w, 0, 1024);
  sw_vram_written(dx, dy, w, h);
  const int s = g_scale;
  // Holds one row of enlarged pixels, s * s entries for each native pixel, so that detail finer
  // than a native pixel survives the copy. At s = 2, pixel 3, sub-row 1, sub-column 0 sits at 12 +
  // 2 + 0 = 14.
  uint16_t* block = g_hr ? (uint16_t*)malloc(sizeof(uint16_t) * (size_t)s * s * (w ? w : 1)) : nullptr;
  uint16_t line[1024];
  const uint16_t set = g_mask_set_bit ? 0x8000 : 0;
  for (int r = 0; r < h; ++r) {
    const int srow = (sy + r) & 511, drow = (dy + r) & 511;
    const uint16_t* src = g_vram + srow * 1024;
    uint16_t* dst = g_vram + drow * 1024;
    for (int i = 0; i < w; ++i) line[i] = src[(sx + i) & 1023];
    if (block)
      for (int i = 0; i < w; ++i) {
        const int col = s * ((sx + i) & 1023);
        for (int k = 0; k < s; ++k)
          for (int l = 0; l < s; ++l)
            block[(size_t)i * s * s + k * s + l] = g_hr[(size_t)((s * srow + k) % g_hr_h) * g_hr_w + (col + l) % g_hr_w];
      }
    for (int i = 0; i < w; ++i) {
      uint16_t& d = dst[(dx + i) & 1023];
      // The test reads the native destination before it is overwritten, and its result covers the
      // whole s by s block, so both images keep the same protected pixels.
      if (g_mask_check_bit && (d & 0x8000)) continue;
      d = line[i] | set;
      if (!block) continue;
      const int col = s * ((dx + i) & 1023);
      for (int k = 0; k < s; ++k)
        for (int l = 0; l < s; ++l)
          g_hr[(size_t)((s * drow + k) % g_hr_h) * g_hr_w + (col + l) % g_hr_w] =
              block[(size_t)i * s * s + k * s + l] | set;
    }
    gpu_vram_dirty_mark_row(drow);
  }
  free(block);
}

// ---- VRAM access ------------------------------------------------------------------------------

static void sw_hr_block(int x, int y, uint16_t pixel) {
  // Repeats one native pixel over its s by s block. The caller must have checked that g_hr exists.
  const int s = g_scale;
  for (int k = 0; k < s; ++k) {
    uint16_t* row = g_hr + (size_t)((s * y + k) % g_hr_h) * g_hr_w;
    for (int l = 0; l < s; ++l) row[(s * x + l) % g_hr_w] = pixel;
  }
}

void sw_vram_write(int x, int y, uint16_t pixel) {
  ++g_write_serial;
  if (!g_vram) return;
  sw_vram_written(x, y, 1, 1);
  // Masking wraps negative coordinates as well: x = -1 lands in column 1023. The mask bits are not
  // applied.
  g_vram[(y & 511) * 1024 + (x & 1023)] = pixel;
  gpu_vram_dirty_mark_row((unsigned)(y & 511));
  if (g_hr) sw_hr_block(x & 1023, y & 511, pixel);
}

uint16_t sw_vram_read(int x, int y) { return g_vram ? g_vram[(y & 511) * 1024 + (x & 1023)] : 0; }

// Expects src packed with w pixels per row and stores it without mask handling. It has three
// paths: the whole image, a rectangle that fits with no enlarged surface, and a pixel loop for the
// rest.
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!src || !g_vram || w <= 0 || h <= 0) return;
  sw_vram_written(x, y, w, h);
  ++g_write_serial;
  const int x0 = x & 1023, y0 = y & 511;
  if (x0 == 0 && y0 == 0 && w == 1024 && h == 512) {
    memcpy(g_vram, src, 1024 * 512 * 2);
    gpu_vram_dirty_mark_all();
    if (!g_hr || g_scale <= 1) return;
    ++g_write_serial;
    const int s = g_scale;
    for (int r = 0; r < 512; ++r) {
      // Builds one enlarged row, then copies it s - 1 times. At s = 2, native pixel (5, 3) fills
      // columns 10 and 11 of rows 6 and 7.
      uint16_t* first = g_hr + (size_t)s * r * g_hr_w;
      for (int c = 0; c < 1024; ++c)
        for (int l = 0; l < s; ++l) first[s * c + l] = g_vram[r * 1024 + c];
      for (int k = 1; k < s; ++k) memcpy(first + (size_t)k * g_hr_w, first, sizeof(uint16_t) * g_hr_w);
    }
  } else if (!g_hr && x0 + w <= 1024 && y0 + h <= 512) {
    for (int i = 0; i < h; ++i) memcpy(g_vram + (y0 + i) * 1024 + x0, src + (size_t)i * w, (size_t)w * 2);
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
  } else {
    for (int i = 0; i < h; ++i) {
      const int row = (y + i) & 511;
      for (int j = 0; j < w; ++j) {
        const int col = (x + j) & 1023;
        const uint16_t p = src[(size_t)i * w + j];
        g_vram[row * 1024 + col] = p;
        if (g_hr) sw_hr_block(col, row, p);
      }
      gpu_vram_dirty_mark_row((unsigned)row);
    }
  }
}

// Reads the native image at any scale, so the result has w by h pixels, packed without gaps
// between rows.
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (!dst || !g_vram || w <= 0 || h <= 0) return;
  const int x0 = x & 1023, y0 = y & 511;
  if (x0 == 0 && y0 == 0 && w == 1024 && h == 512) {
    memcpy(dst, g_vram, 1024 * 512 * 2);
  } else if (x0 + w <= 1024 && y0 + h <= 512) {
    for (int i = 0; i < h; ++i) memcpy(dst + (size_t)i * w, g_vram + (y0 + i) * 1024 + x0, (size_t)w * 2);
  } else {
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) dst[(size_t)i * w + j] = g_vram[((y + i) & 511) * 1024 + ((x + j) & 1023)];
  }
}

// ---- Display images ---------------------------------------------------------------------------

int sw_render_display(uint32_t* argb, int stride, int x, int y, int w, int h) {
  if (h <= 0 || !argb || !g_vram) return 0;
  for (int r = 0; r < h; ++r) {
    const uint16_t* src = g_vram + ((y + r) & 511) * 1024;
    // The stride counts bytes, not pixels, hence the cast before the offset is added.
    uint32_t* out = (uint32_t*)((uint8_t*)argb + (intptr_t)r * stride);
    for (int j = 0; j < w; ++j) out[j] = sw_expand(src[(x + j) & 1023]);
  }
  // Returns the number of pixels written, for example 320 * 240 = 76800, or 0 when nothing was
  // drawn.
  return w > 0 ? w * h : 0;
}

// The output grows with the scale: a 320 by 240 request at scale 2 writes 640 by 480 pixels, so
// argb and stride must allow for that. Without an enlarged surface it gives the native image, and
// the return value tells the caller which size it got.
int sw_render_display_hires(uint32_t* argb, int stride, int x, int y, int w, int h) {
  if (!g_hr || g_scale <= 1) return sw_render_display(argb, stride, x, y, w, h);
  const int s = g_scale;
  if (s * h <= 0 || !argb) return 0;
  for (int r = 0; r < s * h; ++r) {
    // Wraps by remainder rather than by a bit mask, because at scale 3 the width of 3072 is not a
    // power of two.
    const uint16_t* src = g_hr + (size_t)((s * y + r) % g_hr_h) * g_hr_w;
    uint32_t* out = (uint32_t*)((uint8_t*)argb + (intptr_t)r * stride);
    for (int j = 0; j < s * w; ++j) out[j] = sw_expand(src[(s * x + j) % g_hr_w]);
  }
  return w > 0 ? (s * w) * (s * h) : 0;
}

// ---- Drawing area -----------------------------------------------------------------------------

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
  // The limits are inclusive, so 1023 and 511 are the last column and row. Each is clamped on its
  // own; their order is not checked.
  g_clip_x1 = std::clamp(x1, 0, 1023);
  g_clip_y1 = std::clamp(y1, 0, 511);
  g_clip_x2 = std::clamp(x2, 0, 1023);
  g_clip_y2 = std::clamp(y2, 0, 511);
  sw_clut_pages_area_changed();
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  *x1 = g_clip_x1;
  *y1 = g_clip_y1;
  *x2 = g_clip_x2;
  *y2 = g_clip_y2;
}

// Vertices arrive with the offset applied.
void sw_set_draw_offset(int, int) {}

// An upload writes VRAM word by word from the GPU before it reaches this back-end; a state load
// rewrites it whole.
static void sw_vram_upload_open(int) {
  // The argument gives no rectangle, so the whole of memory is reported as possibly changed.
  sw_vram_written_unknown();
}


// Entries are matched by position, so their order must follow the fields of GpuBackend, and a null
// must stay in place for a hook this back-end lacks. The extern is needed because a const object
// at namespace scope is otherwise local to its source file.
extern const GpuBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // set_dither: this rasterizer never dithers
    nullptr,  // set_skip_field: rows are skipped per target from the display state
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
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    sw_vram_upload_open,
    sw_wide_feedback_rect,
    nullptr,  // display_mode_changed
    nullptr,  // sync_cpu: it draws into the GPU core's VRAM
    nullptr,  // frame_generation
    nullptr,  // fg_source
    nullptr,  // texture_banks_supported
    nullptr,  // select_texture_bank
    nullptr,  // projective_supported
    nullptr,  // draw_projected_triangle
};
