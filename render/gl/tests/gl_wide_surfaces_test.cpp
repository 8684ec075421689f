// The wide surfaces on a real context: allocation per base and its limits, clears, the feedback
// rectangle, the stencil rebuild over dirty rectangles and the read-backs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/gl/gl_wide.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/wide/wide_state.h"

namespace {

// Checks the wide surfaces through the pixels that Dump reads back and through the slot globals
// behind them, such as s_wide_fbo, s_wide_base and the s_wst_ bounds. wide_configure sets a width
// and a left offset; the surface itself is made later, by a clear or by wide_set_target. Width 426
// with offset 53 puts the 4:3 picture in columns 53-372 and leaves 53 columns on either side. The
// output scale, the size limit and the slots are globals that outlive a case, so the fixture
// resets the slots around each case and puts the saved scale and limit back.
class GlWideSurfaces : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be tested again
    // before anything here touches GL.
    if (IsSkipped()) return;
    scale_ = s_out_scale, max_dim_ = s_gl_max_dim;
    gl_test_wide_reset();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skipped SetUp; without a display there is nothing to
    // free. The reset comes before the restore, so no surface made at a case's own scale is left
    // when the old scale returns.
    if (!gl_test_display_present()) return;
    gl_test_wide_reset();
    s_out_scale = scale_, s_gl_max_dim = max_dim_;
  }
  // The whole surface of a base as stored: 0xAARRGGBB, width g_wide_w (scale 1).
  std::vector<uint32_t> Dump(int base) {
    std::vector<uint32_t> px((size_t)g_wide_w * 512);
    int w = 0, h = 0;
    // The size passed is in pixels, not bytes, and the result is the number of pixels written: 426
    // * 512 = 218112 for the usual width.
    EXPECT_EQ(gl_.wide_dump_full(px.data(), (int)px.size(), &w, &h, base), g_wide_w * 512);
    return px;
  }
  static int Texture(int slot, GLenum what) {
    GLint v = 0;
    // The size is queried through the texture binding, which is left at 0 afterwards.
    glBindTexture(GL_TEXTURE_2D, s_wide_tex[slot]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
  }
  int scale_ = 1, max_dim_ = 0;
};

// The size is the configured width and 512 lines, each times the scale: 426 * 2 = 852 and 512 * 2
// = 1024. Slots fill in order of first use, so bases 0, 320, 640 and 960 take slots 0 to 3.
TEST_F(GlWideSurfaces, OneSurfacePerBaseUpToFourAtTheOutputScale) {
  s_out_scale = 2;
  gl_.wide_configure(426, 53);
  gl_.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  EXPECT_EQ(Texture(0, GL_TEXTURE_WIDTH), 852);
  EXPECT_EQ(Texture(0, GL_TEXTURE_HEIGHT), 1024);
  EXPECT_EQ(s_wide_as[0], 2);
  const int first = g_wide_cur;
  const uint64_t creates = s_cw_fbo_creates;
  gl_.wide_set_target(0);
  EXPECT_EQ(g_wide_cur, first) << "reused";
  gl_.wide_set_target(320);
  EXPECT_EQ(s_cw_fbo_creates, creates + 1);
  EXPECT_EQ(g_wide_cur, (int)s_wide_fbo[1]);
  EXPECT_EQ(s_wide_base[1], 320);
  gl_.wide_clear(640, 0, 8, 0);  // a clear makes one too
  gl_.wide_clear_margins(960, 0, 8, 0, 3);
  EXPECT_EQ(s_wide_base[3], 960);
  gl_.wide_set_target(64);
  EXPECT_EQ(g_wide_cur, 0) << "a fifth base draws to VRAM alone";
  // Counted from after the first surface: 320, 640 and 960 add three, while the reuse of 0 and the
  // refused 64 add none.
  EXPECT_EQ(s_cw_fbo_creates, creates + 3);
  // Another offset keeps the surfaces; another width frees them.
  gl_.wide_set_target(320);
  gl_.wide_configure(426, 40);
  EXPECT_EQ(g_wide_cur, (int)s_wide_fbo[1]);
  EXPECT_EQ(g_wide_off, 40);
  gl_.wide_configure(0, 0);
  EXPECT_EQ(g_wide_cur, 0);
  EXPECT_EQ(g_wide_w, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s_wide_fbo[i], 0u) << i;
    EXPECT_EQ(s_wide_base[i], -1) << i;
  }
}

