// The back-end on a live context: the upload queue, the coherence ring, read-backs and packing,
// the VRAM comparison, the batch capacity and flush sites, and the setters' clamps.
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "gpu/gpu.h"
#include "render/gl/tests/gl_test_support.h"

namespace {

std::vector<GlDirtyRect> queue() { return std::vector<GlDirtyRect>(s_up_rects, s_up_rects + s_up_nrects); }

bool same(const GlDirtyRect& r, int x0, int y0, int x1, int y1) {
  return r.x0 == x0 && r.y0 == y0 && r.x1 == x1 && r.y1 == y1 && r.valid == 1;
}

TEST_F(GlTest, UploadQueueMergesContainsAndSplitsAtTheWrap) {
  up_add(0, 0, 9, 9);
  up_add(0, 10, 9, 19);  // same columns, touching lines: merged
  ASSERT_EQ(s_up_nrects, 1);
  EXPECT_TRUE(same(s_up_rects[0], 0, 0, 9, 19));
  up_add(20, 0, 29, 9);  // lines 0-9 differ from 0-19: a second entry
  up_add(2, 2, 5, 5);    // inside the first: nothing
  ASSERT_EQ(s_up_nrects, 2);
  up_add(15, 0, 35, 12);  // contains the second: replaces it
  ASSERT_EQ(s_up_nrects, 2);
  EXPECT_TRUE(same(s_up_rects[1], 15, 0, 35, 12));
  up_add(40, 0, 49, 12);  // same lines but a gap of 36..39: a third entry
  up_add(36, 0, 39, 12);  // same lines, touching: joins the first entry it meets
  ASSERT_EQ(s_up_nrects, 3);
  EXPECT_TRUE(same(s_up_rects[1], 15, 0, 39, 12));
  s_up_nrects = 0;
  up_add_transfer(1000, 500, 48, 20);
  const auto q = queue();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_TRUE(same(q[0], 1000, 500, 1023, 511));
  EXPECT_TRUE(same(q[1], 0, 500, 23, 511));
  EXPECT_TRUE(same(q[2], 1000, 0, 1023, 7));
  EXPECT_TRUE(same(q[3], 0, 0, 23, 7));
}

TEST_F(GlTest, SeventeenthRectangleFlushesTheQueueFirst) {
  for (int i = 0; i < 16; ++i) up_add(i * 20, i * 20, i * 20 + 4, i * 20 + 4);
  ASSERT_EQ(s_up_nrects, 16);
  const uint64_t before = gl_renderer_coh_total();
  up_add(700, 400, 710, 410);
  EXPECT_EQ(s_up_nrects, 1);
  EXPECT_EQ(gl_renderer_coh_total() - before, 16u);  // one upload event per flushed rectangle
}

TEST_F(GlTest, CoherenceRingKeepsTheLast65536Events) {
  while (gl_renderer_coh_total() < 70000) coh_record(6, 0, 0, 1, 1);
  const uint64_t n = gl_renderer_coh_total();
  GlCohEvent e;
  EXPECT_EQ(gl_renderer_coh_get(n - 65537, &e), 0);
  EXPECT_EQ(gl_renderer_coh_get(n - 65536, &e), 1);
  EXPECT_EQ(gl_renderer_coh_get(n, &e), 0);
  coh_record(5, 1020, -3, 1100, 20);  // draws are clamped to VRAM
  ASSERT_EQ(gl_renderer_coh_get(n, &e), 1);
  EXPECT_EQ(e.kind, 5);
  EXPECT_EQ(e.x0, 1020);
  EXPECT_EQ(e.y0, 0);
  EXPECT_EQ(e.x1, 1023);
}

TEST_F(GlTest, ReadBackCoversTheDirtyAreaOrAllOfVram) {
  gl_.fill_rect(32, 16, 16, 8, 0x7C1F);
  EXPECT_EQ(s_gpu_dirty, 1);
  uint64_t before[2];
  gl_renderer_readback_diag(before);
  gl_renderer_sync_cpu();
  uint64_t after[2];
  gl_renderer_readback_diag(after);
  EXPECT_EQ(after[0], before[0] + 1);
  EXPECT_EQ(vram_[20 * 1024 + 40], 0x7C1F);
  GlCohEvent e;
  ASSERT_EQ(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &e), 1);
  EXPECT_EQ(e.kind, 7);
  EXPECT_EQ(e.x0, 32);
  EXPECT_EQ(e.x1, 47);
  s_gpu_dirty = 1;  // dirty with no area: the whole VRAM
  gl_renderer_sync_cpu();
  ASSERT_EQ(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &e), 1);
  EXPECT_EQ(e.x1 - e.x0, 1023);
  EXPECT_EQ(e.y1 - e.y0, 511);
  // A single word outside the dirty area needs no read-back.
  gl_.fill_rect(0, 0, 16, 1, 0x001F);
  gl_renderer_readback_diag(before);
  EXPECT_EQ(gl_.vram_read(500, 300), 0);
  gl_renderer_readback_diag(after);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(gl_.vram_read(3, 0), 0x001F);
  gl_renderer_readback_diag(after);
  EXPECT_EQ(after[0], before[0] + 1);
}

