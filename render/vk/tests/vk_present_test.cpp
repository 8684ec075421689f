// The game picture's fitting and presenters, and the widescreen targets, on one lavapipe device with
// the validation layer on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/vk/tests/vk_test_support.h"
#include "render/vk/vk_renderer.h"
#include "render/vk/vk_test_hooks.h"

namespace {

// Checks the fitting arithmetic on plain numbers, then presents pictures and draws into widescreen
// targets on a real device. Device cases measure change: the frame number from records(), the perf
// counters and the count of framebuffers made are read before and after. The inert case has
// meaning only while no device is up, so it skips itself once one has been set up. Wide cases
// finish by dropping the current target and configuring width 0, so that later drawing gets no
// second pass.
TEST(VkFit, RectanglesAtTheAspect) {
  struct Case {
    const char* what;
    int W, H, num, den;
    // The right and bottom edges are exclusive. For 4:3 in 1920 x 1080 the picture is 1080 x 4 / 3
    // = 1440 wide, which leaves 240 on each side: 240 to 1680.
    VkFitRect want;
  } const cases[] = {
      {"pillarbox", 1920, 1080, 4, 3, {240, 0, 1680, 1080}},
      {"letterbox", 1024, 1024, 4, 3, {0, 128, 1024, 896}},
      {"exact", 1280, 960, 4, 3, {0, 0, 1280, 960}},
      {"wide in wide", 1920, 1080, 16, 9, {0, 0, 1920, 1080}},
      {"bad terms are 4:3", 1920, 1080, 0, 5, {240, 0, 1680, 1080}},
  };
  for (const Case& c : cases) {
    VkFitRect r{};
    vk_fit_rect(c.W, c.H, c.num, c.den, &r);
    EXPECT_EQ(r.x0, c.want.x0) << c.what;
    EXPECT_EQ(r.y0, c.want.y0) << c.what;
    EXPECT_EQ(r.x1, c.want.x1) << c.what;
    EXPECT_EQ(r.y1, c.want.y1) << c.what;
  }
}

TEST(VkFit, ShortCpuFramesKeepA240LineScreen) {
  struct Case {
    // Rows are scaled as if the screen had 240: 224 rows take 960 x 224 / 240 = 896 lines, centred
    // from 32 to 928, and a single row takes 4. From 240 rows up the rectangle is left as it was.
    int rows, y0, y1;
  } const cases[] = {{224, 32, 928}, {240, 0, 960}, {480, 0, 960}, {1, 478, 482}};
  for (const Case& c : cases) {
    VkFitRect r{};
    vk_fit_rect(1280, 960, 4, 3, &r);
    // This narrows the fitted rectangle in place, so vk_fit_rect has to fill it first.
    vk_fit_cpu_rows(&r, c.rows);
    EXPECT_EQ(r.y0, c.y0) << c.rows;
    EXPECT_EQ(r.y1, c.y1) << c.rows;
    EXPECT_EQ(r.x1 - r.x0, 1280) << c.rows;
  }
}

TEST(VkFit, DisplayAspectFallsBackTo43) {
  int num = 0, den = 0;
  vk_renderer_set_display_aspect(16, 9);
  vk_test_display_aspect(&num, &den);
  // Both terms are packed into one number, so 16:9 reads as 1609 and 4:3 as 403.
  EXPECT_EQ(num * 100 + den, 1609);
  vk_renderer_set_display_aspect(0, 5);
  vk_test_display_aspect(&num, &den);
  EXPECT_EQ(num * 100 + den, 403);
}

TEST(VkFit, PresentersAreInertWhileTheRendererIsDown) {
  if (vk_test_ready()) GTEST_SKIP() << "an earlier test in this process set the device up";
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
  EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0);
  const uint32_t px = 0;
  // This presenter returns nothing, so the empty record array below is the evidence that it did no
  // work.
  vk_renderer_present_cpu(&px, 1, 1, 0, 0);
  char buf[64];
  EXPECT_EQ(vk_perf_json(buf, sizeof buf, 60), 2) << "no frame was presented";
}

