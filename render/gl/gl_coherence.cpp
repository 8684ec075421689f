// Keeping the VRAM copies coherent: CPU writes queue as rectangles and upload in batches, GPU writes
// mark dirty rectangles that are packed into the raw word texture when sampled and read back into
// the CPU copy only when the CPU side needs them. The authority modes keep the CPU copy exact
// instead. A ring of coherence events and a coarse present-dirty map serve diagnostics and
// presentation.
#include <SDL3/SDL.h>
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_tiles.h"
#include "render/pass/pass_state.h"
#include "textures/gpu_hd_textures.h"

// CPU writes land in the 1024x512 word array and queue as rectangles; flush_cpu_upload later sends
// them to the staging and raw textures and draws them into the scaled target. Drawing goes the
// other way: mark_gpu_write grows a pack rectangle and a read-back rectangle, pack_flush brings
// the raw texture up to date, and ensure_cpu reads it back into the array. Queued draws are
// flushed before VRAM changes under them. The authority modes and the 24-bit display policy drop
// the read-back marks, because the array is then already the true copy.
int psx_netplay_active();

uint16_t* s_vram = nullptr;
// Rectangles have inclusive ends. s_cpu_dirty covers what the CPU copy lacks, s_pack_dirty what
// the raw word texture lacks, and s_d24_skip_fb the displayed band whose uploads were skipped in
// 24-bit mode.
GlDirtyRect s_cpu_dirty, s_pack_dirty, s_stencil_stale, s_d24_skip_fb;
int s_gpu_dirty = 0, s_stencil_valid = 1;
GlDirtyRect s_up_rects[16];
int s_up_nrects = 0;
GLuint s_raw_pbo = 0;
// One 64-bit word stands for 16 VRAM rows, so 32 words cover all 512.
uint64_t s_present_dirty[32], s_probe_dirty_marks = 0;
int s_cpu_auth_dual = 0, s_hd_native_authority = 0, s_hd_authority_pending = 0, s_depth24_skip_up = 0;
static GlCohEvent s_coh_ring[65536];
uint64_t s_coh_seq = 0;
uint64_t s_rt_up_diag[6], s_readback_diag[2];

// Growth is to the bounding box, so the result may cover clean area but loses nothing: 0..9 and
// 100..109 in both axes become 0..109.
void dirty_add(GlDirtyRect* r, int x0, int y0, int x1, int y1) {
  if (!r->valid) {
    *r = {x0, y0, x1, y1, 1};
    return;
  }
  r->x0 = std::min(r->x0, x0);
  r->y0 = std::min(r->y0, y0);
  r->x1 = std::max(r->x1, x1);
  r->y1 = std::max(r->y1, y1);
}

// authority_mode tells whether GPU writes can skip the read-back marks. authority_mirrors is
// narrower: it leaves out the 24-bit policy and is off while a pass or a generated frame is
// drawing.
int authority_mode() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }
int authority_mirrors() { return (s_cpu_auth_dual || s_hd_native_authority) && !s_pass_active && !s_fg_drawing; }

// Kinds 1, 2, 4 and 5 also set bits in the present-dirty map, so they are clipped to VRAM first,
// which keeps the row index within 0..31. Rows 20 to 40, for example, mark map words 1 and 2.
// Other kinds go into the ring as given.
void coh_record(int kind, int x0, int y0, int x1, int y1) {
  GlCohEvent& e = s_coh_ring[s_coh_seq++ & 65535];
  if (kind == 1 || kind == 2 || kind == 4 || kind == 5) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, 1023), y1 = std::min(y1, 511);
  }
  e = {(uint32_t)s_frame_count, (uint8_t)kind, 0, (int16_t)x0, (int16_t)y0, (int16_t)x1, (int16_t)y1, 0};
  if ((kind == 1 || kind == 2 || kind == 4 || kind == 5) && x0 <= x1 && y0 <= y1) {
    const uint64_t bits = dirty_tile_bits(x0, x1);
    for (int j = y0 / 16; j <= y1 / 16; ++j) s_present_dirty[j] |= bits;
    ++s_probe_dirty_marks;
  }
}

