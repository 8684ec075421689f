// GP0 command decoding: the word-count table, the environment commands, the VRAM transfer
// commands and the primitive executors (with the widescreen engine off they reduce to decode,
// size limit, offset, coarse cull and one dispatcher call per triangle or rectangle).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_observer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = -0x7FFFFFFF, g_doff_cnt_this = 0;
static uint16_t s_vram_write_pixels[1024 * 512];

static int32_t sext11(uint32_t v) { return (int32_t)(v << 21) >> 21; }

static constexpr int gp0_word_count_of(uint32_t op) {
  if (op == 0x02) return 3;
  if (op < 0x20) return 1;
  if (op < 0x40) {
    constexpr int8_t kPoly[8] = {4, 7, 5, 9, 6, 9, 8, 12};
    return kPoly[(op >> 2) & 7];
  }
  if (op < 0x60) {
    if (op & 0x08) return -1;
    return op < 0x50 ? 3 : 4;
  }
  if (op < 0x80) {
    const bool textured = op & 0x04;
    if (op < 0x68) return textured ? 4 : 3;
    return textured ? 3 : 2;
  }
  if (op < 0xA0) return 4;
  if (op < 0xE0) return 3;
  if (op >= 0xF0 && op <= 0xFE) return 0;
  return 1;
}

static constexpr std::array<int8_t, 256> gp0_word_counts() {
  std::array<int8_t, 256> t{};
  for (uint32_t op = 0; op < 256; ++op) t[op] = (int8_t)gp0_word_count_of(op);
  return t;
}

// A table: the port looks every command's length up.
extern const std::array<int8_t, 256> g_gp0_word_counts = gp0_word_counts();

int gp0_command_word_count(uint32_t opcode) { return g_gp0_word_counts[opcode & 0xFF]; }

[[noreturn]] static void gp0_unimplemented(uint32_t op) {
  psx_fatal_haltf("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, g_gpu.gp0_cmd_buf[0]);
}

// ---- Vertical-split trace ---------------------------------------------------------------------

static void split_trace_note_draw_area() {
  const GpuCore& s = g_gpu;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.depth24 || d.disabled || d.width <= 255 || (d.width & 1) || d.height < 128) return;
  if (d.display_x + d.width > 1024 || d.display_y + d.height > 512) return;
  if (s.draw_area_left >= s.draw_area_right || s.draw_area_top >= s.draw_area_bottom) return;
  GpuSplitTrace& t = g_gpu.split_trace_this;
  if (t.display_w != 0 && (t.display_w != d.width || t.display_h != d.height)) t.left = t.right = 0;
  t.display_w = (int16_t)d.width;
  t.display_h = (int16_t)d.height;
  const int w = d.width, x = d.display_x, m = x + w / 2, tol = w >= 288 ? w / 32 : 8;
  const int l = s.draw_area_left, r = s.draw_area_right;
  if (l <= x + tol && r >= m - tol - 1 && r <= m + tol - 1) t.left = 1;
  if (m - tol <= l && l <= m + tol && r >= x + w - tol - 1) t.right = 1;
}

// ---- Environment commands ---------------------------------------------------------------------

static void gp0_environment(uint32_t op, uint32_t w) {
  GpuCore& s = g_gpu;
  switch (op) {
    case 0xE1:
      s.texpage_x = w & 0xF;
      s.texpage_y = (w >> 4) & 1;
      s.semi_transparency = (w >> 5) & 3;
      s.texpage_colors = (w >> 7) & 3;
      s.dither_enabled = (w >> 9) & 1;
      gr_set_dither(s.dither_enabled);
      s.draw_to_display = (w >> 10) & 1;
      s.texture_disable = s.texture_disable_allowed ? (w >> 11) & 1 : 0;
      s.rect_flip = (w >> 12) & 3;
      break;
    case 0xE2:
      s.texture_window_value = w & 0xFFFFF;
      gr_set_texture_window(s.texture_window_value);
      break;
    case 0xE3:
    case 0xE4:
      if (op == 0xE3) {
        s.draw_area_left = w & 0x3FF;
        s.draw_area_top = (w >> 10) & 0x3FF;
      } else {
        s.draw_area_right = w & 0x3FF;
        s.draw_area_bottom = (w >> 10) & 0x3FF;
      }
      split_trace_note_draw_area();
      gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
      if (ws_mode != 0) ws_nw_sync_target();  // the wide target follows the drawing area
      if (op == 0xE3) gpu_timeline_note(3, (uint32_t)s.draw_area_left, (uint32_t)s.draw_area_top);
      break;
    case 0xE5:
      s.draw_offset_x = sext11(w);
      s.draw_offset_y = sext11(w >> 11);
      g_doff_min_this = std::min(g_doff_min_this, s.draw_offset_y);
      g_doff_max_this = std::max(g_doff_max_this, s.draw_offset_y);
      ++g_doff_cnt_this;
      gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
      break;
    case 0xE6:
      s.set_mask_bit = w & 1;
      s.check_mask_bit = (w >> 1) & 1;
      gr_set_mask_bits(s.set_mask_bit, s.check_mask_bit);
      break;
  }
}

// ---- VRAM transfers ---------------------------------------------------------------------------

static void gp0_fill(const uint32_t* w) {
  const int x = w[1] & 0x3F0, y = (w[1] >> 16) & 0x1FF;
  const int fw = ((w[2] & 0x3FF) + 15) & ~15, fh = (w[2] >> 16) & 0x1FF;
  gr_fill_rect(x, y, fw, fh, gpu_color15(w[0]));
  gpu_timeline_note(9, w[1] & 0x01FF03F0u, (w[2] & 0x01FF0000u) | (uint32_t)fw);
  if (ws_mode == 2) ws_fill_wide_clear(x, y, fh, gpu_color15(w[0]));
}

static void depth24_note_copy(int src_y, int dst_y, int h) {
  GpuCore& s = g_gpu;
  if (!(s.display_depth & 1)) return;
  if (!mdec_recently_active(10)) {
    s.s_d24_streaming = 0;
    return;
  }
  if (!s.s_d24_streaming) std::fill(std::begin(s.s_d24_rows), std::end(s.s_d24_rows), 0);
  s.s_d24_streaming = 1;
  uint8_t src[512];
  std::copy(std::begin(s.s_d24_rows), std::end(s.s_d24_rows), src);
  for (int i = 0; i < std::min(h, 512); ++i)
    if (src[(src_y + i) & 511]) s.s_d24_rows[(dst_y + i) & 511] = 1;
}

