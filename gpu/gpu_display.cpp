// Display side of the GPU: the GP1 port, the display information every presenter reads, the
// 24-bit movie display helpers, the pixel readers with the screen colour model, the vertical
// split-screen trace and the VBlank edge with its deferred present.
#include <algorithm>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "gpu/color_lut.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/source_gpu_runtime.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

// Offset extremes and sample count of the last frame that had samples; frames without any leave
// them as they were.
int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;

static unsigned s_screen_kind = 0;
static ColorLut* s_lut = nullptr;
// Tells a table not built yet from one that was found unnecessary, since s_lut is null in both
// cases.
static bool s_lut_built = false;

static GpuVblankCallback vblank_callback = nullptr;
// Number of presents owed. The VBlank edge and the arming call raise it to 1 at most, and the
// flush counts it down.
static int32_t s_present_pending = 0;
static int s_flushing_present = 0;

void gpu_display_reset() {
  GpuCore& s = g_gpu;
  s.split_recent_display_w = s.split_recent_display_h = 0;
  s.split_trace_this = {};
  s.split_trace_last = {};
  // 255 is the oldest age and stands for no split seen; gpu_last_frame_vertical_split_screen needs
  // both ages at 8 or less.
  s.split_recent_left_age = s.split_recent_right_age = 255;
  s.s_d24_upload_x1 = s.s_d24_present_hold = s.s_d24_present_skip = s.s_d24_prev_disp_h = 0;
  gr_display_mode_changed();
  s.s_d24_streaming = 0;
  memset(s.s_d24_rows, 0, sizeof s.s_d24_rows);
}

// ---- GP1 --------------------------------------------------------------------------------------

void gpu_write_gp1(uint32_t word) {
  GpuCore& s = g_gpu;
  // The two observers get the raw word before the command changes any register here.
  source_gpu_runtime_gp1(word);
  interrupts_raster_gp1(word);
  // Only six command bits count, so 0x40 acts as command 0x00.
  const uint32_t cmd = (word >> 24) & 0x3F;
  if (s.source_gpu_queue_enabled && cmd <= 1) gpu_queue_timing_reset();
  // A reset frees a transfer waiting for queue room or draw credit: due now, not at the old service.
  if (cmd <= 1) psx_next_service_cycle = 0;
  // The transfer has to be cut before the switch, because command 0x01 clears the state and the
  // remaining count that describe it.
  if (cmd <= 1 && s.gp0_state == 2) gp0_cut_cpu_to_vram();
  switch (cmd) {
    case 0x00:
      gpu_reset_state(0);
      if (source_gpu_runtime_active()) gr_source_texture_control(4, 0);
      return;
    case 0x01:
      s.gp0_state = s.gp0_words_collected = s.gp0_words_needed = s.vram_write_remaining = 0;
      s.gpu_draw_credit = 0;
      if (s.source_gpu_queue_enabled) {
        gpu_queue_timing_reset();
      } else {
        // Without the queue, DMA and drawing both resume from the present cycle, so no wait from
        // before the reset is left over.
        s.gpu_dma_resume_at = s.gpu_draw_cycle = psx_get_cycle_count();
      }
      return;
    case 0x02:
      s.irq1_flag = 0;
      return;
    case 0x03:
      s.display_disabled = word & 1;
      return;
    case 0x04:
      s.dma_direction = word & 3;
      return;
    case 0x05:
      // Ten bits of x and nine of y cover the 1024 by 512 halfwords of VRAM.
      s.display_area_x = word & 0x3FF;
      s.display_area_y = (word >> 10) & 0x1FF;
      gpu_timeline_note(2, (uint32_t)s.display_area_x, (uint32_t)s.display_area_y);
      ws_note_display_base(s.display_area_x);
      return;
    case 0x06:
      s.h_display_x1 = word & 0xFFF;
      s.h_display_x2 = (word >> 12) & 0xFFF;
      return;
    case 0x07: {
      const int32_t y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
      // A new picture height during 24-bit display makes the known upload edge stale. Going from
      // 224 lines to a range of 16 to 256 gives 240, so the edge is forgotten and a hold of 3
      // begins. An empty range starts the hold too, but line count 224 stays remembered.
      if (s.display_depth && s.s_d24_prev_disp_h != 0 && !(y1 < y2 && y2 - y1 == s.s_d24_prev_disp_h)) {
        s.s_d24_upload_x1 = 0;
        s.s_d24_present_hold = 3;
      }
      s.v_display_y1 = y1;
      s.v_display_y2 = y2;
      if (y1 < y2) s.s_d24_prev_disp_h = y2 - y1;
      return;
    }
    case 0x08: {
      s.hres1 = word & 3;
      s.vres = (word >> 2) & 1;
      s.video_mode = (word >> 3) & 1;
      psx_video_timing_set_pal(s.video_mode);
      const int32_t depth = (word >> 4) & 1;
      // Compared before the new depth is stored: what was learned about uploaded columns and rows
      // holds for one depth only, while a repeated mode write must not discard it.
      if (depth != s.display_depth) {
        s.s_d24_upload_x1 = 0;
        s.s_d24_streaming = 0;
        memset(s.s_d24_rows, 0, sizeof s.s_d24_rows);
      }
      s.display_depth = depth;
      s.vertical_interlace = (word >> 5) & 1;
      if (!s.vertical_interlace) s.interlace_field = 0;
      s.hres2 = (word >> 6) & 1;
      s.reverse_flag = (word >> 7) & 1;
      gr_display_mode_changed();
      return;
    }
    case 0x09:
      s.texture_disable_allowed = word & 1;
      return;
    default:
      break;
  }
  // Answers go to both the latch and the last-data word. The low four bits of the parameter choose
  // the register, and a choice without a case leaves both untouched.
  if (cmd >= 0x10 && cmd <= 0x1F) {
    uint32_t v;
    switch (word & 0xF) {
      // The answer replaces only the low bits and keeps the upper bits of the previous read data:
      // 20 bits are replaced here and for the draw area, 22 for the offset.
      case 2: v = (s.gpuread_data_last & 0xFFF00000u) | (s.texture_window_value & 0xFFFFF); break;
      case 3: v = (s.gpuread_data_last & 0xFFF00000u) | (uint32_t)(s.draw_area_top << 10 | s.draw_area_left); break;
      case 4: v = (s.gpuread_data_last & 0xFFF00000u) | (uint32_t)(s.draw_area_bottom << 10 | s.draw_area_right); break;
      case 5:
        // Each offset is cut to 11 bits in two's complement, so an x offset of -1 is reported as
        // 0x7FF.
        v = (s.gpuread_data_last & 0xFFC00000u) | ((uint32_t)s.draw_offset_x & 0x7FF) |
            (((uint32_t)s.draw_offset_y & 0x7FF) << 11);
        break;
      case 7: v = 2; break;
      case 8: v = 0; break;
      default: return;
    }
    s.gpuread_latch = s.gpuread_data_last = v;
  }
  // 0Ah-0Fh and 20h-3Fh do nothing on the console.
}

