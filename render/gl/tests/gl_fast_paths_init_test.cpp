// The geometry program's copies above 1x, on a child's 2x context.
#include <cstdio>
#include <vector>

#include "render/gl/tests/gl_fast_paths_scenes.h"
#include "render/gl/tests/gl_test_support.h"
#include "testing/child_process.h"

namespace {

// Above 1x lines are quads in the batch, so they take the copies too.
TEST(GlFastPathsScaled, GeometryProgramCopiesDrawWhatTheGeneralOneDrawsAtTwoX) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(2)) return 1;
    std::vector<uint16_t> vram((size_t)1024 * 512);
    GL_BACKEND.init(vram.data());
    const GlSceneResult fast = gl_scene_run(GL_BACKEND, vram, [] { gl_scene_untextured(GL_BACKEND); }, 3);
    geo_variant_disable(true);
    const GlSceneResult general = gl_scene_run(GL_BACKEND, vram, [] { gl_scene_untextured(GL_BACKEND); }, 3);
    const auto [vram_diff, stencil_diff] = gl_scene_differences(fast, general);
    printf("vram_diff=%zu stencil_diff=%zu\n", vram_diff, stencil_diff);
    return vram_diff == 0 && stencil_diff == 0 ? 0 : 2;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