static void gp0_copy(const uint32_t* w) {
  const int sx = w[1] & 0x3FF, sy = (w[1] >> 16) & 0x1FF, dx = w[2] & 0x3FF, dy = (w[2] >> 16) & 0x1FF;
  int cw = w[3] & 0x3FF, ch = (w[3] >> 16) & 0x1FF;
  if (cw == 0) cw = 1024;
  if (ch == 0) ch = 512;
  gr_copy_rect(sx, sy, dx, dy, cw, ch);
  depth24_note_copy(sy, dy, ch);
}

static void gp0_cpu_to_vram_setup(const uint32_t* w) {
  GpuCore& s = g_gpu;
  s.vram_write_x = w[1] & 0x3FF;
  s.vram_write_y = (w[1] >> 16) & 0x1FF;
  s.vram_write_w = w[2] & 0x3FF;
  s.vram_write_h = (w[2] >> 16) & 0x1FF;
  if (s.vram_write_w == 0) s.vram_write_w = 1024;
  if (s.vram_write_h == 0) s.vram_write_h = 512;
  gr_vram_upload_begin(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
  s.vram_write_col = s.vram_write_row = 0;
  s.vram_write_remaining = ((int32_t)s.vram_write_w * s.vram_write_h + 1) / 2;
  s.gp0_state = 2;
  gpu_history_upload_begin(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
}

// The pixels of VRAM rectangle x, y, w, h (wrapping) in s_vram_write_pixels, rows packed.
static const uint16_t* gp0_gather_vram(int x, int y, int w, int h) {
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      s_vram_write_pixels[row * w + col] = g_gpu_vram[((y + row) & 511) * 1024 + ((x + col) & 1023)];
  return s_vram_write_pixels;
}

void gp0_commit_cpu_to_vram() {
  GpuCore& s = g_gpu;
  const int x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
  gr_vram_upload_commit(x, y, w, h, gp0_gather_vram(x, y, w, h));
  if (s.display_depth & 1) {
    if (mdec_recently_active(10)) {
      if (!s.s_d24_streaming) std::fill(std::begin(s.s_d24_rows), std::end(s.s_d24_rows), 0);
      s.s_d24_streaming = 1;
      for (int i = 0; i < h; ++i) s.s_d24_rows[(y + i) & 511] = 1;
    } else {
      s.s_d24_streaming = 0;
    }
    if (s.s_d24_present_hold <= 0) s.s_d24_upload_x1 = std::max(s.s_d24_upload_x1, std::min(x + w, 1024));
  }
  s.gp0_state = 0;
  s.vram_write_remaining = 0;
  gpu_history_upload_end();
  gpu_observer().vram_uploaded(x, y, w, h);
}

void gp0_cut_cpu_to_vram() {
  GpuCore& s = g_gpu;
  const int x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, rows = s.vram_write_row;
  if (rows > 0) gr_vram_transfer_in(x, y, w, rows, gp0_gather_vram(x, y, w, rows));
  const int ry = (y + rows) & 511, cols = s.vram_write_col;
  if (cols > 0) gr_vram_transfer_in(x, ry, cols, 1, gp0_gather_vram(x, ry, cols, 1));
  gr_vram_upload_set_open(0);
  s.gp0_state = 0;
  s.vram_write_remaining = 0;
  gpu_history_upload_end();
}

static void gp0_vram_to_cpu_setup(const uint32_t* w) {
  GpuCore& s = g_gpu;
  s.vram_read_x = w[1] & 0x3FF;
  s.vram_read_y = (w[1] >> 16) & 0x1FF;
  s.vram_read_w = w[2] & 0x3FF;
  s.vram_read_h = (w[2] >> 16) & 0x1FF;
  if (s.vram_read_w == 0) s.vram_read_w = 1024;
  if (s.vram_read_h == 0) s.vram_read_h = 512;
  s.vram_read_active = 1;
  s.vram_read_col = s.vram_read_row = 0;
  gpu_history_download_begin(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h);
}

// ---- Primitives -------------------------------------------------------------------------------

struct GpuVertex {
  int32_t x, y;
  int u, v;
  uint32_t colour;  // 24-bit command colour
};

// Texture correction (perspective weights from the precise depths): statistics. The switch is the
// engine's (gpu_ws_state.cpp): the precision layer's decision reads it too.
static uint64_t s_texcorr[5];  // attempts, armed, no_correction, no_source, no_depth

void gpu_texture_correction_set(int on) { s_texture_correction_enabled = on != 0; }
int gpu_texture_correction_enabled() { return s_texture_correction_enabled; }
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                                  uint64_t* no_depth) {
  uint64_t* out[5] = {attempts, armed, no_correction, no_source, no_depth};
  for (int i = 0; i < 5; ++i)
    if (out[i]) *out[i] = s_texcorr[i];
}

static bool gpu_source_known() { return g_gpu.gp0_cmd_source_addr != -1; }
static uint32_t gpu_word_address(int index) { return (uint32_t)g_gpu.gp0_cmd_source_addr + 4u * (uint32_t)index; }

// In line in the executors: a call per triangle cost more than the test.
[[gnu::always_inline]] static inline bool triangle_rejected(const int32_t* xs, const int32_t* ys, int i, int j) {
  const int32_t x0 = xs[i], x1 = xs[1], x2 = xs[j], y0 = ys[i], y1 = ys[1], y2 = ys[j];
  return std::max(std::max(x0, x1), x2) - std::min(std::min(x0, x1), x2) > 1023 ||
         std::max(std::max(y0, y1), y2) - std::min(std::min(y0, y1), y2) > 511;
}

int gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int i, int j) {
  return triangle_rejected(xs, ys, i, j);
}

