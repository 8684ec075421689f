// The back-end's fast paths draw exactly what the general ones draw: the nearest-only textured
// program and the geometry program's compiled-out copies against the general programs, and one-pass
// uploads against two passes. Each case runs a scene both ways on the same starting VRAM and
// compares VRAM and the mask stencil.
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "render/gl/tests/gl_fast_paths_scenes.h"
#include "render/gl/tests/gl_test_support.h"

namespace {

class GlFastPaths : public GlTest {
 protected:
  GlSceneResult run(const std::function<void()>& scene, uint8_t stencil_bits = 1) {
    return gl_scene_run(gl_, vram_, scene, stencil_bits);
  }

  void expect_same(const GlSceneResult& fast, const GlSceneResult& general, const char* what) {
    const auto [vram_diff, stencil_diff] = gl_scene_differences(fast, general);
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
  const GlSceneResult fast = run([&] { textured_scene(gl_); });
  tex_nearest_disable(true);
  const GlSceneResult general = run([&] { textured_scene(gl_); });
  tex_nearest_disable(false);
  expect_same(fast, general, "textured scene");
}


TEST_F(GlFastPaths, GeometryProgramCopiesDrawWhatTheGeneralOneDraws) {
  ASSERT_TRUE(geo_variant_enter(false, false)) << "the geometry program's copies did not build";
  geo_variant_leave();
  const GlSceneResult fast = run([&] { gl_scene_untextured(gl_); }, 3);
  geo_variant_disable(true);
  const GlSceneResult general = run([&] { gl_scene_untextured(gl_); }, 3);
  geo_variant_disable(false);
  expect_same(fast, general, "untextured scene");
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
  const GlSceneResult fast = run(scene);
  tex_nearest_disable(true);
  const GlSceneResult general = run(scene);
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
  const GlSceneResult one = run(scene);
  upload_export_disable(true);
  const GlSceneResult two = run(scene);
  upload_export_disable(false);
  expect_same(one, two, "uploads");
}

}  // namespace