uint64_t gl_renderer_coh_total() { gl_rth_guard("diag"); return s_coh_seq; }

int gl_renderer_coh_get(uint64_t index, GlCohEvent* out) {
  gl_rth_guard("diag");
  // Just the newest 65536 events are still in the ring. With 70000 recorded, index 4464 is the
  // oldest that can be read; older ones have been overwritten.
  if (!out || index >= s_coh_seq || s_coh_seq - index > 65536) return 0;
  *out = s_coh_ring[index & 65535];
  return 1;
}

// The queue is emptied before the full rectangle is added, so the next flush uploads all of VRAM
// as one piece. The present map starts fully dirty.
void coh_reset() {
  s_pack_dirty = s_stencil_stale = s_cpu_dirty = {};
  s_up_nrects = 0;
  up_add(0, 0, 1023, 511);
  s_gpu_dirty = 0;
  s_stencil_valid = 1;
  std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), ~0ull);
}

void mark_gpu_write(int x0, int y0, int x1, int y1, int kind) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, 1023), y1 = std::min(y1, 511);
  if (x0 > x1 || y0 > y1) return;
  dirty_add(&s_pack_dirty, x0, y0, x1, y1);
  // In an authority mode the CPU copy needs nothing from the GPU, so just the pack mark is made
  // and no read-back is ever owed for this write.
  if (!authority_mode()) {
    dirty_add(&s_cpu_dirty, x0, y0, x1, y1);
    s_gpu_dirty = 1;
  }
  coh_record(kind, x0, y0, x1, y1);
}

// ---- Upload queue ------------------------------------------------------------------------------

void up_add(int x0, int y0, int x1, int y1) {
  // The upper ends alone are clamped here; callers must pass origins that are not negative.
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x0 > x1 || y0 > y1) return;
  const GlDirtyRect n = {x0, y0, x1, y1, 1};
  for (int i = 0; i < s_up_nrects; ++i) {
    GlDirtyRect& e = s_up_rects[i];
    // A rectangle already covered adds nothing, as the upload reads the words from s_vram at flush
    // time and so picks up the newest ones.
    if (e.x0 <= n.x0 && e.y0 <= n.y0 && e.x1 >= n.x1 && e.y1 >= n.y1) return;
    if (n.x0 <= e.x0 && n.y0 <= e.y0 && n.x1 >= e.x1 && n.y1 >= e.y1) {
      e = n;
      return;
    }
    // Same columns with touching or overlapping rows join into one: rows 0..7 queued and 8..15
    // added give 0..15. The next test does the same sideways. The first match wins, so entries may
    // still overlap, which just uploads some words twice.
    if (e.x0 == n.x0 && e.x1 == n.x1 && e.y1 + 1 >= n.y0 && e.y0 - 1 <= n.y1) {
      e.y0 = std::min(e.y0, n.y0), e.y1 = std::max(e.y1, n.y1);
      return;
    }
    if (e.y0 == n.y0 && e.y1 == n.y1 && e.x1 + 1 >= n.x0 && e.x0 - 1 <= n.x1) {
      e.x0 = std::min(e.x0, n.x0), e.x1 = std::max(e.x1, n.x1);
      return;
    }
  }
  // A full queue is uploaded at once, which leaves it empty for the new entry. Without a usable
  // context nothing can be uploaded, so all 16 and the new one fold into a single bounding box.
  if (s_up_nrects == 16) {
    if (gl_ready()) {
      flush_cpu_upload();
    } else {
      GlDirtyRect all = n;
      for (int i = 0; i < 16; ++i) dirty_add(&all, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
      s_up_rects[0] = all;
      s_up_nrects = 1;
      return;
    }
  }
  s_up_rects[s_up_nrects++] = n;
}