// One GTE projection per vertex for frame generation's camera fit. A vertex with two candidates
// (two projections landed on its point) takes the one made by the same code as a neighbour with
// only one, else the one nearest that neighbour in depth.
static void gpu_fg_sources(const int idx[3], const int32_t* fx, const int32_t* fy) {
  GteFgSource cand[3][2];
  int n[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t word = g_gpu.gp0_cmd_buf[idx[k]];
    const uint32_t point = (uint32_t)(uint16_t)sext11(word) | (uint32_t)(uint16_t)sext11(word >> 16) << 16;
    n[k] = gte_fg_source_lookup(point, cand[k]);
  }
  uint32_t ids[3] = {};
  float pos[9] = {}, dist[3] = {};
  static const int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  for (int k = 0; k < 3; ++k) {
    const GteFgSource* pick = nullptr;
    if (n[k] == 1) {
      pick = &cand[k][0];
    } else if (n[k] == 2) {
      const GteFgSource* anchors[2];
      int na = 0;
      for (int o : kOthers[k])
        if (n[o] == 1) anchors[na++] = &cand[o][0];
      for (int a = 0; a < na && !pick; ++a)
        for (int c = 0; c < 2 && !pick; ++c)
          if (cand[k][c].site == anchors[a]->site) pick = &cand[k][c];
      if (!pick && na > 0) {
        const int64_t z = anchors[0]->view_z;
        pick = std::llabs(cand[k][1].view_z - z) < std::llabs(cand[k][0].view_z - z) ? &cand[k][1] : &cand[k][0];
      }
    }
    if (!pick) continue;
    ids[k] = pick->hash;
    pos[3 * k] = (float)pick->view_x, pos[3 * k + 1] = (float)pick->view_y, pos[3 * k + 2] = (float)pick->view_z;
    dist[k] = (float)pick->scaled_h;
  }
  const int sx[3] = {fx[0], fx[1], fx[2]}, sy[3] = {fy[0], fy[1], fy[2]};
  gr_fg_source(ids, pos, dist, sx, sy);
}

[[gnu::noinline]] static void gpu_fg_step(const int idx[3], const int32_t* fx, const int32_t* fy) {
  const int want = gr_frame_generation() ? 1 : 0;
  if (want != gte_fg_source_enabled()) gte_fg_source_set(want);
  if (gte_fg_source_enabled()) gpu_fg_sources(idx, fx, fy);
}

[[gnu::noinline]] static void gpu_precise_vertices(const int idx[3], const int32_t* fx, const int32_t* fy);

// Sub-pixel vertices for the next triangle (signed 16.16, offsets carried over), or none. The
// lookups are out of line: without them a triangle pays no frame for their record.
void prepare_precise_triangle(const int idx[3], const int32_t* fx, const int32_t* fy) {
  if (gr_backend() == 1) gpu_fg_step(idx, fx, fy);
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  if (!gte_geometry_correction_enabled()) {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  gpu_precise_vertices(idx, fx, fy);
}

static void gpu_precise_vertices(const int idx[3], const int32_t* fx, const int32_t* fy) {
  int32_t p[6];
  int found = 0;
  PgxpTriangleRecord rec{};
  rec.frame = uint32_t(s_frame_count);
  rec.packet = uint32_t(g_gpu.gp0_cmd_source_addr);
  rec.opcode = uint8_t(g_gpu.gp0_cmd_buf[0] >> 24);
  for (int k = 0; k < 3; ++k) {
    const uint32_t word = g_gpu.gp0_cmd_buf[idx[k]];
    const int32_t x = sext11(word), y = sext11(word >> 16);
    const uint32_t addr = gpu_source_known() ? gpu_word_address(idx[k]) : 0xFFFFFFFFu;
    int32_t x16 = x * 65536, y16 = y * 65536;
    uint16_t z = 0;
    int32_t px, py;
    const int source = pgxp_get_precise_vertex(addr, word, x, y, &px, &py, &z);
    if (source) {
      ++found;
      x16 = px;
      y16 = py;
    }
    rec.source[k] = uint8_t(source);
    rec.word_index[k] = uint8_t(idx[k]);
    rec.x[k] = int16_t(x), rec.y[k] = int16_t(y);
    rec.word[k] = word;
    rec.x16[k] = x16, rec.y16[k] = y16, rec.z[k] = z;
    p[2 * k] = x16 + (fx[k] - x) * 65536;
    p[2 * k + 1] = y16 + (fy[k] - y) * 65536;
  }
  pgxp_note_triangle(found);
  pgxp_note_triangle_detail(&rec);
  gr_set_precise_triangle(found > 0, p[0], p[1], p[2], p[3], p[4], p[5]);
}

[[gnu::noinline]] static void gpu_texture_weights(const int idx[3]);

// A textured triangle drawn with texture correction off, in the correction's counters.
static inline void texcorr_count_off() { ++s_texcorr[0], ++s_texcorr[2]; }

// Perspective weights for the next textured triangle from the vertices' recorded depths.
void prepare_texture_triangle(const int idx[3]) {
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  if (!s_texture_correction_enabled) return texcorr_count_off();
  ++s_texcorr[0];
  if (!gpu_source_known()) {
    ++s_texcorr[3];
    return;
  }
  gpu_texture_weights(idx);
}

static void gpu_texture_weights(const int idx[3]) {
  float inv[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t addr = gpu_word_address(idx[k]), word = g_gpu.gp0_cmd_buf[idx[k]];
    int32_t x16, y16;
    int16_t flags = 0;
    if (!gte_precision_load_word(psx_gpu_packet_key(addr), word, &x16, &y16, &flags) || (uint16_t)flags == 0) {
      ++s_texcorr[4];
      return;
    }
    float z = (float)(uint16_t)flags;
    if ((uint16_t)flags == 0xFFFF) {
      const float u = pgxp_get_unclamped_depth(addr, word);
      if (u > 0.0f) z = u;
    }
    inv[k] = 1.0f / z;
  }
  const float m = std::max({inv[0], inv[1], inv[2]});
  if (!(m > 0.0f)) {
    ++s_texcorr[4];
    return;
  }
  ++s_texcorr[1];
  gr_set_perspective_triangle(1, inv[0] / m, inv[1] / m, inv[2] / m);
}

// engine: false where the widescreen engine is known to be off, so that no margins are asked.
[[gnu::always_inline]] static inline bool gpu_box_outside(int32_t x_lo, int32_t y_lo, int32_t x_hi, int32_t y_hi,
                                                          bool engine = true) {
  const GpuCore& s = g_gpu;
  int left = s.draw_area_left, right = s.draw_area_right;
  if (engine && ws_mode == 2) draw_area_host_x_bounds(&left, &right);  // the wide target's margins
  return x_hi < left || x_lo > right || y_hi < s.draw_area_top || y_lo > s.draw_area_bottom;
}

// ---- Widescreen vertex steps (between decoding and the drawing offset; only with the engine on) ----

static void ws_squash_about(int32_t* xs, int n, int32_t anchor) {
  for (int i = 0; i < n; ++i) xs[i] = anchor + ws_squash(xs[i] - anchor);
}

// True when the steps drew the primitive themselves (the command ends).
template <bool gouraud, bool quad, bool textured>
static bool ws_polygon_steps(int32_t* xs, int32_t* ys) {
  if (!quad) {
    ws_auto_ui_transform_part(xs, ys);
    ws_nw_hud_shift_vertices(xs, 3);
    return false;
  }
  if (textured && !gouraud) {
    int32_t a = 0;
    if (ws_tagged_anchor(&a)) ws_squash_about(xs, 4, a);
    if (const int flags = ws_nw_reveal_edges(9)) {
      ws_nw_reveal_fill(flags, xs, ys, 1);
      return false;
    }
    ws_auto_ui_transform_quad(xs, ys);
    ws_nw_backdrop_stretch_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, 4);
    return false;
  }
  if (textured) {
    ws_screen_transform_quad(xs);
    ws_auto_ui_transform_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, 4);
    return false;
  }
  if (gouraud) {
    if (ws_nw_radial_mask_transform(xs, ys)) return false;
    ws_screen_transform_quad(xs);
    ws_auto_ui_transform_quad(xs, ys);
    ws_nw_backdrop_stretch_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, 4);
    return false;
  }
  if (ws_divider_quad(xs, ys)) return true;
  bool special = ws_nw_radial_mask_transform(xs, ys);
  if (ws_nw_screen_mask_fill(xs, ys)) {
    special = true;
  } else if (!special) {
    if (const int flags = ws_nw_reveal_edges(5)) {
      ws_nw_reveal_fill(flags, xs, ys, 0);
      special = true;
    } else {
      ws_auto_ui_transform_quad(xs, ys);
    }
  }
  ws_screen_transform_quad(xs);
  if (ws_nw_fullscreen_quad(xs, ys)) return true;
  if (special) return false;
  ws_nw_backdrop_stretch_quad(xs, ys);
  ws_nw_hud_shift_vertices(xs, 4);
  return false;
}