TEST_F(GlTest, DualAuthorityNeverReadsBack) {
  gl_renderer_set_cpu_auth_dual(1);
  gl_.fill_rect(0, 0, 64, 64, 0x1234);
  EXPECT_EQ(s_gpu_dirty, 0);
  uint64_t before[2], after[2];
  gl_renderer_readback_diag(before);
  gl_renderer_sync_cpu();
  gl_renderer_readback_diag(after);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(vram_[10 * 1024 + 10], 0x1234);  // drawn by the software copy itself
}

TEST_F(GlTest, MovieFramesWhileTwentyFourBitAreNotQueuedAndLeavingRestagesAll) {
  // 320x240 at (0, 256), 24-bit: the band is 480 words wide and 240 lines high.
  for (uint32_t w : {0x05040000u, 0x06C60260u, 0x07040010u, 0x08000011u}) gpu_write_gp1(w);
  ASSERT_EQ(gpu_display_is_depth24(), 1);
  gl_.display_mode_changed();
  EXPECT_EQ(s_depth24_skip_up, 1);
  std::vector<uint16_t> frame(480 * 240, 0x1234);
  gl_.vram_transfer_in(0, 256, 480, 240, frame.data());
  EXPECT_EQ(s_up_nrects, 0);  // the frame lives in the CPU copy only
  EXPECT_TRUE(s_d24_skip_fb.valid);
  gl_.vram_transfer_in(600, 10, 4, 4, frame.data());  // anything else still queues
  EXPECT_EQ(s_up_nrects, 1);
  gpu_write_gp1(0x08000001);
  gl_.display_mode_changed();
  EXPECT_EQ(s_depth24_skip_up, 0);
  EXPECT_EQ(s_up_nrects, 0);
  // The GL copy got the frame back from the CPU copy instead of a cleared band.
  uint32_t count = 1;
  int32_t box[4];
  ASSERT_GE(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
  EXPECT_EQ(count, 0u);
  uint16_t peek[4];
  ASSERT_EQ(gl_renderer_fbo_peek(100, 300, 4, 1, peek), 1);
  EXPECT_EQ(peek[0], 0x1234);
  EXPECT_EQ(gl_renderer_fbo_peek(1021, 511, 4, 1, peek), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(1020, 511, 4, 1, peek), 1);
}

TEST_F(GlTest, DisplayReadsAtTheOutputScale) {
  gl_.fill_rect(16, 8, 16, 4, 0x03E0);
  std::vector<uint32_t> argb(64);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_read_display_hires(15, 8, 8, 2, argb.data(), argb.size(), &w, &h), 16);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(argb[0], 0xFF000000u);  // column 15 is outside the fill
  EXPECT_EQ(argb[1], 0xFF00F800u);  // green 31 in the k x 8 basis
  EXPECT_EQ(gl_renderer_read_display_hires(15, 8, 8, 2, argb.data(), 15, &w, &h), 0);
  EXPECT_EQ(gl_renderer_read_display_hires(1020, 8, 8, 2, argb.data(), argb.size(), &w, &h), 0);
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 0, 2, argb.data(), argb.size(), &w, &h), 0);
}

