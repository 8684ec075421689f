// The game window's presenter: with the OpenGL setting the window gets OpenGL's own presentation
// (no SDL renderer, the dispatcher on the OpenGL back-end), a failed OpenGL start keeps the window
// with SDL's software renderer, and the bezel picture loads. Each case runs in a child of a process
// that never opened a window itself.
#include <gtest/gtest.h>

#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/png_write.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/frame_pacing.h"
#include "host/frame_session.h"
#include "host/host_ports.h"
#include "host/host_window.h"
#include "host/menu_host.h"
#include "host/mod_host_setters.h"
#include "host/sw_present.h"
#include "host/tests/fakes/frame_neighbour_fakes.h"
#include "host/tests/frame_test_display.h"
#include "host/video_resolution.h"
#include "overlay/host_osd.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_renderer.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }  // SDL's video back-end

namespace {

int count(const char* entry) {
  return int(std::count(g_frame_fakes.log.begin(), g_frame_fakes.log.end(), entry));
}

// The machine and a 640 x 480 window whose presenter the OpenGL setting chose.
int start_gl_window() {
  host_ports_install();
  gpu_init();
  frame_fakes_reset();
  g_video_scale = 1;
  g_video_aspect_num = 4, g_video_aspect_den = 3;
  HostVideoStartOptions o;
  o.uncapped = true;
  o.renderer = 1;
  return host_video_start(o);
}

TvChildResult in_child(const std::function<int()>& body) {
  return tv_run_in_child({}, [&] {
    const int status = body();
    host_video_stop();
    return status;
  });
}

TEST(GlPresenter, OpenglPresentsInTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const TvChildResult r = in_child([] {
    if (start_gl_window() != 0) return 2;
    if (!g_gl_active || gr_backend() != 1 || sdl_renderer) return 3;
    if (!(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_OPENGL)) return 4;
    show_test_display(320, 240);
    vblank_present();
    // The OpenGL swap reached the window; SDL's renderer and its on-screen display were not used.
    if (count("present ok") != 1 || count("host_osd_draw_sdl") != 0) return 5;
    host_video_stop();
    return g_gl_active || gr_backend() != 0 ? 6 : 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tessivane: renderer = opengl"), std::string::npos) << r.out;
}

// Frame interpolation blends a 4:3 picture as it blends a wide one: two guest frames, then blended
// presents in between.
TEST(GlPresenter, FrameInterpolationBlendsA43Picture) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const TvChildResult r = in_child([] {
    g_frame_interpolation = 1, g_frame_interpolation_fps = 120;
    if (start_gl_window() != 0 || !g_gl_active) return 2;
    show_test_display(320, 240);
    vblank_present();
    show_test_display(320, 240);
    vblank_present();
    int enabled = 0, suspended = 1, valid = 0;
    uint64_t swaps = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, nullptr, nullptr, &swaps);
    std::printf("enabled %d suspended %d valid %d swaps %llu\n", enabled, suspended, valid, (unsigned long long)swaps);
    return enabled && !suspended && valid == 2 && swaps >= 1 ? 0 : 3;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(GlPresenter, AFailedOpenglStartKeepsTheSoftwarePresenter) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const TvChildResult r = in_child([] {
    g_gl_test_hooks.missing_proc = "glBlitFramebuffer";
    if (start_gl_window() != 0) return 2;
    if (g_gl_active || gr_backend() != 0 || !sdl_renderer || !sdl_window) return 3;
    show_test_display(320, 240);
    vblank_present();
    if (count("host_osd_draw_sdl") != 1 || count("present ok") != 1) return 4;
    // The same in-game menu as on OpenGL, shown as the host's menu image.
    char menu[1024];
    psx_debug_menu_host_json(menu, sizeof menu);
    return std::string(menu).find("\"provider\":\"kesh\",\"attached\":1") != std::string::npos ? 0 : 5;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OpenGL could not start on the game window"), std::string::npos) << r.out;
}

TEST(GlPresenter, BezelArtworkLoads) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TvTempDir dir("gl_presenter");
  const std::string picture = dir.str() + "/bezel.png";
  const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  std::string error;
  ASSERT_TRUE(png_publish_channels(picture, rgb, 2, 2, &error)) << error;
  const struct {
    std::string path, line;
    int has;
  } cases[] = {{picture, "tessivane: bezel artwork 2x2 from " + picture, 1},
               {dir.str() + "/missing.png", "tessivane: bezel artwork not loaded: " + dir.str() + "/missing.png", 0}};
  for (const auto& c : cases) {
    const TvChildResult r = in_child([&] {
      g_bezel_path = c.path;
      if (start_gl_window() != 0 || !g_gl_active) return 2;
      return gl_renderer_has_bezel() == c.has ? 0 : 3;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

}  // namespace