void gpu_polygon_texpage(uint32_t t1) {
  GpuCore& s = g_gpu;
  const uint32_t p = t1 >> 16;
  s.texpage_x = p & 0xF;
  s.texpage_y = (p >> 4) & 1;
  s.semi_transparency = (p >> 5) & 3;
  s.texpage_colors = (p >> 7) & 3;
  s.texture_disable = s.texture_disable_allowed ? (p >> 11) & 1 : 0;
}

// The textured quad's rectangle path; false when the quad must be drawn as two triangles.
static bool gpu_textured_quad_as_rect(const GpuVertex* v, int per, int clut_x, int clut_y, uint16_t page) {
  if (!(v[1].y == v[0].y && v[3].y == v[2].y && v[2].x == v[0].x && v[3].x == v[1].x && v[0].u == v[2].u &&
        v[1].u == v[3].u && v[0].v == v[1].v && v[2].v == v[3].v))
    return false;
  if ((gte_geometry_correction_enabled() || s_texture_correction_enabled) && gpu_source_known()) {
    int held = 0;
    for (int i = 0; i < 4; ++i) {
      const int idx = 1 + i * per;
      const uint32_t word = g_gpu.gp0_cmd_buf[idx];
      held += pgxp_probe_precise_vertex(gpu_word_address(idx), word, sext11(word), sext11(word >> 16)) == 2;
    }
    if (held == 4) {
      pgxp_note_rect_bypass(1);
      return false;
    }
    if (held > 0) pgxp_note_rect_bypass(0);
  }
  const int rw = std::abs(v[1].x - v[0].x), rh = std::abs(v[2].y - v[0].y);
  if (!(v[0].x < v[1].x && v[0].y < v[2].y) && (rw <= 0 || rh <= 0)) return false;
  const int lx = std::min(v[0].x, v[1].x), ty = std::min(v[0].y, v[2].y);
  const bool x_fwd = v[0].x <= v[1].x, y_fwd = v[0].y <= v[2].y;
  const int ul = x_fwd ? v[0].u : v[1].u, ur = x_fwd ? v[1].u : v[0].u;
  const int vt = y_fwd ? v[0].v : v[2].v, vb = y_fwd ? v[2].v : v[0].v;
  if (ur - ul == rw && vb - vt == rh)
    gr_draw_textured_rect(lx, ty, rw, rh, ul, vt, clut_x, clut_y, page);
  else
    gr_draw_textured_rect_scaled(lx, ty, rw, rh, ul, vt, ur, vb, clut_x, clut_y, page);
  return true;
}

// A bank-textured packet's precision block: positions relative to the drawing offset, in 16.16.
static void gpu_bank_precision(uint32_t address) {
  float weights[3], pos[6];
  if (!gpu_observer().texture_packet_precision(address, weights, pos)) return;
  const GpuCore& s = g_gpu;
  int32_t fixed[6];
  for (int i = 0; i < 6; ++i)
    fixed[i] = int32_t((pos[i] + float(i % 2 ? s.draw_offset_y : s.draw_offset_x)) * 65536.0f);
  gr_set_precise_triangle(1, fixed[0], fixed[1], fixed[2], fixed[3], fixed[4], fixed[5]);
  gr_set_perspective_triangle(1, weights[0], weights[1], weights[2]);
}