TEST_F(GlTest, PaletteInsidePackDirtyAreaPacksBeforeSampling) {
  s_pack_dirty = {512, 0, 600, 10, 1};
  flush_pack_if_sampling(0, 0, 0, 520, 5);  // page 0..63 misses; the 16-entry palette hits
  EXPECT_EQ(s_pack_dirty.valid, 0);
  s_pack_dirty = {512, 0, 600, 10, 1};
  flush_pack_if_sampling(0, 0, 2, 520, 5);  // 15-bit pages have no palette
  EXPECT_EQ(s_pack_dirty.valid, 1);
  flush_pack_if_sampling(448, 0, 2, 0, 0);  // a 256-wide page reaching column 703
  EXPECT_EQ(s_pack_dirty.valid, 0);
}

TEST_F(GlTest, VramDiffCountsAndSamplesEvery977th) {
  uint32_t count = 99;
  int32_t box[4], samples[16];
  uint16_t values[16];
  EXPECT_EQ(gl_renderer_vram_diff(&count, box, samples, values), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(box[0], 1024);
  EXPECT_EQ(box[1], 512);
  EXPECT_EQ(box[2], -1);
  EXPECT_EQ(box[3], -1);
  for (int i = 0; i < 2000; ++i) vram_[(size_t)i * 7] = 0x5555;  // behind the GL copy's back
  EXPECT_EQ(gl_renderer_vram_diff(&count, box, samples, values), 4);
  EXPECT_EQ(count, 2000u);
  const int idx[3] = {0, 977, 1954};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(samples[2 * k] + samples[2 * k + 1] * 1024, idx[k] * 7);
    EXPECT_EQ(values[2 * k], 0);
    EXPECT_EQ(values[2 * k + 1], 0x5555);
  }
}

// Random fills, copies (overlapping ones included), uploads and opaque draws, with random mask bits;
// the GPU target, packed, must equal the CPU copy. Blending over a blend result can round one step
// differently in an 8-bit target, and the software rasterizer steps edges from vertices outside
// VRAM its own way, so the draws are opaque and their triangles lie inside VRAM.
void random_work(const GpuBackend& gl, unsigned seed) {
  std::mt19937 rng(seed);
  auto r = [&](int n) { return (int)(rng() % (unsigned)n); };
  std::vector<uint16_t> words(64 * 64);
  for (int i = 0; i < 300; ++i) {
    const int x = r(1024), y = r(512), w = 1 + r(64), h = 1 + r(64);
    const uint16_t c = (uint16_t)(rng() & 0x7FFF);
    gl.set_mask_bits(r(2), r(4) == 0);
    switch (r(5)) {
      case 0: gl.fill_rect(x & ~15, y, (w + 15) & ~15, h, c); break;
      case 1: {
        const int sx = r(960), sy = r(448), dx = r(960), dy = r(448);
        gl.copy_rect(sx, sy, dx, dy, w, h);
        break;
      }
      case 2:
        for (uint16_t& v : words) v = (uint16_t)rng();
        gl.vram_transfer_in(x, y, w, h, words.data());
        break;
      case 3: {
        const int tx = r(1024 - 73), ty = r(512 - 73);
        gl.draw_flat_triangle(tx, ty, tx + w, ty + r(9), tx + r(9), ty + h, c);
        break;
      }
      case 4: gl.draw_flat_rect(x, y, w, h, c); break;
    }
  }
}

uint32_t target_vs_cpu_differences() {
  uint32_t count = 1;
  int32_t box[4];
  const int hd = s_hd_native_authority;
  s_hd_native_authority = 0;  // pack from the target, not from the CPU copy
  const int ok = gl_renderer_vram_diff(&count, box, nullptr, nullptr);
  s_hd_native_authority = hd;
  return ok ? count : ~0u;
}

TEST_F(GlTest, RandomWorkUnderDualAuthorityKeepsTheCopiesEqual) {
  gl_renderer_set_cpu_auth_dual(1);
  random_work(gl_, 43);
  EXPECT_EQ(s_gpu_dirty, 0);
  EXPECT_EQ(target_vs_cpu_differences(), 0u);
}