// Both dimensions count against the limit. Width 400 gives 2000, which fits in 2048, but the
// height of 2560 still rules it out.
TEST_F(GlWideSurfaces, OverTheGpuLimitTheLineIsPrintedOncePerWidth) {
  s_gl_max_dim = 2048, s_out_scale = 5;  // 2130 x 2560
  testing::internal::CaptureStdout();
  gl_.wide_configure(426, 53);
  gl_.wide_set_target(0);
  gl_.wide_set_target(0);
  gl_.wide_clear(0, 0, 16, 0);
  // A new offset at the same width must not print the line again; the move to 400 below must.
  gl_.wide_configure(426, 50);
  gl_.wide_set_target(0);
  gl_.wide_configure(400, 40);
  gl_.wide_set_target(0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line =
      "tessivane: GL native-wide surface 2130x2560 at 5x exceeds the GPU limit 2048; presenting 4:3\n";
  // The first and the last match being at one position means the line occurs at most once; the
  // next check rules out that it is absent.
  EXPECT_EQ(out.find(line), out.rfind(line)) << out;
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("surface 2000x2560 at 5x exceeds"), std::string::npos) << out;
  EXPECT_EQ(g_wide_cur, 0);
  EXPECT_EQ(s_wide_fbo[0], 0u);
}

TEST_F(GlWideSurfaces, ClearsTouchTheirRowsAndMarginsOnly) {
  gl_renderer_set_wide_fast(false);  // the read-back leaves the centre alone
  gl_.wide_configure(426, 53);
  gl_.wide_clear(0, 0, 512, 0x001F);  // red
  // Rows 500 + 100 would end at 600, so the clear is cut at the surface's 512 lines.
  gl_.wide_clear(0, 500, 100, 0x8000 | (31 << 10));  // blue with the mask bit, rows 500-511
  gl_.wide_clear_margins(0, 0, 100, 31 << 5, 3);  // green margins, rows 0-99
  std::vector<uint32_t> px = Dump(0);
  // The lambda captures px by reference, so after px is assigned a new dump it reads the new
  // pixels.
  auto at = [&](int x, int y) { return px[(size_t)y * 426 + x]; };
  // A 5-bit channel is stored shifted up by three, 31 becoming 0xF8, and the mask bit becomes
  // alpha 0xFF or 0. Red without the mask bit is therefore 0x00F80000.
  EXPECT_EQ(at(200, 499), 0x00F80000u);
  EXPECT_EQ(at(200, 500), 0xFF0000F8u);
  EXPECT_EQ(at(425, 511), 0xFF0000F8u);
  EXPECT_EQ(at(0, 50), 0x0000F800u);
  EXPECT_EQ(at(52, 50), 0x0000F800u);
  EXPECT_EQ(at(53, 50), 0x00F80000u) << "the 4:3 area is no margin";
  EXPECT_EQ(at(372, 50), 0x00F80000u);
  // The right margin starts at 53 + 320 = 373 and runs to column 425.
  EXPECT_EQ(at(373, 50), 0x0000F800u);
  EXPECT_EQ(at(0, 100), 0x00F80000u);
  // Without an offset there are no margins.
  gl_.wide_configure(426, 0);
  gl_.wide_clear_margins(0, 0, 512, 0x7FFF, 3);
  px = Dump(0);
  EXPECT_EQ(at(0, 200), 0x00F80000u);
  gl_renderer_set_wide_fast(true);
}

TEST_F(GlWideSurfaces, FeedbackDrawsAnotherSurfaceButNeverItself) {
  gl_renderer_set_wide_fast(false);  // the read-back leaves the centre alone
  // Base 320 is cleared first and takes slot 0, so the target, base 0, is slot 1 in the checks
  // below.
  gl_.wide_configure(426, 53);
  gl_.wide_clear(320, 0, 10, 0x0000);         // transparent black
  gl_.wide_clear(320, 10, 10, 0x8000);        // black with the mask bit
  gl_.wide_clear(320, 20, 10, 0x001F | 0x8000);  // red
  gl_.wide_clear(0, 0, 512, 31 << 5);         // the target: green
  gl_.wide_set_target(0);
  // Wide-local columns 5..14 of both: the target's VRAM x is 5 - 53.
  gl_.wide_feedback_rect(320, 320 - 48, 0, -48, 0, 10, 30, 128, 128, 128, 1, -1);
  std::vector<uint32_t> px = Dump(0);
  auto at = [&](int x, int y) { return px[(size_t)y * 426 + x]; };
  EXPECT_EQ(at(8, 5), 0x0000F800u) << "transparent black is not drawn";
  EXPECT_EQ(at(8, 15), 0xFF000000u) << "black with the mask bit is";
  EXPECT_EQ(at(8, 25), 0xFFF80000u);
  EXPECT_EQ(at(15, 25), 0x0000F800u) << "outside the rectangle";
  EXPECT_EQ(s_wide_base[1], 0);
  // The bounds are half-open: columns 5 to 14 are kept as 5 and 15, rows 0 to 29 end at 30.
  EXPECT_EQ(s_wst_x0[1], 5) << "the target's stencil is stale there";
  EXPECT_EQ(s_wst_x1[1], 15);
  EXPECT_EQ(s_wst_y1[1], 30);
  // Modulated: half the red.
  gl_.wide_feedback_rect(320, 320 - 48, 20, -48, 40, 10, 10, 64, 64, 64, 0, -1);
  px = Dump(0);
  // A modulation of 128 leaves the colour as it is, so 64 gives 248 * 64 / 128 = 124, with one
  // step allowed for rounding.
  EXPECT_NEAR((int)(at(8, 45) >> 16 & 255), 124, 1);
  EXPECT_EQ(at(8, 45) & 0xFFFF, 0u);
  // From the target itself: nothing.
  gl_.wide_feedback_rect(0, -48, 20, -48, 60, 10, 10, 128, 128, 128, 1, -1);
  // Rows 20-29 of the target hold red in these columns from the first draw, so a copy of itself
  // would turn row 65 red instead of leaving it green.
  px = Dump(0);
  EXPECT_EQ(at(8, 65), 0x0000F800u);
  gl_renderer_set_wide_fast(true);
}