// One form per shading, vertex count and texturing, so that each decodes its words without tests.
// The vertices are kept as one array per field: as records, GCC packed each one with a chain of
// shuffles that cost more than the decode itself. Each form stays out of line: taken into the
// dispatcher, its frame was built for every command.
template <bool gouraud, bool quad, bool textured>
[[gnu::noinline]] static void gp0_polygon_form(uint32_t op) {
  GpuCore& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  const bool semi = op & 0x02, raw = op & 0x01;
  const int per = 1 + textured + gouraud, nverts = quad ? 4 : 3;
  // Its two switches asked here first: without either a textured polygon owes it no call.
  if (textured && (s_render_projective | s_native_wide_projection_correction) && native_wide_projective_draw())
    return;
  // A shaded textured triangle, the commonest polygon, is decoded straight into the record its draw
  // takes; the other forms copy theirs out of these arrays.
  constexpr bool kRecord = gouraud && textured && !quad;
  static_assert(std::is_same_v<int32_t, int>, "the record's positions are the decoder's");
  static_assert(offsetof(GpuTexturedTriangle, clut_y) == offsetof(GpuTexturedTriangle, clut_x) + 4,
                "clut_y follows clut_x");
  GpuTexturedTriangle rec;
  int32_t xs[4], ys[4], px_own[4], py_own[4];  // game positions, then with the drawing offset
  uint32_t cs_own[4];                          // 24-bit command colours
  int us_own[4] = {}, vs_own[4] = {};
  int32_t* const px = kRecord ? rec.x : px_own;
  int32_t* const py = kRecord ? rec.y : py_own;
  uint32_t* const cs = kRecord ? rec.c : cs_own;
  int* const us = kRecord ? rec.u : us_own;
  int* const vs = kRecord ? rec.v : vs_own;
  // Vertex i sits at word 1 + i x per, its texture word after it and its colour before it (the
  // first colour rides in word 0). Unrolled: GCC kept a loop and its counter.
#pragma GCC unroll 4
  for (int i = 0; i < nverts; ++i) {
    const uint32_t vw = w[1 + i * per];
    xs[i] = sext11(vw);
    ys[i] = sext11(vw >> 16);
    cs[i] = (gouraud ? w[i * per] : w[0]) & 0xFFFFFF;
    if (textured) us[i] = (int)(w[2 + i * per] & 0xFF), vs[i] = (int)((w[2 + i * per] >> 8) & 0xFF);
  }
  if (ws_mode != 0) {
    for (int i = 0; i < nverts; ++i) parse_vertex(w[1 + i * per], &xs[i], &ys[i]);
    if (ws_polygon_steps<gouraud, quad, textured>(xs, ys)) return;
  }
  int clut_x = 0, clut_y = 0;
  uint16_t page = 0;
  if (textured) {
    const uint32_t t0 = w[2], t1 = w[2 + per];
    clut_x = (int)((t0 >> 16) & 0x3F) * 16;
    clut_y = (int)((t0 >> 22) & 0x1FF);
    page = (uint16_t)((t1 >> 16) & 0x1FF);
    gpu_polygon_texpage(t1);
  }
  if constexpr (kRecord) {
    // The CLUT's two coordinates in one store: the draw reads them as one 8-byte load, which waited
    // for two 4-byte stores still in flight to reach the cache.
    const uint64_t clut = (uint32_t)clut_x | (uint64_t)(uint32_t)clut_y << 32;
    memcpy(&rec.clut_x, &clut, sizeof clut);
    rec.page = page, rec.raw_texture = raw;
  }
  bool drop_first, drop_second;
  int32_t x_lo = INT32_MAX, y_lo = INT32_MAX, x_hi = INT32_MIN, y_hi = INT32_MIN;
  if constexpr (quad) {
    drop_first = triangle_rejected(xs, ys, 0, 2);
    drop_second = triangle_rejected(xs, ys, 2, 3);
    if (drop_first && drop_second) return;
    for (int i = 0; i < 4; ++i) {
      px[i] = xs[i] + s.draw_offset_x;
      py[i] = ys[i] + s.draw_offset_y;
      x_lo = std::min(x_lo, px[i]);
      x_hi = std::max(x_hi, px[i]);
      y_lo = std::min(y_lo, py[i]);
      y_hi = std::max(y_hi, py[i]);
    }
  } else {
    // One triangle: its size limit and its box come from the same extremes.
    x_lo = std::min({xs[0], xs[1], xs[2]}), x_hi = std::max({xs[0], xs[1], xs[2]});
    y_lo = std::min({ys[0], ys[1], ys[2]}), y_hi = std::max({ys[0], ys[1], ys[2]});
    if (x_hi - x_lo > 1023 || y_hi - y_lo > 511) return;
    drop_first = false, drop_second = true;
    x_lo += s.draw_offset_x, x_hi += s.draw_offset_x, y_lo += s.draw_offset_y, y_hi += s.draw_offset_y;
    for (int i = 0; i < 3; ++i) px[i] = xs[i] + s.draw_offset_x, py[i] = ys[i] + s.draw_offset_y;
  }
  if (gpu_box_outside(x_lo, y_lo, x_hi, y_hi)) return;
  // A plug-in's packet may name a texture bank, sampled in VRAM's place; only OpenGL can draw it.
  uint32_t bank = 0;
  if (gouraud && textured && !quad && g_gpu_bank_arenas) {
    bank = gpu_observer().texture_packet_bank(uint32_t(s.gp0_cmd_source_addr), w, 9);
    if (bank && (gr_backend() != 1 || !gr_select_texture_bank(bank))) return;
  }
  // Without correction or a bank, the commonest polygon goes to its back-end in one call: setting its
  // semi-transparency and clearing its records were two more, and each spilled the record's pointer.
  if constexpr (kRecord) {
    if (!bank && !s_texture_correction_enabled && !gte_geometry_correction_enabled() &&
        gr_draw_shaded_textured_plain(&rec, semi, s.semi_transparency)) {
      texcorr_count_off();
      return;
    }
  }
  if (quad && gouraud && !textured) gpu_shaded_quad_capture_note(px, py, cs);
  if (textured && !gouraud) gr_set_color_modulation(w[0] & 0xFF, (w[0] >> 8) & 0xFF, (w[0] >> 16) & 0xFF, raw);
  gr_set_semi_transparency(semi, s.semi_transparency);
  if (quad && !textured && !gouraud && semi && x_hi > x_lo && y_hi > y_lo) {
    bool corners = true;
    for (int i = 0; i < 4; ++i) corners &= (px[i] == x_lo || px[i] == x_hi) && (py[i] == y_lo || py[i] == y_hi);
    for (int i = 0; i < 4 && corners; ++i)
      for (int j = i + 1; j < 4; ++j) corners &= !(px[i] == px[j] && py[i] == py[j]);
    if (corners) {
      gr_draw_flat_rect(x_lo, y_lo, x_hi - x_lo, y_hi - y_lo, gpu_color15(w[0]));
      return;
    }
  }
  if (quad && textured && !gouraud) {
    GpuVertex v[4];
    for (int i = 0; i < 4; ++i) v[i] = GpuVertex{px[i], py[i], us[i], vs[i], cs[i]};
    if (gpu_textured_quad_as_rect(v, per, clut_x, clut_y, page)) return;
  }
  // Asked once per command: with frame generation, geometry and texture correction and banks all off,
  // a triangle's extras are the cleared records and the correction counters.
  const bool extras = gr_backend() == 1 || gte_geometry_correction_enabled() ||
                      (textured && s_texture_correction_enabled) || bank;
  const int tris[2][3] = {{0, 1, 2}, {2, 1, 3}};
  for (int t = 0; t < (quad ? 2 : 1); ++t) {
    if (t == 0 ? drop_first : drop_second) continue;
    const int a = tris[t][0], b = tris[t][1], c = tris[t][2];
    if (__builtin_expect(extras, 0)) {
      const int idx[3] = {1 + a * per, 1 + b * per, 1 + c * per};
      const int32_t fx[3] = {px[a], px[b], px[c]}, fy[3] = {py[a], py[b], py[c]};
      prepare_precise_triangle(idx, fx, fy);
      if (textured) prepare_texture_triangle(idx);
      if (bank) gpu_bank_precision(uint32_t(s.gp0_cmd_source_addr));
    } else {
      gr_clear_triangle_extras();
      if (textured) texcorr_count_off();
    }
    if (kRecord)
      gr_draw_shaded_textured(&rec);
    else if (textured && gouraud) {
      const GpuTexturedTriangle tri{{px[a], px[b], px[c]}, {py[a], py[b], py[c]}, {us[a], us[b], us[c]},
                                    {vs[a], vs[b], vs[c]}, {cs[a], cs[b], cs[c]}, clut_x, clut_y, page, raw};
      gr_draw_shaded_textured(&tri);
    } else if (textured)
      gr_draw_textured_triangle(px[a], py[a], us[a], vs[a], px[b], py[b], us[b], vs[b], px[c], py[c], us[c], vs[c],
                                clut_x, clut_y, page);
    else if (gouraud)
      gr_draw_gouraud_triangle(px[a], py[a], gpu_color15(cs[a]), px[b], py[b], gpu_color15(cs[b]), px[c], py[c],
                               gpu_color15(cs[c]));
    else
      gr_draw_flat_triangle(px[a], py[a], px[b], py[b], px[c], py[c], gpu_color15(cs[a]));
  }
  if (bank) gr_select_texture_bank(0);
}