// ---- Display information ----------------------------------------------------------------------

void gpu_get_display_info(GpuDisplayInfo* info) {
  const GpuCore& s = g_gpu;
  GpuDisplayInfo d{};
  d.display_x = s.display_area_x;
  d.display_y = s.display_area_y;
  d.depth24 = s.display_depth;
  d.disabled = s.display_disabled;
  const int x1 = s.h_display_x1, x2 = s.h_display_x2;
  int divisor;
  if (s.hres2) {
    divisor = 7;
    d.width = 368;
  } else {
    // Video clocks per pixel for each horizontal mode, and the width reported when the horizontal
    // range is empty or reversed.
    static const int kDiv[4] = {10, 8, 5, 4}, kNominal[4] = {256, 320, 512, 640};
    divisor = kDiv[s.hres1 & 3];
    d.width = kNominal[s.hres1 & 3];
  }
  if (x1 < x2) {
    // Rounds to the nearest multiple of four, then caps at 640. A range of 608 to 3168 is 2560
    // clocks: at 8 per pixel that is 320, and at 7 per pixel it is 365, which becomes 364.
    d.width = std::min(((x2 - x1) / divisor + 2) & ~3, 640);
    if (d.width == 0) d.width = 4;
  }
  const bool pal = s.video_mode;
  // F and L bound the visible lines, R is their number and K is twice the centre line that the
  // offset is measured from. An NTSC range of 16 to 256 gives 240 rows and offset 0; a PAL range
  // of 20 to 308 gives 288 rows and offset 1.
  const int F = pal ? 20 : 16, L = pal ? 308 : 256, R = pal ? 288 : 240, K = pal ? 326 : 272;
  const int y1 = s.v_display_y1, y2 = s.v_display_y2;
  int rows, frame_rows, top = 0, skipped = 0, offset = 0;
  bool valid = false, non_empty = false;
  // An empty or reversed range falls back to a standard height. Because valid stays false, the
  // doubling, the placement and the offset below are all skipped.
  if (y2 <= y1) {
    rows = 240;
    frame_rows = s.vres ? 480 : 240;
  } else {
    valid = true;
    const int y1c = std::clamp(y1, F, L), y2c = std::clamp(y2, F, L);
    frame_rows = R;
    if (y1c >= y2c) {
      rows = 0;
    } else {
      non_empty = true;
      rows = y2c - y1c;
      top = y1c - F;
      // Lines requested above the visible area. With NTSC and y1 = 10, top is 0 and 6 lines are
      // skipped, which the 24-bit path uses to start reading further down in VRAM.
      skipped = y1 < F ? F - y1 : 0;
      offset = (y1c + y2c - K) / 2;
    }
  }
  // Kept from before the doubling, because the placement test below compares against R in
  // single-height lines.
  const int rows1 = rows, top1 = top;
  if (valid && s.vres) {
    rows *= 2;
    top *= 2;
    skipped *= 2;
    frame_rows = 2 * R;
    offset *= 2;
  }
  if (!s.display_depth) {
    d.height = d.screen_height = std::min(rows, 512);
    if (valid && non_empty && x1 < x2) {
      const int W = (2560 / divisor + 2) & ~3;
      // A frame placement is offered only when the picture fits and takes less than half the frame
      // in at least one direction. In a 320 by 240 frame, a full-height picture 156 wide qualifies
      // and one 160 wide does not.
      if (W && d.width && d.width <= W && rows1 <= R && (W > 2 * d.width || R > 2 * rows1)) {
        const int m = s.vres ? 2 : 1;
        d.frame_valid = 1;
        d.frame_width = W;
        // Clock 608 is the left edge of the frame. At 8 clocks per pixel, x1 = 1248 puts the
        // picture 80 pixels in; the limit keeps its right side inside the frame.
        d.frame_left = x1 > 608 ? std::min((x1 - 608) / divisor, W - d.width) : 0;
        d.frame_height = R * m;
        d.frame_top = std::min(top1, R - rows1) * m;
      }
    }
  } else {
    d.screen_height = frame_rows;
    d.screen_origin_y = std::min(top, frame_rows);
    // Cut so that origin plus height does not pass the bottom of the frame, which the staging code
    // relies on.
    d.height = d.screen_origin_y >= frame_rows ? 0 : std::min(rows, frame_rows - d.screen_origin_y);
    d.skip_rows = skipped;
    if (s.s_d24_crop && d.height) {
      d.screen_height = d.height;
      d.screen_origin_y = 0;
    }
  }
  d.screen_offset_y = valid && non_empty ? offset : 0;
  *info = d;
}