void up_add_transfer(int x, int y, int w, int h) {
  // The origin wraps and the size is capped at the whole of VRAM, so a transfer over an edge is
  // queued as up to four pieces. One at x 1000 and 48 wide covers columns 1000..1023 and 0..23.
  if (w <= 0 || h <= 0) return;
  Piece p[4];
  for (int i = 0, n = wrap_pieces(x & 1023, y & 511, std::min(w, 1024), std::min(h, 512), p); i < n; ++i)
    up_add(p[i].x, p[i].y, p[i].x + p[i].w - 1, p[i].y + p[i].h - 1);
}

static bool perf_diag() {
  static const int on = psx_env_enabled("PSX_RUNTIME_PERF_DIAG");
  return on;
}

// Red lands in bits 3..7, green in 11..15 and blue in 19..23, and the mask bit becomes a full
// alpha byte: 0x801F gives 0xFF0000F8.
static inline uint32_t convert_word(uint32_t p) {
  return (p & 31) << 3 | (p & 0x3E0) << 6 | (p & 0x7C00) << 9 | (0u - (p >> 15)) << 24;
}

// One row of VRAM words to RGBA8 (5-bit channels << 3, alpha 255 for the mask bit), eight at a time.
static void convert_row(const uint16_t* src, uint32_t* dst, int w) {
  int x = 0;
  const __m128i zero = _mm_setzero_si128(), m_r = _mm_set1_epi32(31), m_g = _mm_set1_epi32(0x3E0),
                m_b = _mm_set1_epi32(0x7C00);
  for (; x + 8 <= w; x += 8) {
    const __m128i words = _mm_loadu_si128((const __m128i*)(src + x));
    for (int half = 0; half < 2; ++half) {
      // Interleaving with zero widens four words to 32 bits, so the shifts and masks match
      // convert_word, which handles the last w % 8 words.
      const __m128i p = half ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero);
      __m128i out = _mm_slli_epi32(_mm_and_si128(p, m_r), 3);
      out = _mm_or_si128(out, _mm_slli_epi32(_mm_and_si128(p, m_g), 6));
      out = _mm_or_si128(out, _mm_slli_epi32(_mm_and_si128(p, m_b), 9));
      out = _mm_or_si128(out, _mm_slli_epi32(_mm_sub_epi32(zero, _mm_srli_epi32(p, 15)), 24));
      _mm_storeu_si128((__m128i*)(dst + x + 4 * half), out);
    }
  }
  for (; x < w; ++x) dst[x] = convert_word(src[x]);
}