// The commonest polygon, a shaded textured triangle, while the widescreen engine, projection and
// both corrections are off, no bank names it and OpenGL (which refuses the plain hand-off) is not
// drawing: decoded from the words in registers straight into
// the record its draw takes, with none of the general form's arrays, and the switches and the bank
// asked first, when nothing is live to spill around the calls. Anything else goes to the general
// form, which decodes the same words again (setting the same texture page). Without SLP: GCC packed
// the coordinates into vectors and took them apart again, and small triangles ran 4-7 % slower.
#if defined(__GNUC__) && !defined(__clang__)
#define GP0_NO_SLP [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define GP0_NO_SLP
#endif
[[gnu::noinline]] GP0_NO_SLP static void gp0_shaded_textured_triangle(uint32_t op) {
  const GpuCore& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  if ((ws_mode | s_render_projective | s_native_wide_projection_correction | s_texture_correction_enabled) ||
      gr_backend() == 1 || gte_geometry_correction_enabled() ||
      (g_gpu_bank_arenas && gpu_observer().texture_packet_bank(uint32_t(s.gp0_cmd_source_addr), w, 9)))
    return gp0_polygon_form<true, false, true>(op);
  const uint32_t v0 = w[1], v1 = w[4], v2 = w[7], t0 = w[2], t1 = w[5], t2 = w[8];
  const int32_t x0 = sext11(v0), x1 = sext11(v1), x2 = sext11(v2);
  const int32_t y0 = sext11(v0 >> 16), y1 = sext11(v1 >> 16), y2 = sext11(v2 >> 16);
  gpu_polygon_texpage(t1);
  const int32_t x_lo = std::min({x0, x1, x2}), x_hi = std::max({x0, x1, x2});
  const int32_t y_lo = std::min({y0, y1, y2}), y_hi = std::max({y0, y1, y2});
  if (x_hi - x_lo > 1023 || y_hi - y_lo > 511) return;
  const int32_t ox = s.draw_offset_x, oy = s.draw_offset_y;
  if (gpu_box_outside(x_lo + ox, y_lo + oy, x_hi + ox, y_hi + oy)) return;
  GpuTexturedTriangle rec;
  rec.x[0] = x0 + ox, rec.x[1] = x1 + ox, rec.x[2] = x2 + ox;
  rec.y[0] = y0 + oy, rec.y[1] = y1 + oy, rec.y[2] = y2 + oy;
  rec.u[0] = (int)(t0 & 0xFF), rec.u[1] = (int)(t1 & 0xFF), rec.u[2] = (int)(t2 & 0xFF);
  rec.v[0] = (int)((t0 >> 8) & 0xFF), rec.v[1] = (int)((t1 >> 8) & 0xFF), rec.v[2] = (int)((t2 >> 8) & 0xFF);
  rec.c[0] = w[0] & 0xFFFFFF, rec.c[1] = w[3] & 0xFFFFFF, rec.c[2] = w[6] & 0xFFFFFF;
  // The CLUT's two coordinates in one store, as the general form writes them (the draw reads one 8-byte load).
  const uint64_t clut = (uint32_t)((t0 >> 16) & 0x3F) * 16 | (uint64_t)((t0 >> 22) & 0x1FF) << 32;
  memcpy(&rec.clut_x, &clut, sizeof clut);
  rec.page = (uint16_t)((t1 >> 16) & 0x1FF), rec.raw_texture = op & 0x01;
  if (!gr_draw_shaded_textured_plain(&rec, (op >> 1) & 1, s.semi_transparency))
    return gp0_polygon_form<true, false, true>(op);
  texcorr_count_off();
}