// Frames presented so far: one past the newest record's frame number.
int records() {
  static char buf[64 * 1024];
  const std::string all(buf, (size_t)vk_perf_json(buf, sizeof buf, 1));
  const size_t at = all.rfind("{\"f\":");
  // Frame numbers start at 0 and keep rising, so unlike a count of the stored records this does
  // not stop at 256. The 5 skips the characters before the number.
  return at == std::string::npos ? 0 : std::stoi(all.substr(at + 5)) + 1;
}

PerfFrameRecord perf() {
  PerfFrameRecord r;
  vk_test_perf_current(&r);
  return r;
}

using VkPresent = VkTest;

TEST_F(VkPresent, EveryPictureKindClosesOneFrame) {
  vk_.draw_flat_rect(0, 0, 320, 240, 0x7C00);
  const int before = records();
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 1, 1), 1) << "smooth, forced 4:3";
  std::vector<uint32_t> frame(320 * 224, 0xFF336699u);
  vk_renderer_present_cpu(frame.data(), 320, 224, 0, 0);
  vk_renderer_present_cpu(frame.data(), 320, 224, 1, 1);  // the cached image again
  vk_renderer_present_cpu(nullptr, 320, 224, 0, 0);       // a black frame
  // Two VRAM presents and three CPU ones, the null picture included, close one frame each.
  EXPECT_EQ(records(), before + 5);
  EXPECT_EQ(vk_renderer_present_wide(123, 0, 240, 0), 0) << "no widescreen target";
  EXPECT_EQ(records(), before + 5);
  EXPECT_EQ(at(5, 5), 0x7C00) << "presenting leaves VRAM as drawn";
  EXPECT_GE(vk_test_present_framebuffers_made(), 1u) << "the present pass drew";
}

TEST_F(VkPresent, PresentPassFailureBlitsFromThenOnSayingItOnce) {
  // The failure is forced before the first present of this case, so that present already has to
  // fall back to the blit.
  vk_test_force_present_pass_failure(1);
  vk_.draw_flat_rect(0, 0, 320, 240, 0x7C00);
  const uint32_t made = vk_test_present_framebuffers_made();
  const int before = records();
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, i & 1, 0), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  vk_test_force_present_pass_failure(0);
  EXPECT_EQ(records(), before + 3) << "every frame still presented, by blit";
  EXPECT_EQ(vk_test_present_pass_failed(), 1);
  EXPECT_EQ(vk_test_present_framebuffers_made(), made);
  size_t said = 0;
  for (size_t at = 0; (at = out.find("tessivane: vulkan: present pass unavailable, using blit\n", at)) != std::string::npos;
       ++at)
    ++said;
  EXPECT_EQ(said, 1u) << out;
  // The forced failure has been lifted by now, yet the back-end remembers it and goes on using the
  // blit.
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(vk_test_present_framebuffers_made(), made) << "no second try";
  EXPECT_EQ(vk_test_present_pass_failed(), 1);
}

TEST_F(VkPresent, WideTargetsFollowWidthOffsetAndKeys) {
  vk_.wide_configure(640, 64);
  EXPECT_EQ(vk_test_wide_set_target(0), 0);
  EXPECT_EQ(vk_test_wide_target_count(), 1);
  vk_.wide_configure(640, 32);
  EXPECT_EQ(vk_test_wide_target_count(), 1) << "a new offset keeps the targets";
  EXPECT_EQ(vk_test_wide_current(), 0);
  vk_.wide_configure(704, 32);
  EXPECT_EQ(vk_test_wide_target_count(), 0) << "a new width frees them";
  EXPECT_EQ(vk_test_wide_current(), -1);
  // Four keys fill the table of targets; a further key is refused with -1 and evicts none of them.
  for (int key : {0, 320, 640, 960}) EXPECT_GE(vk_test_wide_set_target(key), 0) << key;
  EXPECT_EQ(vk_test_wide_set_target(100), -1) << "a fifth key has no target";
  EXPECT_EQ(vk_test_wide_target_count(), 4);
  std::vector<uint32_t> px(704 * 2);
  EXPECT_EQ(vk_.render_wide_display(px.data(), 704 * 4, 100, 0, 1), 0) << "an unknown key reads nothing";
  EXPECT_EQ(vk_test_wide_target_count(), 4) << "and makes nothing";
  vk_.wide_disable_target();
  vk_.wide_configure(0, 0);
  EXPECT_EQ(vk_test_wide_target_count(), 0);
}