static void stream_quad(float x0, float y0, float x1, float y1) {
  const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
  p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

void flush_cpu_upload() {
  if (perf_diag()) s_rt_up_diag[0]++, s_rt_up_diag[1] += s_up_nrects;
  // Draws queued before these writes must still see the old VRAM, so they go out first.
  if (s_fb_n || s_tb_n) flush_batches(kSiteUploadPush);
  hiw_drain();
  GlDirtyRect rects[16];
  const int n = s_up_nrects;
  // The queue is copied and emptied before the work starts, so rectangles added from here on
  // belong to the next flush. Without a CPU copy the queued ones are dropped.
  std::copy(s_up_rects, s_up_rects + n, rects);
  s_up_nrects = 0;
  if (!s_vram || !n) return;
  p_glActiveTexture(GL_TEXTURE0);
  const bool timed = perf_diag();
  uint64_t t1 = timed ? SDL_GetPerformanceCounter() : 0;
  for (int i = 0; i < n; ++i) {
    const GlDirtyRect& r = rects[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    coh_record(1, r.x0, r.y0, r.x1, r.y1);
    if (timed) s_rt_up_diag[2] += (uint64_t)w * h;
    for (int y = 0; y < h; ++y) convert_row(s_vram + (size_t)(r.y0 + y) * 1024 + r.x0, s_conv + (size_t)y * w, w);
    if (timed) {
      const uint64_t now = SDL_GetPerformanceCounter();
      s_rt_up_diag[3] += now - t1;
      t1 = now;
    }
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    // The converted rows in s_conv are packed at width w, but the raw upload reads straight from
    // VRAM, where a row is 1024 words long. The setting goes back to 0 for the next converted
    // upload.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                    s_vram + (size_t)r.y0 * 1024 + r.x0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (timed) {
      const uint64_t now = SDL_GetPerformanceCounter();
      s_rt_up_diag[4] += now - t1;
      t1 = now;
    }
  }
  const int s = s_hr_scale;
  hr_begin(0);
  blit_begin(s_blit_prog, s_blit_u, s_up_tex, s, 0, 0, 0);
  const bool one_pass = upload_export_begin(s);  // colour and stencil in one pass where the driver exports stencil
  for (int i = 0; i < n; ++i) {
    const GlDirtyRect& r = rects[i];
    // Rectangle ends are inclusive, hence the + 1: columns 64..127 at scale 4 give a scissor from
    // 256, 256 pixels wide.
    glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
    stream_quad((float)r.x0, (float)r.y0, (float)(r.x1 + 1), (float)(r.y1 + 1));
    if (one_pass) upload_export_draw();
    else blit_mask_passes(s_blit_u.stp_pass, 0, 0);  // the mask bit into stencil bit 0, unchecked
  }
  hr_end();
  hiw_upload_rects(rects, n);
  if (timed) s_rt_up_diag[5] += SDL_GetPerformanceCounter() - t1;
}

// ---- Packing and read-back ----------------------------------------------------------------------

void pack_flush() {
  const GlDirtyRect r = s_pack_dirty;
  // The mark is taken and cleared up front, so a later write starts a fresh rectangle.
  s_pack_dirty = {};
  if (!r.valid) return;
  hiw_drain();  // queued tile draws sample the words as they were when queued
  coh_record(6, r.x0, r.y0, r.x1, r.y1);
  const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
  // Under native authority the CPU words are the exact ones, so the raw texture is filled from
  // them instead of from the scaled target.
  if (s_hd_native_authority) {
    if (!s_vram) return;
    static const int pbo = psx_env_enabled("PSX_GL_PBO_UPLOAD");
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    const uint16_t* start = s_vram + (size_t)r.y0 * 1024 + r.x0;
    if (pbo) {
      if (!s_raw_pbo) p_glGenBuffers(1, &s_raw_pbo);
      p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
      // The last row is counted at width w, not 1024, so the copy does not read past the end of
      // VRAM. A 64x2 area takes (1024 + 64) * 2 = 2176 bytes.
      p_glBufferData(GL_PIXEL_UNPACK_BUFFER, ((size_t)(h - 1) * 1024 + w) * 2, start, GL_STREAM_DRAW);
      glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
      // While an unpack buffer is bound, upload pointers are taken as offsets into it, so leaving
      // it bound would break the uploads from CPU memory.
      p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, start);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
  glViewport(0, 0, 1024, 512);
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.x0, r.y0, w, h);
  gl_cap(GL_BLEND, 0);
  gl_cap(GL_STENCIL_TEST, 0);
  p_glUseProgram(s_pack_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  p_glUniform1i(s_pack_u_hr, 0);
  p_glUniform1i(s_pack_u_scale, s_hr_scale);
  p_glBindVertexArray(s_empty_vao);
  // One triangle covers the whole viewport and the scissor limits it to the dirty area. The
  // vertices need no arrays, but a core profile still wants a vertex array bound.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
}

static bool overlaps(const GlDirtyRect& r, int x0, int y0, int x1, int y1) {
  return r.valid && x0 <= r.x1 && x1 >= r.x0 && y0 <= r.y1 && y1 >= r.y0;
}

void flush_pack_if_sampling(int page_x, int page_y, int mode, int clut_x, int clut_y) {
  // A page is 256 texels wide, so its width in words follows the depth: 64 at four bits, 128 at
  // eight, 256 at sixteen. The first two modes also read a palette row of 16 or 256 words, which
  // is tested as well. A negative page_x skips the page test.
  const int page_w = mode == 0 ? 64 : mode == 1 ? 128 : 256;
  bool hit = page_x >= 0 && overlaps(s_pack_dirty, page_x, page_y, page_x + page_w - 1, page_y + 255);
  if (mode < 2) hit = hit || overlaps(s_pack_dirty, clut_x, clut_y, clut_x + (mode == 0 ? 16 : 256) - 1, clut_y);
  if (!hit) return;
  // Queued draws must sample the words as they were before the pack, so they are drawn first.
  if (s_fb_n || s_tb_n) flush_batches(kSitePackSampling);
  if (gl_ready()) pack_flush();
}

// Reads the CPU-dirty area (or all of VRAM) back through the packed raw texture.
static void read_back() {
  if (s_fb_n || s_tb_n) flush_batches(kSiteEnsureCpu);
  // Pending CPU writes must reach the GPU before the read, or the read-back would overwrite newer
  // CPU words with old pixels. The pack comes last, so it includes both the drawn batches and the
  // uploads.
  if (s_up_nrects) flush_cpu_upload();
  hiw_drain();
  if (s_pack_dirty.valid) pack_flush();
  GlDirtyRect r = s_cpu_dirty.valid ? s_cpu_dirty : GlDirtyRect{0, 0, 1023, 511, 1};
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  // The pixels go straight into their place in the 1024-word rows of s_vram; alignment 2 fits
  // 16-bit words.
  glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
               s_vram + (size_t)r.y0 * 1024 + r.x0);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  ++s_readback_diag[0];
  s_gpu_dirty = 0;
  s_cpu_dirty = {};
  coh_record(7, r.x0, r.y0, r.x1, r.y1);
}

void ensure_cpu() {
  if (!gl_ready() || !s_gpu_dirty || !s_vram) return;
  // In these modes, and in netplay, the CPU copy is the one to keep, so the debt is cancelled
  // without touching it.
  if (s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up || psx_netplay_active()) {
    s_gpu_dirty = 0;
    s_cpu_dirty = {};
    return;
  }
  read_back();
}

void gl_renderer_sync_cpu() { gl_rth_guard("sync_cpu"); ensure_cpu(); }

void gl_renderer_flush_cpu_uploads() {
  gl_rth_guard("flush_uploads");
  if (!gl_ready()) return;
  if (s_fb_n || s_tb_n) flush_batches(kSiteFlushUploads);
  if (s_up_nrects) flush_cpu_upload();
}

void gl_renderer_invalidate_present() {
  gl_rth_guard("invalidate_present");
  s_stereo_valid = 0;
  interp_reset();
  present_forget(8);
}

static void restage_whole_vram() {
  s_up_nrects = 0;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
}

void gl_renderer_restage_vram_after_savestate() {
  gl_rth_guard("restage");
  gpu_hd_textures_restage();
  if (!gl_ready() || !s_vram) return;
  // The 24-bit skip is lifted so the whole restored VRAM is uploaded. If the display is in 24-bit
  // mode, the skip is then set again and the visible band is marked.
  s_d24_skip_fb = {};
  s_depth24_skip_up = 0;
  restage_whole_vram();
  if (gl_rth_display_depth24()) {
    s_depth24_skip_up = 1;
    depth24_mark_scanout_band();
  }
  if (s_cpu_auth_dual || s_hd_native_authority) s_gpu_dirty = 0, s_cpu_dirty = {};
}

int gl_renderer_set_cpu_auth_dual(int on) {
  gl_rth_guard("cpu_auth_dual");
  s_cpu_auth_dual = on ? 1 : 0;
  if (s_cpu_auth_dual) s_gpu_dirty = 0, s_cpu_dirty = {};
  return s_cpu_auth_dual;
}
int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual; }

