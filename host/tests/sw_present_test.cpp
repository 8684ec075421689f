// The software presenter in a real SDL window (skipped without a display), screenshots, the present
// ring and the debug setters.
#include <gtest/gtest.h>

#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/tests/png_image.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "diag/frame_diagnostics.h"
#include "gpu/gpu.h"
#include "host/frame_pacing.h"
#include "host/sw_present.h"
#include "host/tests/fakes/frame_neighbour_fakes.h"
#include "host/tests/frame_test_display.h"
#include "host/tests/frame_test_support.h"
#include "host/video_resolution.h"

// SDL's video back-end (linked statically) keeps a few small allocations past SDL_Quit, which the
// leak checker of sanitizer builds would report at exit; leak checks stay on in the host binaries
// that open no window.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// The tests write their pictures into a folder named after the process, so test processes running
// side by side don't overwrite each other's files.
class SwPresentTest : public FrameHostTest {
 protected:
  std::string dir_;
  void SetUp() override {
    FrameHostTest::SetUp();
    dir_ = (std::filesystem::temp_directory_path() / ("sw_present_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    FrameHostTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // Counts the presents that went through according to the fakes' log; a vblank that skips its
  // present adds nothing.
  int presents() const { return int(std::count(g_frame_fakes.log.begin(), g_frame_fakes.log.end(), "present ok")); }
  // Presents once with a screenshot request and returns the decoded file.
  TestPng shot(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    // Read before the request, because a served request raises the sequence by one whether or not
    // the file was written; present_shot_ok tells the two apart.
    const uint32_t seq = present_shot_seq();
    EXPECT_EQ(present_shot_request(path.c_str()), 1);
    vblank_present();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    return test_png_load(path);
  }
};

TEST_F(SwPresentTest, AdaptiveAspectFollowsTheWindow) {
  struct Case {
    int w, h, num, den;
  };
  // 641 x 480 is one column off 4:3 and snaps to it, while 642 x 480 keeps its own ratio, reduced
  // by 6 to 107:80.
  for (const Case& c : {Case{641, 480, 4, 3}, Case{1280, 720, 16, 9}, Case{642, 480, 107, 80}}) {
    if (!start_window(c.w, c.h)) GTEST_SKIP() << "no display";
    g_ws_adaptive_view = true;
    vblank_adaptive_aspect_and_widescreen();
    EXPECT_EQ(g_video_aspect_num, c.num) << c.w << "x" << c.h;
    EXPECT_EQ(g_video_aspect_den, c.den) << c.w << "x" << c.h;
    // Integer division: 16:9 gives 7680 / 9 = 853 columns, 107:80 gives 642.
    EXPECT_EQ(g_logical_w, c.num * 480 / c.den);
    // Gives the next size a fresh host; after the last case the fixture's own TearDown cleans up
    // this SetUp.
    TearDown(), SetUp();
  }
}

TEST_F(SwPresentTest, ADisabledDisplayIsPresentedBlackOnce) {
  if (!start_window()) GTEST_SKIP() << "no display";
  show_test_display(320, 240);
  // GP1 command 03 with bit 0 set turns the display off.
  gpu_write_gp1(0x03000001);
  vblank_present();
  vblank_present();
  EXPECT_EQ(presents(), 1);
  // The second black present above was skipped as a repeat; this flag makes the next one go
  // through all the same.
  s_force_present_after_load = true;
  vblank_present();
  EXPECT_EQ(presents(), 2);
  PsxPresentRecord r{};
  ASSERT_EQ(present_ring_get(present_ring_total() - 1, &r), 1);
  // Path 0 is the black present; a picture is recorded as path 1.
  EXPECT_EQ(r.path, 0);
  EXPECT_EQ(r.c, 0);
  // Forced again, since shot() needs a present to take its picture from and a repeated black one
  // would be skipped.
  s_force_present_after_load = true;
  const TestPng black = shot("black.png");
  ASSERT_EQ(black.w, 640);
  EXPECT_EQ(black.at(320, 240), 0u);
}

TEST_F(SwPresentTest, ThePictureFillsTheWindowAtTwiceItsSize) {
  if (!start_window()) GTEST_SKIP() << "no display";
  show_test_display(320, 240);
  const TestPng img = shot("s.png");
  ASSERT_EQ(img.w, 640);
  ASSERT_EQ(img.h, 480);
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  int mismatches = 0;
  // The odd steps land on even and odd window positions alike, so both halves of each doubled
  // pixel are compared. Mismatches are counted to give one failure instead of thousands.
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 5) {
      uint8_t r, g, b;
      gpu_display_pixel_rgb(&di, x / 2, y / 2, &r, &g, &b);
      mismatches += img.at(x, y) != (uint32_t(r) << 16 | uint32_t(g) << 8 | b);
    }
  EXPECT_EQ(mismatches, 0);
  PsxPresentRecord rec{};
  ASSERT_EQ(present_ring_get(present_ring_total() - 1, &rec), 1);
  EXPECT_EQ(rec.path, 1);
  EXPECT_EQ(rec.a, 320);
  EXPECT_EQ(rec.b, 240);
}

// The presented-image ring gets the picture of each present while a debug client asks for it.
TEST_F(SwPresentTest, PresentsReachTheImageRingWhileAClientAsks) {
  if (!start_window()) GTEST_SKIP() << "no display";
  int before = 0, after = 0;
  show_test_display(320, 240);
  present_image_ring_span(nullptr, nullptr, &before);
  vblank_present();
  present_image_ring_span(nullptr, nullptr, &after);
  // Presenting alone must not fill the ring.
  EXPECT_EQ(after, before) << "nobody asked";
  present_image_ring_set_wanted(1);
  show_test_display(320, 240);
  vblank_present();
  present_image_ring_set_wanted(0);
  uint32_t oldest = 0, newest = 0;
  present_image_ring_span(nullptr, nullptr, &after);
  present_image_ring_sequence_span(&oldest, &newest);
  ASSERT_EQ(after, before + 1);
  uint8_t* rgb = nullptr;
  int w = 0, h = 0;
  uint32_t frame = 0;
  ASSERT_EQ(present_image_ring_get_sequence_rgb(newest, &rgb, &w, &h, &frame), 1);
  EXPECT_EQ(w, 160);  // 320 x 240 at 120 rows
  EXPECT_EQ(h, 120);
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  uint8_t r, g, b;
  gpu_display_pixel_rgb(&di, 100, 60, &r, &g, &b);
  // Picture pixel (100, 60) halves to (50, 30), whose red byte is at index 14550. RGB565 keeps
  // five bits of red, so the low three are dropped on both sides.
  EXPECT_EQ(rgb[(30 * 160 + 50) * 3] >> 3, r >> 3);  // a box of 2 x 2 pictures pixels, as RGB565
  // The ring hands out a buffer that the caller must free.
  std::free(rgb);
}

// The 640 x 480 logical picture is scaled by 720 / 480 = 1.5 to 960 x 720, which leaves bars of
// (1280 - 960) / 2 = 160 columns. The 224 lines double to 448, which leaves (480 - 448) / 2 = 16
// logical lines above, or 24 window rows, so row 10 is black.
TEST_F(SwPresentTest, ShortPicturesAreCentredAndWideWindowsPillarboxed) {
  if (!start_window(1280, 720)) GTEST_SKIP() << "no display";
  show_test_display(320, 224);
  const TestPng img = shot("wide.png");
  ASSERT_EQ(img.w, 1280);
  ASSERT_EQ(img.h, 720);
  EXPECT_EQ(s_sw_hold_dst[1], 16);   // 448 of 480 logical lines, centred
  EXPECT_EQ(s_sw_hold_dst[3], 448);
  EXPECT_EQ(img.at(100, 360), 0u);   // left bar
  EXPECT_EQ(img.at(1180, 360), 0u);  // right bar
  EXPECT_NE(img.at(200, 360), 0u);   // the picture, 960 wide from x 160
  EXPECT_EQ(img.at(640, 10), 0u);    // above the 224 lines
}

TEST_F(SwPresentTest, TheTextureAndStagingBufferNeverShrink) {
  if (!start_window()) GTEST_SKIP() << "no display";
  // This call returns 0 on success, while ensure_sdl_pixel_buf_capacity below returns 1.
  ASSERT_EQ(ensure_sdl_present_texture(1280, 1152), 0);
  ASSERT_EQ(ensure_sdl_present_texture(320, 240), 0);
  EXPECT_EQ(sdl_texture_width, 1280);
  EXPECT_EQ(sdl_texture_height, 1152);
  const size_t cap = sdl_pixel_buf_capacity;
  EXPECT_EQ(ensure_sdl_pixel_buf_capacity(16), 1);
  EXPECT_EQ(sdl_pixel_buf_capacity, cap);
}

TEST_F(SwPresentTest, AnEightTimesHostScaleStagesWhatTheBackEndDraws) {
  // Set before the window starts, because the staging buffer already has its size once
  // start_window returns.
  g_video_scale = 8;
  if (!start_window()) GTEST_SKIP() << "no display";
  // 16 times the base amount, not the 64 times that a full 8 x 8 scale would need.
  EXPECT_EQ(sdl_pixel_buf_capacity, 16u * 368640u);
  show_test_display(320, 240);
  const TestPng img = shot("x8.png");  // the picture still fills the window
  ASSERT_EQ(img.w, 640);
  EXPECT_NE(img.at(40, 240), 0u);
  EXPECT_NE(img.at(600, 240), 0u);
}

TEST_F(SwPresentTest, ScreenshotRequests) {
  if (!start_window()) GTEST_SKIP() << "no display";
  show_test_display(320, 240);
  const uint32_t seq = present_shot_seq();
  ASSERT_EQ(present_shot_request((dir_ + "/first.png").c_str()), 1);
  // A second request before the present replaces the first, so only last.png is written.
  ASSERT_EQ(present_shot_request((dir_ + "/last.png").c_str()), 1);
  vblank_present();
  // With no request pending, this present leaves the sequence alone: it has risen by one after two
  // presents.
  vblank_present();
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/first.png"));
  EXPECT_EQ(test_png_load(dir_ + "/last.png").w, 640);
  EXPECT_EQ(present_shot_request(""), 0);
  // A path of 512 characters is refused at the request, as the empty one is.
  EXPECT_EQ(psx_video_telemetry_capture(std::string(512, 'a').c_str()), 0);
  // A path that cannot be written is served as failed.
  ASSERT_EQ(present_shot_request((dir_ + "/missing/x.png").c_str()), 1);
  vblank_present();
  // A failed write still counts as served, so a client waiting on the sequence gets its answer and
  // then reads the failure from present_shot_ok.
  EXPECT_EQ(present_shot_seq(), seq + 2);
  EXPECT_EQ(present_shot_ok(), 0);
}

// Without a window the request is refused at once and the sequence stays put, so a caller must
// check the return value instead of waiting for a picture.
TEST_F(SwPresentTest, HeadlessRefusesScreenshots) {
  start_headless();
  const uint32_t seq = present_shot_seq();
  EXPECT_EQ(present_shot_request((dir_ + "/x.png").c_str()), 0);
  EXPECT_EQ(present_shot_seq(), seq);
}

// Indices count from the first record ever made, and the ring holds the last 4096. The valid ones
// run from total - 4096 to total - 1; the next one and the overwritten one are both refused.
TEST_F(SwPresentTest, PresentRingIndexing) {
  const uint64_t base = present_ring_total();
  for (int i = 0; i < 4100; ++i) present_ring_commit(3, uint16_t(i), 0, 0);
  const uint64_t total = present_ring_total();
  PsxPresentRecord r{};
  EXPECT_EQ(present_ring_get(total, &r), 0);
  EXPECT_EQ(present_ring_get(total - 4097, &r), 0);
  ASSERT_EQ(present_ring_get(total - 4096, &r), 1);
  // base takes out records made before the loop: of the 4100 written here the first four are gone,
  // so the oldest left holds 4.
  EXPECT_EQ(r.a, uint16_t(total - 4096 - base));
  ASSERT_EQ(present_ring_get(total - 1, &r), 1);
  EXPECT_EQ(r.a, 4099);
}

TEST_F(SwPresentTest, DebugDisplayAspect) {
  testing::internal::CaptureStderr();
  // A ratio taller than wide and one with a zero term are both refused.
  EXPECT_EQ(psx_debug_display_aspect(3, 4, 0), 0);
  EXPECT_EQ(psx_debug_display_aspect(16, 0, 0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tessivane: mod rejected invalid display aspect 3:4"), std::string::npos);
  EXPECT_EQ(psx_debug_display_aspect(16, 9, 0), 1);
  // Cross-multiplied, so the ratio may be stored reduced or not.
  EXPECT_EQ(g_video_aspect_num * 9, g_video_aspect_den * 16);
  EXPECT_EQ(psx_debug_display_aspect(4, 3, 0), 1);
  EXPECT_EQ(psx_debug_window_size(63, 480), 0);
}

}  // namespace