TEST_F(GlTest, RandomWorkUnderHdNativeAuthorityKeepsTheCopiesEqual) {
  gl_renderer_set_hd_texture_mode(1);
  ASSERT_EQ(s_hd_native_authority, 1);
  const int faithful = sw_faithful_authority();
  random_work(gl_, 44);
  EXPECT_EQ(sw_faithful_authority(), faithful);  // forced only around each software operation
  EXPECT_EQ(s_gpu_dirty, 0);
  EXPECT_EQ(target_vs_cpu_differences(), 0u);
  gl_renderer_set_hd_texture_mode(0);
  EXPECT_EQ(s_hd_native_authority, 0);
  EXPECT_EQ(target_vs_cpu_differences(), 0u);
}

// Sum of the flush counts of the textured or the flat batches, over the whole process.
uint64_t batch_flushes(int flat) {
  uint32_t ids[128];
  uint64_t counts[128];
  uint64_t sum = 0;
  for (int i = 0, n = gl_renderer_batch_sites(flat, ids, counts, 128); i < n; ++i) sum += counts[i];
  return sum;
}

TEST_F(GlTest, BatchCapacityThresholdsAndFlushSites) {
  const uint64_t textured = batch_flushes(0);  // earlier cases of this process may have drawn some
  for (int i = 0; i < 2729; ++i) gl_.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
  EXPECT_EQ(s_fb_n, 8187);
  gl_.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);  // 8187 is not above 8187
  EXPECT_EQ(s_fb_n, 8190);
  gl_.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
  EXPECT_EQ(s_fb_n, 3);
  gl_.set_semi_transparency(1, 2);
  gl_.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);  // a new blend mode starts a new batch
  EXPECT_EQ(s_fb_n, 3);
  gl_.set_draw_area(0, 0, 1023, 511);  // unchanged: no flush
  EXPECT_EQ(s_fb_n, 3);
  gl_.set_draw_area(0, 0, 511, 511);
  EXPECT_EQ(s_fb_n, 0);
  uint32_t ids[128];
  uint64_t counts[128];
  const int n = gl_renderer_batch_sites(1, ids, counts, 128);
  std::map<uint32_t, uint64_t> sites;
  for (int i = 0; i < n; ++i) sites[ids[i]] = counts[i];
  EXPECT_GE(sites[kSiteBatchFull], 1u);
  EXPECT_GE(sites[kSiteKeyChange], 1u);
  EXPECT_GE(sites[kSiteDrawArea], 1u);
  EXPECT_EQ(gl_renderer_batch_sites(1, ids, counts, 0), 0);
  EXPECT_EQ(batch_flushes(0), textured);  // flat draws flush no textured batch
}

TEST_F(GlTest, CullDropsOnlyWhatMissesTheGrownArea) {
  gl_.set_draw_area(100, 100, 200, 200);
  const uint64_t before = s_clipped_prims;
  gl_.draw_flat_triangle(190, 150, 201, 150, 190, 160, 0x1F);  // right edge at x2 + 1: drawn
  EXPECT_EQ(s_clipped_prims, before);
  gl_.draw_flat_triangle(202, 150, 210, 150, 205, 160, 0x1F);  // wholly past x2 + 1: culled
  EXPECT_EQ(s_clipped_prims, before + 1);
  s_pgxp_seam = 1;  // armed seams may widen it back into the area
  gl_.draw_flat_triangle(202, 150, 210, 150, 205, 160, 0x1F);
  s_pgxp_seam = 0;
  EXPECT_EQ(s_clipped_prims, before + 1);
}

TEST_F(GlTest, SmallOpaqueRectanglesStayOnTheCpu) {
  uint64_t before[2], after[2];
  gl_renderer_readback_diag(before);
  gl_.draw_flat_rect(10, 10, 16, 16, 0x03E0);  // 256 pixels
  EXPECT_EQ(vram_[12 * 1024 + 12], 0x03E0);
  EXPECT_EQ(s_gpu_dirty, 0);
  gl_.draw_flat_rect(40, 10, 16, 17, 0x03E0);  // 272 pixels: the GPU
  EXPECT_EQ(s_gpu_dirty, 1);
  gl_.draw_flat_rect(44, 12, 4, 4, 0x001F);  // meets the CPU-dirty area: the GPU
  gl_renderer_readback_diag(after);
  EXPECT_EQ(after[1], before[1] + 1);
  gl_.draw_flat_rect(80, 10, 0, 5, 0x001F);
  gl_renderer_readback_diag(after);
  EXPECT_EQ(after[1], before[1] + 1);
}