void gl_renderer_set_hd_texture_mode(int mode) {
  gl_rth_guard("hd_texture_mode");
  s_hd_authority_pending = 0;
  const int want = mode != 0;
  if (want == s_hd_native_authority) return;
  if (!gl_ready()) {
    s_hd_native_authority = want;
    s_gpu_dirty = 0, s_cpu_dirty = {};
    return;
  }
  if (s_fb_n || s_tb_n) flush_batches(kSiteHdAuthority);
  if (s_up_nrects) flush_cpu_upload();
  if (!want) {
    restage_whole_vram();
    s_hd_native_authority = 0;
  } else {
    // The read-back has to come before the flag is set, because ensure_cpu drops its marks unread
    // once native authority is on. Leaving the mode runs the other way: the whole CPU copy is
    // uploaded first.
    ensure_cpu();
    s_hd_native_authority = 1;
  }
  s_gpu_dirty = 0, s_cpu_dirty = {};
}

// ---- 24-bit display policy ----------------------------------------------------------------------

// The displayed band in VRAM words (a 24-bit pixel takes one and a half): origin and size.
struct Band {
  int x, y, w, h;
};
static Band display_band() {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  // The width is rounded up to whole words, with a floor of 8: 320 pixels take (960 + 1) / 2 = 480
  // words.
  return {d.display_x & 1023, d.display_y & 511, 3 * d.width + 1 <= 15 ? 8 : (3 * d.width + 1) / 2,
          std::max(d.height, 1)};
}