TEST_F(GlWideSurfaces, StencilRebuildDefersTheCentre) {
  gl_.wide_configure(426, 53);
  gl_.wide_set_target(0);
  // The bounds are set by hand to reach into both margins: 43 columns on the left (10-52) and 27
  // on the right (373-399), 20 rows high.
  s_wst_x0[0] = 10, s_wst_y0[0] = 0, s_wst_x1[0] = 400, s_wst_y1[0] = 20;
  const uint64_t rebuilds = s_wst_rebuilds, pixels = s_wst_px, deferred = s_wst_deferred;
  wst_rebuild(0, 1);
  // Each margin strip counts as one rebuild. The centre is not done but stays behind as the new
  // bounds, 53 to 373, until a call with 0 as the second argument does it as a third.
  EXPECT_EQ(s_wst_rebuilds, rebuilds + 2);
  EXPECT_EQ(s_wst_px, pixels + (43 + 27) * 20);
  EXPECT_EQ(s_wst_deferred, deferred + 1);
  EXPECT_EQ(s_wst_x0[0], 53);
  EXPECT_EQ(s_wst_x1[0], 373);
  wst_rebuild(0, 0);
  EXPECT_EQ(s_wst_rebuilds, rebuilds + 3);
  EXPECT_GE(s_wst_x0[0], s_wst_x1[0]) << "emptied";
  // A rectangle in a margin alone is done at once.
  s_wst_x0[0] = 0, s_wst_y0[0] = 0, s_wst_x1[0] = 20, s_wst_y1[0] = 20;
  wst_rebuild(0, 1);
  EXPECT_EQ(s_wst_deferred, deferred + 1);
  EXPECT_GE(s_wst_x0[0], s_wst_x1[0]);
}

TEST_F(GlWideSurfaces, DisplayReadBackCopiesTheCentreAndMakesNoSurface) {
  gl_.wide_configure(426, 53);
  std::vector<uint32_t> out(426 * 240, 0x12345678u);
  // With no surface for the base the call returns 0, and the case checks that asking did not
  // create one.
  EXPECT_EQ(gl_.render_wide_display(out.data(), 426 * 4, 0, 0, 240), 0);
  EXPECT_EQ(s_wide_fbo[0], 0u) << "never made by a read";
  gl_.wide_clear(0, 0, 512, 0x001F);  // red margins
  gl_.fill_rect(0, 0, 320, 100, 31 << 10);  // the 4:3 picture: blue lines 0-99, green below
  gl_.fill_rect(0, 100, 320, 140, 31 << 5);
  ASSERT_EQ(gl_.render_wide_display(out.data(), 426 * 4, 0, 8, 240), 426 * 240);
  EXPECT_EQ(out[0], 0xFFF80000u) << "alpha forced";
  EXPECT_EQ(out[60], 0xFF0000F8u) << "the centre is VRAM's";
  EXPECT_EQ(out[(size_t)91 * 426 + 60], 0xFF0000F8u) << "line 99";
  EXPECT_EQ(out[(size_t)92 * 426 + 60], 0xFF00F800u) << "line 100";
  EXPECT_EQ(out[(size_t)92 * 426 + 373], 0xFFF80000u);
  // A dump that cannot hold the whole surface holds whole rows.
  std::vector<uint32_t> few(426 * 3 + 5);
  int w = 0, h = 0;
  EXPECT_EQ(gl_.wide_dump_full(few.data(), (int)few.size(), &w, &h, 0), 426 * 3);
  EXPECT_EQ(w, 426);
  EXPECT_EQ(h, 3);
  // One pixel short of a row means no row fits, so nothing is written.
  EXPECT_EQ(gl_.wide_dump_full(few.data(), 425, &w, &h, 0), 0);
}

}  // namespace