int gpu_video_standard_is_pal() { return g_gpu.video_mode; }
int gpu_display_is_interlaced() { return g_gpu.vertical_interlace; }
int gpu_display_is_depth24() { return g_gpu.display_depth; }

// Gives the parity of the rows to leave out when drawing to the displayed field is off in
// double-height interlace, or -1 when no row is to be skipped.
int gpu_raster_skipped_row() {
  const GpuCore& s = g_gpu;
  if (s.vertical_interlace && s.vres && !s.draw_to_display) return (s.lcf + s.display_area_y) & 1;
  return -1;
}

void gpu_observer_video_state(GpuObserverVideoState* out) {
  const GpuCore& s = g_gpu;
  // Bits 0 to 6 have the same layout as the parameter of GP1 command 0x08.
  out->mode_bits = s.hres1 | s.vres << 2 | s.video_mode << 3 | s.display_depth << 4 | s.vertical_interlace << 5 |
                   s.hres2 << 6;
  out->v_display_y1 = s.v_display_y1;
  out->v_display_y2 = s.v_display_y2;
  out->interlace_field = s.interlace_field;
  out->lcf = s.lcf;
}

void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2) {
  const GpuCore& s = g_gpu;
  if (x1) *x1 = s.h_display_x1;
  if (x2) *x2 = s.h_display_x2;
  if (y1) *y1 = s.v_display_y1;
  if (y2) *y2 = s.v_display_y2;
  if (hres1) *hres1 = s.hres1;
  if (hres2) *hres2 = s.hres2;
}