[[gnu::always_inline]] static inline void gp0_polygon(uint32_t op) {
  switch ((op >> 2) & 7) {
    case 0: return gp0_polygon_form<false, false, false>(op);
    case 1: return gp0_polygon_form<false, false, true>(op);
    case 2: return gp0_polygon_form<false, true, false>(op);
    case 3: return gp0_polygon_form<false, true, true>(op);
    case 4: return gp0_polygon_form<true, false, false>(op);
    case 5: return gp0_shaded_textured_triangle(op);
    case 6: return gp0_polygon_form<true, true, false>(op);
    default: return gp0_polygon_form<true, true, true>(op);
  }
}

static void gp0_line(uint32_t op) {
  const GpuCore& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  const bool shaded = op & 0x10;
  const uint32_t v0 = w[1], v1 = w[shaded ? 3 : 2];
  int32_t x0 = sext11(v0), y0 = sext11(v0 >> 16), x1 = sext11(v1), y1 = sext11(v1 >> 16);
  if (ws_mode != 0) {
    parse_vertex(v0, &x0, &y0);
    parse_vertex(v1, &x1, &y1);
    if (!shaded && x0 == x1 && ws_divider(x0, std::min(y0, y1), x0 + 1, std::max(y0, y1) + 1)) return;
    int32_t xs[2] = {x0, x1};
    ws_nw_hud_shift_vertices(xs, 2);
    x0 = xs[0], x1 = xs[1];
  }
  if (std::abs(x1 - x0) > 1023 || std::abs(y1 - y0) > 511) return;
  x0 += s.draw_offset_x;
  x1 += s.draw_offset_x;
  y0 += s.draw_offset_y;
  y1 += s.draw_offset_y;
  if (gpu_box_outside(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1))) return;
  gr_set_semi_transparency((w[0] >> 25) & 1, s.semi_transparency);
  if (shaded)
    gr_draw_shaded_line(x0, y0, gpu_color15(w[0]), x1, y1, gpu_color15(w[2]));
  else
    gr_draw_line(x0, y0, x1, y1, gpu_color15(w[0]));
}

// x and y are the rectangle's corner with the drawing offset, as the executor holds it. False when the
// steps drew the rectangle themselves (the command ends).
static bool ws_rectangle_steps(bool textured, int size, int32_t* x, int32_t* y, int* rw, int* rh, int u, int v,
                               int clut_x, int clut_y, uint16_t page) {
  const GpuCore& s = g_gpu;
  parse_vertex(s.gp0_cmd_buf[1], x, y);
  int32_t gx = *x, gy = *y, w = *rw, h = *rh;
  if (size == 0 && !textured) {
    if (ws_divider(gx, gy, gx + w, gy + h)) return false;
    ws_expand_fullscreen_rect(&gx, gy, &w, h);
    const WsScreenTag* tag = gpu_ws_squash_active() ? ws_screen_tag() : nullptr;
    if (tag) {
      ws_squash_about(&gx, 1, tag->anchor);
      w = std::max(1, ws_squash_width(w));
    } else if (!ws_auto_ui_transform_rect(&gx, &gy, &w, &h)) {
      ws_flat_rect_squash_in_place(&gx, gy, &w, h);
    }
  } else if (size == 0) {
    ws_reveal_clear_margins(gy + s.draw_offset_y, h);
    if (ws_repeat_tiles(gx, gy, w, h, u, v, clut_x, clut_y, page)) return false;
    int32_t a = 0;
    if (gpu_ws_squash_active() && w != 0) {  // each step refuses native 4:3 scenes itself
      if (ws_tagged_anchor(&a)) {
        ws_squash_about(&gx, 1, a);
        w = std::max(1, ws_squash_width(w));
      } else if (!ws_auto_ui_transform_rect(&gx, &gy, &w, &h)) {
        if (const int32_t nw = ws_sprt_fixed_transform(&gx, &gy, w, &h)) w = nw;
      }
    }
  } else if (const int32_t nw = ws_sprt_fixed_transform(&gx, &gy, w, &h)) {
    w = nw;
  } else if (!textured) {
    ws_flat_rect_squash_in_place(&gx, gy, &w, h);
  }
  gx += ws_nw_hud_shift(gx, w);
  *x = gx + s.draw_offset_x;
  *y = gy + s.draw_offset_y;
  *rw = w, *rh = h;
  return true;
}

