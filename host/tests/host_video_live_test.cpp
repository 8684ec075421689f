// Live video settings: the fullscreen switch of a real window under the test display, the restart
// bits of a live apply and the applied-resolution record.
#include <gtest/gtest.h>

#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "host/frame_pacing.h"
#include "host/host_video_settings.h"
#include "host/host_window.h"
#include "host/video_display_info.h"
#include "host/video_resolution.h"
#include "render/gl/sdl_video_init.h"

namespace {

class HostVideoLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(sdl_init_video_retry(SDL_INIT_VIDEO));
    window_ = SDL_CreateWindow("live", 640, 480, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window_, nullptr);
    SDL_SyncWindow(window_);
  }
  void TearDown() override {
    if (window_) SDL_DestroyWindow(window_);
    sdl_window = nullptr;
  }
  SDL_Window* window_ = nullptr;
};

TEST_F(HostVideoLive, WindowedToBorderlessAndBack) {
  PsxWindowFullscreen st;
  EXPECT_EQ(psx_window_fullscreen_set_state(window_, &st, 0), 0);  // already so
  ASSERT_EQ(psx_window_fullscreen_set_state(window_, &st, 1), 0);
  EXPECT_EQ(st.mode, 1);
  EXPECT_EQ(st.w, 640);
  EXPECT_EQ(st.h, 480);
  ASSERT_EQ(psx_window_fullscreen_set_state(window_, &st, 0), 0);
  EXPECT_EQ(st.mode, 0);

  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Refusals keep the recorded mode.
  EXPECT_EQ(psx_window_fullscreen_set_state(window_, &st, 3), -1);
  EXPECT_EQ(psx_window_fullscreen_set_state(nullptr, &st, 1), -1);
  EXPECT_EQ(st.mode, 0);
}

// A window asked larger than the display (window scale 4 on a small screen) ends inside its usable
// area, in the proportions it was asked in.
TEST_F(HostVideoLive, WindowLargerThanTheDisplayIsFittedIntoIt) {
  SDL_Rect a{};
  ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(window_), &a));
  const int want_w = a.w * 2, want_h = want_w * 3 / 4;
  SDL_SetWindowSize(window_, want_w, want_h);
  const int got = host_window_fit(window_, want_w, want_h);
  SDL_SyncWindow(window_);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  SDL_GetWindowSize(window_, &w, &h);
  EXPECT_EQ(got, w);
  EXPECT_GE(x, a.x);
  EXPECT_GE(y, a.y);
  EXPECT_LE(x + w, a.x + a.w) << w << "x" << h << " at " << x << "," << y;
  EXPECT_LE(y + h, a.y + a.h) << w << "x" << h << " at " << x << "," << y;
  EXPECT_NEAR(w * 3.0 / 4.0, h, 2.0);
}

TEST(HostWindowFit, FrameInsideTheAreaTable) {
  struct Case {
    HostWindowRect area;
    int top, left, bottom, right;
    HostWindowRect in, want;
  } cases[] = {
      {{0, 0, 1280, 720}, 0, 0, 0, 0, {160, 0, 960, 720}, {160, 0, 960, 720}},         // fits: untouched
      {{0, 0, 1280, 720}, 0, 0, 0, 0, {0, 0, 1280, 960}, {0, 0, 960, 720}},            // scale 4 on 720 lines
      {{0, 0, 1280, 720}, 30, 2, 2, 2, {160, 0, 960, 720}, {160, 30, 916, 688}},       // a title bar
      {{0, 0, 1280, 720}, 0, 0, 0, 0, {600, 300, 800, 600}, {480, 120, 800, 600}},     // moved back inside
      {{100, 40, 1820, 1040}, 0, 0, 0, 0, {0, 0, 640, 480}, {100, 40, 640, 480}},      // an area not at 0, 0
      {{0, 0, 1, 1}, 0, 0, 0, 0, {10, 10, 640, 480}, {10, 10, 640, 480}},              // no room: as it was
  };
  for (const Case& c : cases) {
    const HostWindowRect r = host_window_fit_rect(c.area, c.top, c.left, c.bottom, c.right, c.in);
    EXPECT_EQ(r.x, c.want.x) << c.in.w << "x" << c.in.h;
    EXPECT_EQ(r.y, c.want.y) << c.in.w << "x" << c.in.h;
    EXPECT_EQ(r.w, c.want.w) << c.in.w << "x" << c.in.h;
    EXPECT_EQ(r.h, c.want.h) << c.in.w << "x" << c.in.h;
  }
}