// ---- 24-bit display ---------------------------------------------------------------------------

void gpu_set_depth24_crop_to_picture(int on) { g_gpu.s_d24_crop = on != 0; }
int gpu_depth24_crop_to_picture() { return g_gpu.s_d24_crop; }
void gpu_depth24_upload_span_reset() { g_gpu.s_d24_upload_x1 = 0; }
// Only reads the flag; the countdown itself happens in gpu_vblank_tick.
int gpu_depth24_present_hold_tick() { return g_gpu.s_d24_present_skip; }

void gpu_depth24_on_savestate_loaded() {
  GpuCore& s = g_gpu;
  s.s_d24_present_hold = s.s_d24_present_skip = 0;
  memset(s.s_d24_rows, 0, sizeof s.s_d24_rows);
  s.s_d24_streaming = 0;
}

// Turns the upload's right edge, in halfwords, into a number of whole 3-byte pixels from x. With x
// = 0 and an edge of 480, the 960 bytes hold 320 pixels. The result is 0 when less than one pixel
// was uploaded to the right of x.
int gpu_depth24_rgb_limit(int x, int width) {
  const GpuCore& s = g_gpu;
  if (!s.display_depth || width == 0) return width;
  const int x0 = x & 0x3FF;
  if (s.s_d24_upload_x1 > x0) {
    const int span = 2 * (s.s_d24_upload_x1 - x0);
    if (span > 2) return std::min(span / 3, width);
  }
  return 0;
}

static const uint8_t* gpu_vram_row_bytes(const uint16_t* vram, int row) {
  return (const uint8_t*)(vram + (row & 511) * 1024);
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count) {
  GpuCore& s = g_gpu;
  if (count <= 0) return;
  if (mdec_recently_active(10)) {
    // Clears the row marks once, on entering the streaming state, so that marks from before the
    // movie do not let old VRAM contents through. Rows without a mark are shown black while the
    // decoder is active.
    if (!s.s_d24_streaming) memset(s.s_d24_rows, 0, sizeof s.s_d24_rows);
    s.s_d24_streaming = 1;
    if (!s.s_d24_rows[(info->display_y + row) & 511]) {
      std::fill(out, out + count, 0xFF000000u);
      return;
    }
  } else {
    s.s_d24_streaming = 0;
  }
  const int dx = info->display_x & 0x3FF, o = dx * 2;
  // Counts the pixels whose three bytes all fit in the 2048-byte row: 682 from column 0, 1 from
  // column 1022. Column 1023 needs its own case because -1 / 3 truncates to 0 and would yield one
  // pixel.
  const int n = dx == 0x3FF ? 0 : std::min(count, (2045 - o) / 3 + 1);
  const uint8_t* b = gpu_vram_row_bytes(g_gpu_vram, info->display_y + row);
  for (int i = 0; i < n; ++i)
    out[i] = 0xFF000000u | (uint32_t)b[o + 3 * i] << 16 | (uint32_t)b[o + 3 * i + 1] << 8 | b[o + 3 * i + 2];
  std::fill(out + n, out + count, 0xFF000000u);
}

// The output must hold frame_width times screen_height pixels. It is blackened first, so rows
// outside the picture become borders, and the result is the number of picture rows.
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int frame_width, int right_crop) {
  const GpuCore& s = g_gpu;
  if (!out || frame_width <= 0 || info->screen_height <= 0) return 0;
  std::fill(out, out + (size_t)frame_width * info->screen_height, 0xFF000000u);
  int rows = 0;
  if (info->screen_origin_y < info->screen_height) {
    rows = std::min(info->height, info->screen_height - info->screen_origin_y);
    for (int i = 0; i < rows; ++i)
      gpu_depth24_present_row(info, i + info->skip_rows, out + (size_t)(info->screen_origin_y + i) * frame_width,
                              frame_width);
  }
  // Blackens the right side from the crop edge, or from the end of the uploaded data if that comes
  // sooner. At width 320 with a crop of 8, the edge is 312; an upload edge of 450 from column 0
  // covers 900 bytes, or 300 pixels, and moves it to 300.
  if (std::max(right_crop, 7) < frame_width && (right_crop != 0 || s.s_d24_crop)) {
    int first = frame_width - right_crop;
    const int dx = info->display_x & 0x3FF;
    if (s.display_depth && s.s_d24_upload_x1 > dx) {
      const int span = (s.s_d24_upload_x1 - dx) * 2;
      const int uploaded = span / 3;
      if (uploaded != 0 && uploaded < frame_width && uploaded < first && span > 3) first = uploaded;
    }
    for (int i = 0; i < rows; ++i) {
      uint32_t* r = out + (size_t)(info->screen_origin_y + i) * frame_width;
      std::fill(r + first, r + frame_width, 0xFF000000u);
    }
  }
  return rows;
}