void depth24_mark_scanout_band() {
  const Band b = display_band();
  const int x1 = std::min(b.x + b.w - 1, 1023), y1 = std::min(b.y + b.h - 1, 511);
  if (b.x <= x1 && b.y <= y1) dirty_add(&s_d24_skip_fb, b.x, b.y, x1, y1);
}

void depth24_upload_policy() {
  if (!gl_ready()) return;
  if (gl_rth_display_depth24()) {
    if (!s_depth24_skip_up) {
      // As with native authority, the last read-back must happen before s_depth24_skip_up is set.
      // Uploads still queued are then dropped; leaving the mode stages everything again.
      ensure_cpu();
      s_up_nrects = 0;
      s_d24_skip_fb = {};
    }
    s_depth24_skip_up = 1;
    return;
  }
  if (!s_depth24_skip_up) return;
  // Leaving the policy: the CPU copy holds every movie frame and every upload dropped meanwhile,
  // so it is staged again whole rather than cleared to zeros.
  s_depth24_skip_up = 0;
  if (s_fb_n || s_tb_n) flush_batches(kSiteDepth24);
  s_d24_skip_fb = {};
  restage_whole_vram();
  gpu_depth24_upload_span_reset();
  gl_renderer_invalidate_present();
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (pass_refuse_write("upload", x, y, w, h)) return;
  // The policy runs before the new words are stored, since entering 24-bit mode may read back and
  // would overwrite them.
  if (gl_ready()) depth24_upload_policy();
  sw_vram_transfer_in(x, y, w, h, src);
  if (s_depth24_skip_up && gl_rth_display_depth24() && w > 0 && h > 0 && (w > 256 || h > 256)) {
    const Band b = display_band();
    const int bx = b.x, by = b.y, bw = b.w, bh = b.h;
    const int tx = x & 1023, ty = y & 511;
    const bool overlap = tx < bx + bw && tx + w > bx && ty < by + bh && ty + h > by;
    // A transfer counts as a movie frame if its height is near the band's and its width at least
    // three quarters of it, or if it has at least half the band's area. For a 480x240 band,
    // heights 232..256 with widths from 360 pass the first test. Such a frame skips the upload
    // queue, unless it covers all of VRAM.
    const bool shaped = (h >= bh - 8 && h <= bh + 16 && w >= bw * 3 / 4) || (int64_t)w * h * 2 >= (int64_t)bw * bh;
    if (overlap && shaped) {
      if (w >= 1024 && h >= 512) up_add_transfer(x, y, w, h);
      depth24_mark_scanout_band();
      coh_record(9, tx, ty, tx + w - 1, ty + h - 1);
      return;
    }
  }
  up_add_transfer(x, y, w, h);
  coh_record(9, x & 1023, y & 511, (x & 1023) + w - 1, (y & 511) + h - 1);
}