// One form per texturing and size (bits 2-4 of the opcode) and for the widescreen engine on or off,
// each out of line without the frame of the other executors (gp0_dispatch_rest): sprites are common,
// a form folds its size's tests, and with the engine off the corner and size stay in registers.
template <bool textured, int size, bool ws>
[[gnu::noinline]] static void gp0_rectangle_form() {
  const GpuCore& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  int32_t x = sext11(w[1]) + s.draw_offset_x, y = sext11(w[1] >> 16) + s.draw_offset_y;
  int rw, rh;
  if (size == 0) {
    const uint32_t sz = w[textured ? 3 : 2];
    if (textured) {
      rw = sz & 0x3FF;
      rh = (sz >> 16) & 0x1FF;
    } else {
      rw = (sz & 0xFFFF) < 0x400 ? (int)(sz & 0xFFFF) : 1023;
      rh = std::min<int>(sz >> 16, 511);
    }
  } else {
    rw = rh = size == 1 ? 1 : size == 2 ? 8 : 16;
  }
  const int tex_w = rw, tex_h = rh;  // the texture span the rectangle samples, before any squash
  const uint32_t t = w[2];
  const uint16_t page =
      (uint16_t)(s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 | s.texpage_colors << 7);
  const int u = t & 0xFF, v = (t >> 8) & 0xFF, clut_x = (int)((t >> 16) & 0x3F) * 16, clut_y = (int)((t >> 22) & 0x1FF);
  if (ws && !ws_rectangle_steps(textured, size, &x, &y, &rw, &rh, u, v, clut_x, clut_y, page)) return;
  // Without the engine (ws_mode 0, as the form was chosen) no call for the margins: the sprite's
  // form then needs no frame.
  const bool outside = rw < 1 || rh < 1 || gpu_box_outside(x, y, x + rw - 1, y + rh - 1, ws);
  // Fixed 1x1 textured and 16x16 flat rectangles go to the back-end unculled: it clips them.
  if (size == 1 && !textured) {
    if (x < s.draw_area_left || x > s.draw_area_right || y < s.draw_area_top || y > s.draw_area_bottom) return;
  } else if (!((size == 1 && textured) || (size == 3 && !textured)) && outside) {
    return;
  }
  const int semi = (w[0] >> 25) & 1;
  if (!textured) {
    gr_set_semi_transparency(semi, s.semi_transparency);
    gr_draw_flat_rect(x, y, rw, rh, gpu_color15(w[0]));
    return;
  }
  // With the engine off and no flip, one texel per pixel: the setters and the draw in one call, from
  // the words.
  if constexpr (!ws) {
    if (s.rect_flip == 0) [[likely]]
      return gr_draw_textured_rect_words(x, y, rw | rh << 16, w[0], t, page);
  }
  gr_set_color_modulation(w[0] & 0xFF, (w[0] >> 8) & 0xFF, (w[0] >> 16) & 0xFF, (w[0] >> 24) & 1);
  gr_set_semi_transparency(semi, s.semi_transparency);
  if (s.rect_flip != 0 || rw != tex_w || rh != tex_h) {
    // A flipped axis counts its texels down, in x from U OR 1: a mirrored span of the scaled form.
    const int u0 = (s.rect_flip & 1) ? (u | 1) : u, u1 = (s.rect_flip & 1) ? u0 - tex_w : u + tex_w;
    const int v1 = (s.rect_flip & 2) ? v - tex_h : v + tex_h;
    gr_draw_textured_rect_scaled(x, y, rw, rh, u0, v, u1, v1, clut_x, clut_y, page);
  } else {
    gr_draw_textured_rect(x, y, rw, rh, u, v, clut_x, clut_y, page);
  }
  if (size == 0 && ws && ws_mode == 2) {
    ws_repeat_textured_rect_reveal(x, y, rw, rh, u, v, clut_x, clut_y, page);
    ws_feedback_rect(x, y, rw, rh, u, v, page);
  }
}

template <size_t... I>
static constexpr std::array<void (*)(), sizeof...(I)> gp0_rectangle_forms(std::index_sequence<I...>) {
  return {&gp0_rectangle_form<(I & 1) != 0, (I >> 1) & 3, (I >> 3) != 0>...};
}
static constexpr auto kGp0RectangleForms = gp0_rectangle_forms(std::make_index_sequence<16>());

static void gp0_rectangle(uint32_t op) { kGp0RectangleForms[((op >> 2) & 7) | (ws_mode != 0) << 3](); }

// ---- Decoder ----------------------------------------------------------------------------------

// Opcodes with no executor, one bit each: 1Fh, 48h-4Fh and 58h-5Fh (polylines come as words), F0h-FEh.
static constexpr std::array<uint64_t, 4> gp0_unimplemented_bits() {
  std::array<uint64_t, 4> m{};
  for (uint32_t op = 0; op < 256; ++op)
    if (op == 0x1F || (op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F) || (op >= 0xF0 && op <= 0xFE))
      m[op >> 6] |= 1ull << (op & 63);
  return m;
}
static constexpr std::array<uint64_t, 4> kGp0Unimplemented = gp0_unimplemented_bits();

// Every command but the polygons and rectangles. Out of line: the executors it takes in need a
// frame, which the polygons and sprites, the commonest commands, then do not pay for.
[[gnu::noinline]] static void gp0_dispatch_rest(uint32_t op) {
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  if (op == 0x02) return gp0_fill(w);
  if ((kGp0Unimplemented[op >> 6] >> (op & 63)) & 1) gp0_unimplemented(op);
  if (op < 0x20) return;
  if (op < 0x60) return gp0_line(op);
  if (op < 0xA0) return gp0_copy(w);
  if (op < 0xC0) return gp0_cpu_to_vram_setup(w);
  if (op < 0xE0) return gp0_vram_to_cpu_setup(w);
  if (op >= 0xE1 && op <= 0xE6) gp0_environment(op, w[0]);
}

[[gnu::noinline]] static void gp0_dispatch_other(uint32_t op) {
  if (op - 0x60u < 0x20u) return gp0_rectangle(op);  // no opcode here lacks an executor
  gp0_dispatch_rest(op);
}

// A polygon goes to its form by one jump, without a frame of its own.
static inline void gp0_dispatch_command(uint32_t op) {
  if (op - 0x20u < 0x20u) return gp0_polygon(op);
  gp0_dispatch_other(op);
}

void gp0_execute_command() {
  GpuCore& s = g_gpu;
  const uint32_t op = s.gp0_cmd_buf[0] >> 24;
  ++s.gp0_opcode_count[op];
  ws_bg_phase_note(op);
  if (ws_gp0_pre_steps_live()) ws_gp0_pre_steps(op);
  if (ws_mode != 0) ws_gp0_note_command(op);  // it notes nothing with the engine off
  if (op >= 0x20 && op <= 0x7F) ++s.gp0_draw_count;
  else if (op <= 0x01) ++s.gp0_nop_count;
  else if (op == 0x02) ++s.gp0_fill_count;
  else if (op >= 0x80 && op <= 0xDF) ++s.gp0_copy_count;
  else if (op >= 0xE1 && op <= 0xE6) ++s.gp0_env_count;
  // A shared split-screen interface element: once for each half.
  if (ws_mode == 1 && ws_auto_ui_shared()) {
    for (ws_shared_ui_copy = 0; ws_shared_ui_copy < 2; ++ws_shared_ui_copy) gp0_dispatch_command(op);
    ws_shared_ui_copy = -1;
    return;
  }
  gp0_dispatch_command(op);
}
