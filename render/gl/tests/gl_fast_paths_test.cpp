// The back-end's fast paths draw exactly what the general ones draw: the nearest-only textured
// program and the geometry program's compiled-out copies against the general programs, and one-pass
// uploads against two passes. Each case runs a scene both ways on the same starting VRAM and
// compares VRAM and the mask stencil.
#include <cstdio>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "render/gl/tests/gl_test_support.h"
#include "testing/child_process.h"

namespace {

struct Result {
  std::vector<uint16_t> vram;
  std::vector<uint8_t> stencil;
};

// Random VRAM (mask bits and zero words included) for the texture pages and CLUTs.
void seed_vram(const GpuBackend& b) {
  std::mt19937 rng(3);
  std::vector<uint16_t> words((size_t)1024 * 512);
  for (uint16_t& w : words) {
    const unsigned r = rng();
    w = (r & 7) == 0 ? 0 : (uint16_t)(r >> 8);
  }
  b.vram_transfer_in(0, 0, 1024, 512, words.data());
}

// Runs the scene on seeded VRAM; vram is the back-end's CPU copy. The stencil keeps the given bits
// (bit 0 is the mask bit, bit 1 the bloom classes').
Result run_scene(const GpuBackend& b, const std::vector<uint16_t>& vram, const std::function<void()>& scene,
                 uint8_t stencil_bits = 1) {
  // The upload rewrites the mask bit only: the bloom classes' bit would carry over from a run before.
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  if (scissor) glEnable(GL_SCISSOR_TEST);
  seed_vram(b);
  scene();
  flush_batches(kSiteRead);
  Result out;
  const int s = s_hr_scale;
  out.stencil.resize((size_t)1024 * s * 512 * s);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 1024 * s, 512 * s, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.stencil.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  for (uint8_t& v : out.stencil) v &= stencil_bits;
  gl_renderer_sync_cpu();
  out.vram = vram;
  return out;
}

// Differing VRAM words and stencil texels.
std::pair<size_t, size_t> differences(const Result& fast, const Result& general) {
  size_t vram_diff = 0, stencil_diff = 0;
  for (size_t i = 0; i < fast.vram.size(); ++i) vram_diff += fast.vram[i] != general.vram[i];
  for (size_t i = 0; i < fast.stencil.size(); ++i) stencil_diff += fast.stencil[i] != general.stencil[i];
  return {vram_diff, stencil_diff};
}

class GlFastPaths : public GlTest {
 protected:
  Result run(const std::function<void()>& scene, uint8_t stencil_bits = 1) {
    return run_scene(gl_, vram_, scene, stencil_bits);
  }