// The vertex stage's decoding of the alpha code, on the CPU.
struct Decoded {
  int mask, dither, cp;
  float sz;
};
Decoded decode(float a) {
  if (a < -1.5f) {
    uint32_t bits;
    const float f = -a;
    memcpy(&bits, &f, 4);
    const uint32_t clean = bits & ~7u;
    float sz;
    memcpy(&sz, &clean, 4);
    return {(int)(bits & 1), (int)((bits >> 2) & 1), (int)((bits >> 1) & 1), sz - 2.0f};
  }
  float code = std::floor(a / 2.0f);
  Decoded d{(int)(a - 2.0f * code), 0, 0, 0};
  if (code >= 131072.0f) d.dither = 1, code -= 131072.0f;
  if (code >= 65536.0f) d.cp = 1;
  d.sz = code - 65536.0f * (float)d.cp;
  return d;
}

TEST(GlAlphaCode, NearAndFarFormsKeepTheFlags) {
  struct Case {
    float base, sz;
    int cp;
  } cases[] = {{0, 0, 0}, {1, 100, 0}, {262145, 100, 1}, {1, 65535, 1}, {262145, 70000, 1}, {0, 70000, 0},
               {262144, 1e6f, 0}};
  for (const Case& c : cases) {
    const float a = alpha_with_depth(c.base, c.sz, c.cp);
    EXPECT_EQ(a < -1.5f, c.sz > 65535.0f) << c.sz;
    const Decoded d = decode(a);
    EXPECT_EQ(d.mask, (int)std::fmod(c.base, 2.0f)) << c.sz;
    EXPECT_EQ(d.dither, c.base >= 262144.0f) << c.sz;
    EXPECT_EQ(d.cp, c.sz > 0 ? c.cp : 0) << c.sz;
    EXPECT_NEAR(d.sz, c.sz, c.sz * 2e-6f + 0.07f) << c.sz;
  }
}

TEST(GlSetters, ClampsAndValidity) {
  for (auto [in, out] : {std::pair{0, 1}, {-5, 1}, {40, 32}, {3, 3}}) {
    glb_set_scale(in);
    EXPECT_EQ(s_req_scale, out) << in;
  }
  glb_set_scale(1);
  GL_BACKEND.set_texture_filter(7);
  EXPECT_EQ(GL_BACKEND.texture_filter(), 0);
  EXPECT_EQ(sw_texture_filter(), 1);
  GL_BACKEND.set_texture_filter(0);
  GL_BACKEND.set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
  EXPECT_EQ(s_pq_valid, 0);
  EXPECT_EQ(s_pq[2], 2.0f);
  GL_BACKEND.set_depth_triangle(1, 1.0f, NAN, 2.0f);
  EXPECT_EQ(s_pz_valid, 0);
  GL_BACKEND.set_depth_triangle(1, 1.0f, 3.0f, 2.0f);
  EXPECT_EQ(s_pz_valid, 1);
  s_pz_valid = 0;
  gl_renderer_set_dithering(3);
  EXPECT_EQ(gl_renderer_dithering(), 0);
  gl_renderer_set_dithering(2);
  EXPECT_EQ(gl_renderer_dithering(), 2);
  gl_renderer_set_dithering(1);
  gl_renderer_set_texture_lod(1, 0);
  EXPECT_EQ(gl_renderer_anisotropy(), 1);
  gl_renderer_set_texture_lod(0, 99);
  EXPECT_EQ(gl_renderer_anisotropy(), 16);
  gl_renderer_set_ws_ablate(7);
  EXPECT_EQ(gl_renderer_get_ws_ablate(), 0u);
}

}  // namespace