// A pixel at VRAM x appears in the target at x - key + offset: 330 - 320 + 64 = 74, and 300
// becomes 44, inside the left margin of columns 0 to 63.
TEST_F(VkPresent, BatchesLandInVramAndShiftedInTheTarget) {
  vk_.wide_configure(448, 64);  // a 320-wide frame buffer with 64 columns each side
  ASSERT_EQ(vk_test_wide_set_target(320), 0);
  const uint32_t wide = perf().wide;
  vk_.draw_flat_rect(330, 10, 4, 2, 0x001F);  // red
  vk_.draw_flat_rect(300, 20, 4, 1, 0x03E0);  // green, left of the frame buffer: in the left margin
  std::vector<uint32_t> px(448 * 16);
  ASSERT_EQ(vk_.render_wide_display(px.data(), 448 * 4, 320, 8, 16), 448 * 16);
  // The read above flushed both rectangles as one batch, so the wide pass ran once.
  EXPECT_EQ(perf().wide, wide + 1) << "one geometry flush, one wide pass";
  EXPECT_EQ(at(331, 11), 0x001F);
  // The read began at row 8, so that row is the first in px; y is given in VRAM rows.
  const auto pixel = [&](int x, int y) { return px[(size_t)(y - 8) * 448 + (size_t)x]; };
  // Five-bit channels are shifted up by three with the low bits left 0, so 31 becomes 0xF8. Red
  // lies in bits 16 to 23 and alpha is full.
  EXPECT_EQ(pixel(330 - 320 + 64, 10), 0xFFF80000u);
  EXPECT_EQ(pixel(333 - 320 + 64, 11), 0xFFF80000u);
  EXPECT_EQ(pixel(334 - 320 + 64, 11), 0xFF000000u);
  EXPECT_EQ(pixel(300 - 320 + 64, 20), 0xFF00F800u);
  // Margin clears: none without an offset; both sides with flags 3.
  const uint32_t wclr = perf().wclr;
  // Rows 8 to 11 are cleared, in the margins alone: columns 0 to 63 and 384 to 447.
  vk_.wide_clear_margins(320, 8, 4, 0x7C00, 3);
  EXPECT_EQ(perf().wclr, wclr + 1);
  ASSERT_EQ(vk_.render_wide_display(px.data(), 448 * 4, 320, 8, 16), 448 * 16);
  EXPECT_EQ(pixel(0, 9), 0xFF0000F8u);
  EXPECT_EQ(pixel(447, 9), 0xFF0000F8u);
  EXPECT_EQ(pixel(64, 9), 0xFF000000u) << "the frame buffer's columns are kept";
  EXPECT_EQ(pixel(0, 12), 0xFF000000u) << "rows below the clear are kept";
  // The width is the same, so the target stays; only the offset, and with it the margins, goes
  // away.
  vk_.wide_configure(448, 0);
  vk_.wide_clear_margins(320, 8, 4, 0x7C00, 3);
  EXPECT_EQ(perf().wclr, wclr + 1) << "no margins without an offset";
  // The target is presented at its own aspect.
  EXPECT_EQ(vk_renderer_present_wide(320, 0, 240, 0), 1);
  vk_.wide_disable_target();
  vk_.wide_configure(0, 0);
}

}  // namespace
