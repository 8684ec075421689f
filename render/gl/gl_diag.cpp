// Read-only views into the back-end: direct reads of the GL copy of VRAM, a whole-VRAM comparison
// with the CPU copy, the coherence state and the primitive counters.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"

void gl_renderer_runtime_diag(uint64_t out[6]) { gl_rth_guard("diag"); std::copy(s_rt_up_diag, s_rt_up_diag + 6, out); }
void gl_renderer_readback_diag(uint64_t out[2]) {
  gl_rth_guard("diag");
  std::copy(s_readback_diag, s_readback_diag + 2, out);
}

// Packs the given area (added to the pack-dirty one) into the raw word texture, uploads first.
static void pack_area(int x0, int y0, int x1, int y1) {
  // Queued draws and CPU uploads have to reach the target before it is packed, or the raw texture
  // would show VRAM without them.
  if (s_fb_n || s_tb_n) flush_batches(kSiteRead);
  if (s_up_nrects) flush_cpu_upload();
  dirty_add(&s_pack_dirty, x0, y0, x1, y1);
  pack_flush();
}

static void read_raw(int x, int y, int w, int h, uint16_t* out) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  // Rows are w 16-bit words with no padding in the caller's buffer. With GL's default alignment of
  // 4 a row of 3 words would take 8 bytes instead of 6, so 2 is set for the read and the default
  // put back.
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
  gl_rth_guard("fbo_peek");
  // A rectangle that crosses the edge of VRAM is refused, not wrapped round; the buffer must hold
  // w * h words.
  if (!gl_ready() || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return 0;
  // The dirty rectangles use inclusive corners, hence the - 1.
  pack_area(x, y, x + w - 1, y + h - 1);
  coh_record(10, x, y, x + w - 1, y + h - 1);
  read_raw(x, y, w, h, out);
  return 1;
}


// Mirrored-draw spans are not timed: their GPU time in the present profile stays 0.
void gl_perf_mirror_begin() {}
void gl_perf_mirror_end() {}

// Returns 0 when no comparison could be made, else 1 plus the number of samples taken, so 1 to 9.
// Each output pointer may be null.
int gl_renderer_vram_diff(uint32_t* count, int32_t box[4], int32_t samples[16], uint16_t values[16]) {
  gl_rth_guard("diag");
  if (!gl_ready() || !s_vram) return 0;
  uint16_t* gl = (uint16_t*)malloc((size_t)1024 * 512 * 2);
  if (!gl) return 0;
  pack_area(0, 0, 1023, 511);
  coh_record(11, 0, 0, 1023, 511);
  read_raw(0, 0, 1024, 512, gl);
  uint32_t n = 0;
  // The box starts inside out: when nothing differs it is returned as 1024, 512, -1, -1, so test
  // the count before using it.
  int taken = 0, x1 = 1024, y1 = 512, x2 = -1, y2 = -1;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const uint16_t a = gl[y * 1024 + x], b = s_vram[y * 1024 + x];
      if (a == b) continue;
      x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
      // n counts the differences before this one, so the samples are differences 0, 977, 1954 and
      // so on up to 6839. That spreads the eight over a large mismatch instead of bunching them on
      // its first line.
      if (taken < 8 && n % 977 == 0) {
        if (samples) samples[2 * taken] = x, samples[2 * taken + 1] = y;
        if (values) values[2 * taken] = a, values[2 * taken + 1] = b;
        ++taken;
      }
      ++n;
    }
  free(gl);
  if (count) *count = n;
  if (box) box[0] = x1, box[1] = y1, box[2] = x2, box[3] = y2;
  return 1 + taken;
}

void gl_renderer_diag(uint32_t* gpu_dirty, int32_t upload[5], int32_t pack[5]) {
  gl_rth_guard("diag");
  if (gpu_dirty) *gpu_dirty = (uint32_t)s_gpu_dirty;
  if (upload) {
    GlDirtyRect all = {};
    // Joins the waiting upload rectangles into one bounding box, which stays all zero when there
    // are none. upload[0] is their number, while pack[0] below is just a valid flag.
    for (int i = 0; i < s_up_nrects; ++i)
      dirty_add(&all, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
    upload[0] = s_up_nrects, upload[1] = all.x0, upload[2] = all.y0, upload[3] = all.x1, upload[4] = all.y1;
  }
  if (pack) {
    const GlDirtyRect& p = s_pack_dirty;
    pack[0] = p.valid;
    pack[1] = p.valid ? p.x0 : 0, pack[2] = p.valid ? p.y0 : 0, pack[3] = p.valid ? p.x1 : 0,
    pack[4] = p.valid ? p.y1 : 0;
  }
}

uint64_t gl_renderer_perf_prim_split(double* textured_share) {
  gl_rth_guard("diag");
  // The share is 0 before the first primitive, which avoids dividing by zero.
  if (textured_share) *textured_share = s_scene_prims ? (double)s_scene_prims_tex / (double)s_scene_prims : 0.0;
  return s_scene_prims;
}

void gl_renderer_scene_prim_counts(uint64_t* all, uint64_t* textured) {
  gl_rth_guard("diag");
  if (all) *all = s_scene_prims;
  if (textured) *textured = s_scene_prims_tex;
}

// Values of 4 and above are stored as 0.
void gl_renderer_set_ws_ablate(uint32_t value) { gl_rth_guard("ws_ablate"); s_ws_ablate = value >= 4 ? 0 : value; }
uint32_t gl_renderer_get_ws_ablate() { return s_ws_ablate; }