TEST_F(HostVideoLive, ApplyLiveRestartBitsTable) {
  sdl_window = window_;
  PsxHostVideoSettings cur;
  psx_video_current(&cur);
  EXPECT_EQ(psx_video_apply_live(&cur), 0u);
  EXPECT_EQ(psx_video_apply_live(nullptr), 0u);
  struct Case {
    const char* what;
    void (*edit)(PsxHostVideoSettings*);
    uint32_t bits;
  } cases[] = {
      {"renderer", [](PsxHostVideoSettings* s) { s->renderer = 2; }, 1},
      {"render thread", [](PsxHostVideoSettings* s) { s->render_thread = !s->render_thread; }, 4},
      {"scale", [](PsxHostVideoSettings* s) { s->scale += 1; }, 2},
      {"vsync", [](PsxHostVideoSettings* s) { s->vsync = 0; }, 0},
  };
  for (const Case& c : cases) {
    PsxHostVideoSettings want = cur;
    c.edit(&want);
    EXPECT_EQ(psx_video_apply_live(&want), c.bits) << c.what;
  }
  EXPECT_EQ(g_video_vsync, 0);  // applied live
  // A resolution change the back-end cannot make live: a restart, and the failure is recorded.
  PsxHostVideoSettings want = cur;
  want.vsync = 0;
  want.internal_resolution = -103;
  EXPECT_EQ(psx_video_apply_live(&want), 2u);
  int32_t ir = 0, ss = 0, capable = -1, failed = -1;
  psx_video_resolution_applied(&ir, &ss, &capable, &failed);
  EXPECT_EQ(ir, cur.internal_resolution);
  EXPECT_EQ(ss, 1000);
  EXPECT_EQ(capable, 0);
  EXPECT_EQ(failed, 1);
  psx_video_resolution_applied(nullptr, nullptr, nullptr, nullptr);
  // Fullscreen applies live and costs no restart.
  want = cur;
  want.vsync = 0;
  want.internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
  want.fullscreen = 1;
  EXPECT_EQ(psx_video_apply_live(&want) & ~2u, 0u);
  EXPECT_EQ(s_window_fullscreen.mode, 1);
  want.fullscreen = 0;
  psx_video_apply_live(&want);
  EXPECT_EQ(s_window_fullscreen.mode, 0);
}


TEST_F(HostVideoLive, ResolutionFactsScanlinesAndDebugKeys) {
  sdl_window = window_;
  g_video_internal_res_env = 0;
  g_video_internal_res = -2;  // automatic reads as "match the display"
  g_video_ref_lines = 240;
  g_video_scale = 3;
  int v[8];
  std::fill(std::begin(v), std::end(v), -9);
  psx_video_resolution_info(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[1], 240);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[4], 640);
  EXPECT_EQ(v[5], 480);
  EXPECT_EQ(v[6], 640);
  EXPECT_EQ(v[7], 480);
  psx_video_resolution_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The display holding the window: its mode's height, the primary display's for no window.
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetPrimaryDisplay());
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(psx_sdl_display_pixel_height(window_), mode->h);
  EXPECT_EQ(psx_sdl_display_pixel_height(nullptr), mode->h);
  sdl_window = nullptr;
  psx_video_resolution_info(nullptr, nullptr, nullptr, &v[3], &v[4], nullptr, nullptr, &v[7]);
  EXPECT_EQ(v[4] + v[7], 0);

  // A strength outside 0..1 keeps the one stored.
  psx_video_set_scanlines(1, 0.25f);
  EXPECT_EQ(psx_video_scanlines_on(), 1);
  EXPECT_FLOAT_EQ(psx_video_scanlines_strength(), 0.25f);
  psx_video_set_scanlines(0, 1.5f);
  EXPECT_EQ(psx_video_scanlines_on(), 0);
  EXPECT_FLOAT_EQ(psx_video_scanlines_strength(), 0.25f);

  char state[64] = "x";
  EXPECT_EQ(psx_debug_toggle_key('3', state, sizeof state), 0);
  EXPECT_STREQ(state, "unavailable (debug tools not built)");
  EXPECT_EQ(psx_debug_toggle_key('3', nullptr, 0), 0);
}

}  // namespace