  void expect_same(const Result& fast, const Result& general, const char* what) {
    const auto [vram_diff, stencil_diff] = differences(fast, general);
    EXPECT_EQ(vram_diff, 0u) << what;
    EXPECT_EQ(stencil_diff, 0u) << what;
  }
};

// Textured triangles and sprites over 4-, 8- and 15-bit pages, in every blend mode, with the mask
// bits, windows, dither, raw texturing and the settings the programs take as uniforms (dither mode,
// accurate blending, field skip) switched between batches.
void textured_scene(const GpuBackend& b) {
  std::mt19937 rng(11);
  auto r = [&](int n) { return (int)(rng() % (unsigned)n); };
  for (int round = 0; round < 18; ++round) {
    const int depth = round % 3, semi = round % 5;
    const uint16_t page = (uint16_t)((round % 8) | depth << 7 | (round & 8 ? 16 : 0));
    b.set_semi_transparency(semi < 4, semi & 3);
    b.set_mask_bits(round & 1, (round >> 1) & 1);
    b.set_texture_window(round % 4 == 3 ? (2u | 3u << 5 | 1u << 10) : 0u);
    b.set_dither(round % 2);
    b.set_color_modulation(64 + r(128), 64 + r(128), 64 + r(128), round % 6 == 5);
    b.set_skip_field(round % 5 == 4 ? round & 1 : -1);
    gl_renderer_set_dithering(round % 3);
    gl_renderer_set_accurate_blending(round % 4 != 1);
    for (int i = 0; i < 10; ++i) {
      const int x = r(600), y = r(460), u = r(230), v = r(230), cx = 16 * r(40), cy = 480 + r(32);
      b.draw_shaded_textured_triangle(x, y, u, v, rng() & 0xFFFFFF, x + 6 + r(10), y + r(6), u + 12, v, rng() & 0xFFFFFF,
                                      x + r(6), y + 6 + r(10), u, v + 12, rng() & 0xFFFFFF, cx, cy, page, round % 6 == 5);
      b.draw_textured_rect(r(600), r(460), 2 + r(12), 2 + r(12), r(230), r(230), cx, cy, page);
    }
  }
  gl_renderer_set_dithering(1);
  gl_renderer_set_accurate_blending(1);
}

TEST_F(GlFastPaths, NearestTexturedProgramDrawsWhatTheGeneralOneDraws) {
  ASSERT_NE(s_tex_near_prog, 0u) << "the nearest-only program did not build";
  const Result fast = run([&] { textured_scene(gl_); });
  tex_nearest_disable(true);
  const Result general = run([&] { textured_scene(gl_); });
  tex_nearest_disable(false);
  expect_same(fast, general, "textured scene");
}

// Flat and Gouraud triangles, rectangles, lines and shaded lines in every blend mode, with the mask
// bits, dither switched between and within batches, precise triangles with colour perspective, and
// the settings the program takes as uniforms (dither mode, accurate blending, field skip, bloom
// classes).
void untextured_scene(const GpuBackend& b) {
  std::mt19937 rng(5);
  auto r = [&](int n) { return (int)(rng() % (unsigned)n); };
  auto col = [&] { return (uint16_t)rng(); };
  for (int round = 0; round < 20; ++round) {
    const int semi = round % 5;
    b.set_semi_transparency(semi < 4, semi & 3);
    b.set_mask_bits(round & 1, (round >> 1) & 1);
    b.set_skip_field(round % 7 == 6 ? round & 1 : -1);
    gl_renderer_set_dithering(round % 3);
    gl_renderer_set_accurate_blending(round % 4 != 1);
    gl_renderer_set_pgxp_color_perspective(round % 4 == 3);
    s_bcls_on = round % 6 == 2;
    for (int i = 0; i < 8; ++i) {
      // Rounds 0-5 keep dither off, 6-11 on, the rest switch it inside the batch.
      b.set_dither(round < 6 ? 0 : round < 12 ? 1 : (i & 1));
      const int x = r(560), y = r(420);
      b.draw_flat_triangle(x, y, x + 10 + r(30), y + r(8), x + r(8), y + 10 + r(30), col());
      b.draw_gouraud_triangle(x + 20, y, col(), x + 50 + r(20), y + 5, col(), x + 25, y + 40 + r(20), col());
      b.draw_flat_rect(r(600), r(460), 1 + r(40), 1 + r(40), col());
      b.draw_line(r(640), r(480), r(640), r(480), col());
      b.draw_shaded_line(r(640), r(480), col(), r(640), r(480), col());
      if (round % 2) {
        const int px = r(560), py = r(420);
        b.set_precise_triangle(1, px << 16, py << 16, (px + 40) << 16, (py + 3) << 16, (px + 5) << 16, (py + 45) << 16);
        b.set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
        b.set_depth_triangle(1, 800.0f + (float)r(4000), 900.0f, 70000.0f);
        b.draw_gouraud_triangle(px, py, col(), px + 40, py + 3, col(), px + 5, py + 45, col());
      }
    }
  }
  gl_renderer_set_pgxp_color_perspective(0);
  s_bcls_on = 0;
  gl_renderer_set_dithering(1);
  gl_renderer_set_accurate_blending(1);
  b.set_skip_field(-1);
}

TEST_F(GlFastPaths, GeometryProgramCopiesDrawWhatTheGeneralOneDraws) {
  ASSERT_TRUE(geo_variant_enter(false, false)) << "the geometry program's copies did not build";
  geo_variant_leave();
  const Result fast = run([&] { untextured_scene(gl_); }, 3);
  geo_variant_disable(true);
  const Result general = run([&] { untextured_scene(gl_); }, 3);
  geo_variant_disable(false);
  expect_same(fast, general, "untextured scene");
}

// Above 1x lines are quads in the batch, so they take the copies too.
TEST(GlFastPathsScaled, GeometryProgramCopiesDrawWhatTheGeneralOneDrawsAtTwoX) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(2)) return 1;
    std::vector<uint16_t> vram((size_t)1024 * 512);
    GL_BACKEND.init(vram.data());
    const Result fast = run_scene(GL_BACKEND, vram, [] { untextured_scene(GL_BACKEND); }, 3);
    geo_variant_disable(true);
    const Result general = run_scene(GL_BACKEND, vram, [] { untextured_scene(GL_BACKEND); }, 3);
    const auto [vram_diff, stencil_diff] = differences(fast, general);
    printf("vram_diff=%zu stencil_diff=%zu\n", vram_diff, stencil_diff);
    return vram_diff == 0 && stencil_diff == 0 ? 0 : 2;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(GlFastPaths, FilteredBatchesStayOnTheGeneralProgram) {
  // A bilinear sprite among nearest ones: the whole batch takes the general program, as before.
  auto scene = [&] {
    gl_.draw_textured_rect(10, 10, 16, 16, 0, 0, 0, 500, 12 | 2 << 7);
    gl_.set_texture_filter(1);
    gl_.draw_textured_rect(40, 10, 16, 16, 3, 3, 0, 500, 12 | 2 << 7);
    gl_.set_texture_filter(0);
    gl_.draw_textured_rect(70, 10, 16, 16, 5, 5, 0, 500, 12 | 2 << 7);
  };
  const Result fast = run(scene);
  tex_nearest_disable(true);
  const Result general = run(scene);
  tex_nearest_disable(false);
  expect_same(fast, general, "mixed filters");
}

TEST_F(GlFastPaths, OnePassUploadWritesTheColoursAndMaskStencilOfTwoPasses) {
  // The seeded VRAM is itself a full upload; add partial ones over drawn pixels.
  auto scene = [&] {
    gl_.fill_rect(0, 0, 512, 256, 0x1234);
    std::vector<uint16_t> words(37 * 19);
    for (size_t i = 0; i < words.size(); ++i) words[i] = (uint16_t)(i * 2654435761u >> 7);
    gl_.vram_transfer_in(5, 7, 37, 19, words.data());
    gl_.vram_transfer_in(1000, 500, 37, 19, words.data());  // wraps at both edges
  };
  const Result one = run(scene);
  upload_export_disable(true);
  const Result two = run(scene);
  upload_export_disable(false);
  expect_same(one, two, "uploads");
}

}  // namespace