// ---- Pixel readers ----------------------------------------------------------------------------

static const ColorLut* gpu_screen_lut() {
  if (!s_lut_built) {
    // Set before the attempt, so a table that cannot be made is not tried again for each pixel. A
    // recognised PSX_SCREEN name takes precedence over the kind set by the program.
    s_lut_built = true;
    color_lut_destroy(s_lut);
    s_lut = nullptr;
    int kind = (int)s_screen_kind;
    int named;
    if (screen_kind_from_name(psx_env_get("PSX_SCREEN"), &named)) kind = named;
    if (kind != 0) {
      ColorLutParams p{kind, -1.0, 0};
      s_lut = color_lut_create(&p);
      // A table that changes nothing is dropped, which sends the readers to their plain 5-to-8-bit
      // expansion.
      if (s_lut && color_lut_is_passthrough(s_lut)) {
        color_lut_destroy(s_lut);
        s_lut = nullptr;
      }
    }
  }
  return s_lut;
}

void gpu_set_screen_kind(unsigned kind) {
  if (kind > 3) kind = 0;
  if (kind != s_screen_kind) {
    s_screen_kind = kind;
    // Only marks the table stale; the old one is destroyed and replaced at the next 15-bit pixel
    // read.
    s_lut_built = false;
  }
}

