// A host pause with the OpenGL presenter, read back from a private X server: the frame presented,
// then the window overwritten, then a turn of the pause loop, which shows the frame again from the
// hold image. In a child of a process that never opened a window itself, with the real host around it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL3/SDL_video.h>

#include <cstdlib>

#include "gpu/gpu.h"
#include "host/frame_session.h"
#include "host/host_overlay.h"
#include "host/host_ports.h"
#include "host/host_window.h"
#include "host/pause_loops.h"
#include "host/sw_present.h"
#include "host/tests/frame_test_display.h"
#include "host/video_resolution.h"
#include "render/gl/gl_internal.h"
#include "testing/child_process.h"
#include "testing/x11_grab.h"

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }  // SDL's video back-end

namespace {

TEST(GlPause, AHostPauseKeepsShowingTheLastFrame) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TvXServer x(800, 600);
  ASSERT_FALSE(x.empty()) << "Xvfb did not start";
  const TvChildResult r = tv_run_in_child({{{"DISPLAY", x.name()}}, {}}, [&] {
    host_ports_install();
    gpu_init();
    g_video_scale = 1;
    HostVideoStartOptions o;
    o.uncapped = true;
    o.renderer = 1;
    if (host_video_start(o) != 0 || !g_gl_active) return 2;
    show_test_display(320, 240);
    vblank_present();
    const unsigned long w = tv_x11_window_of(x.name(), getpid());
    TvX11Image frame, overwritten, paused;
    if (!w || !tv_x11_grab(x.name(), w, &frame)) return 3;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(sdl_window);
    if (!tv_x11_grab(x.name(), w, &overwritten) || overwritten.rgb == frame.rgb) return 4;
    psx_host_pause_push("test");
    pause_held_frame_turn(false);
    if (!tv_x11_grab(x.name(), w, &paused)) return 5;
    size_t lit = 0;
    for (uint8_t v : frame.rgb) lit += v != 0;
    host_video_stop();
    return paused.rgb == frame.rgb && lit > frame.rgb.size() / 4 ? 0 : 6;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
