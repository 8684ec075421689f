// Shutting the OpenGL back-end down with the render thread running, in a child of a process that
// never opened a window itself.
#include <vector>

#include "gpu/gpu_render.h"
#include "render/gl/render_thread.h"
#include "render/gl/tests/gl_test_support.h"
#include "testing/child_process.h"

namespace {

TEST(GlRenderThreadShutdown, StopsTheRenderThreadBeforeTheContextGoes) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const TvChildResult r = tv_run_in_child({}, [] {
    static std::vector<uint16_t> vram(1024 * 512);
    if (!gl_test_init_in_child(2)) return 10;
    GL_BACKEND.init(vram.data());
    gr_set_backend(1);
    if (!gl_renderer_render_thread_start(2)) return 11;
    for (int i = 0; i < 200; ++i) gr_active_table()->fill_rect(i, i, 32, 32, (uint16_t)i);
    gl_renderer_shutdown();
    return rt_running() || gl_renderer_render_thread_active() || gl_backend_get() ? 12 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