void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g,
                              uint8_t* b) {
  const int row = (info->display_y + y) & 0x1FF;
  if (info->depth24) {
    const int o = 3 * x + 2 * (info->display_x & 0x3FF);
    // A 24-bit pixel that passes the end of its row reads as black, whereas 15-bit columns wrap
    // around at 1024.
    if (o + 2 > 2047 || o < 0) {
      *r = *g = *b = 0;
      return;
    }
    const uint8_t* bytes = gpu_vram_row_bytes(vram, row);
    *r = bytes[o];
    *g = bytes[o + 1];
    *b = bytes[o + 2];
    return;
  }
  const uint16_t p = vram[row * 1024 + ((info->display_x + x) & 0x3FF)];
  if (const ColorLut* lut = gpu_screen_lut()) {
    color_lut_map555(lut, p, r, g, b);
    return;
  }
  // Repeating the top bits at the bottom stretches 0 to 31 over the full byte range: 16 becomes
  // 132 and 31 becomes 255.
  const uint32_t cr = p & 31, cg = (p >> 5) & 31, cb = (p >> 10) & 31;
  *r = (uint8_t)(cr << 3 | cr >> 2);
  *g = (uint8_t)(cg << 3 | cg >> 2);
  *b = (uint8_t)(cb << 3 | cb >> 2);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
  gpu_display_pixel_rgb_in(g_gpu_vram, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
  uint8_t r, g, b;
  gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
  return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

// The output must hold frame_width times frame_height pixels. A result of 0 means nothing was
// placed; when the arguments are refused, the buffer is left untouched.
int gpu_display_stage_placed(const GpuDisplayInfo* info, uint32_t* out) {
  if (!out || info->depth24 || !info->frame_valid || info->frame_width <= 0 || info->frame_height <= 0 ||
      info->frame_left < 0 || info->frame_top < 0 || info->frame_left >= info->frame_width ||
      info->frame_top >= info->frame_height)
    return 0;
  std::fill(out, out + (size_t)info->frame_width * info->frame_height, 0xFF000000u);
  const int rows = std::min(info->height, info->frame_height - info->frame_top);
  const int cols = std::min(info->width, info->frame_width - info->frame_left);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      out[(size_t)(info->frame_top + y) * info->frame_width + info->frame_left + x] = gpu_display_pixel_argb(info, x, y);
  return rows > 0 ? rows : 0;
}

// ---- Vertical split ---------------------------------------------------------------------------

// The widescreen engine's guest viewport word is not configured in this build, so a recent split
// on both halves is the whole answer.
int gpu_last_frame_vertical_split_screen() {
  const GpuCore& s = g_gpu;
  // A half not seen again still counts for eight ticks and drops out on the ninth.
  return s.split_recent_left_age <= 8 && s.split_recent_right_age <= 8;
}

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
  if (active) *active = gpu_last_frame_vertical_split_screen();
  if (left_age) *left_age = g_gpu.split_recent_left_age;
  if (right_age) *right_age = g_gpu.split_recent_right_age;
}

// ---- VBlank -----------------------------------------------------------------------------------

static void gpu_age(uint8_t* age) {
  // Stops at 255, since wrapping to 0 would look like a split seen just now.
  if (*age != 255) ++*age;
}

void gpu_set_vblank_callback(GpuVblankCallback callback) { vblank_callback = callback; }

void gpu_vblank_tick() {
  GpuCore& s = g_gpu;
  s.lcf ^= 1;
  gpu_timeline_note(1, (uint32_t)s.lcf, 0);
  if (s.vertical_interlace) s.interlace_field = (~s.lcf) & 1;
  // The flag is taken before the countdown, so a hold of 3 gives exactly three ticks with the flag
  // set.
  s.s_d24_present_skip = s.s_d24_present_hold > 0;
  if (s.s_d24_present_hold > 0) --s.s_d24_present_hold;
  if (g_doff_cnt_this != 0) {
    g_doff_cnt_last = g_doff_cnt_this;
    g_doff_min_last = g_doff_min_this;
    g_doff_max_last = g_doff_max_this;
  }
  // Opposite extremes, so that the next frame's first sample can replace both.
  g_doff_min_this = 0x7FFFFFFF;
  g_doff_max_this = -0x7FFFFFFF;
  g_doff_cnt_this = 0;
  const GpuSplitTrace t = s.split_trace_this;
  s.split_trace_last = t;
  // Ages measured at another display size say nothing about this one, so both start over; the
  // halves seen in this frame are then set to 0 as usual.
  if (t.display_w != 0 && (t.display_w != s.split_recent_display_w || t.display_h != s.split_recent_display_h)) {
    s.split_recent_left_age = s.split_recent_right_age = 255;
    s.split_recent_display_w = t.display_w;
    s.split_recent_display_h = t.display_h;
    if (t.left) s.split_recent_left_age = 0;
  } else if (t.left) {
    s.split_recent_left_age = 0;
  } else {
    gpu_age(&s.split_recent_left_age);
  }
  if (t.right)
    s.split_recent_right_age = 0;
  else
    gpu_age(&s.split_recent_right_age);
  s.split_trace_this = {};
  s.gpustat_poll_count = 0;
  guest_hooks().on_vblank();
  psx_irq_raise(0, 0);
  if (vblank_callback) {
    // Without netplay the callback presents right here, after the interrupt is raised. Under
    // netplay the present is only noted, and gpu_vblank_flush_present carries it out later.
    if (!machine_session().netplay_active())
      vblank_callback();
    else if (s_present_pending <= 0)
      s_present_pending = 1;
  }
}

int gpu_vblank_arm_deferred_present() {
  // The earlier count is returned so the caller can tell whether a present was already owed.
  const int32_t prev = s_present_pending;
  if (s_present_pending <= 0) s_present_pending = 1;
  return prev;
}

int gpu_vblank_present_pending() { return s_present_pending > 0; }

// Deferred presents exist only under netplay, which this build does not link, so the netplay-only
// withholding rules never apply here.
void gpu_vblank_flush_present() {
  // Refuses to run inside itself, since a callback may reach this function again, and waits while
  // the guest is handling an exception; the owed presents stay counted.
  if (s_flushing_present || s_present_pending <= 0 || psx_get_in_exception()) return;
  s_flushing_present = 1;
  for (;;) {
    // Read again on each turn because a callback may replace or remove itself. With none set, the
    // owed presents are dropped.
    GpuVblankCallback cb = vblank_callback;
    if (!cb) {
      s_present_pending = 0;
      break;
    }
    if (s_present_pending <= 0) break;
    // Counted down before the call, so a present armed by the callback itself is kept for the next
    // turn.
    --s_present_pending;
    cb();
  }
  s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present() {
  s_present_pending = 0;
  s_flushing_present = 0;
}

// Unlike the full clear, this keeps the owed presents. If a callback leaves the flush without
// returning, the guard stays set and blocks later flushes until it is released.
void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }
