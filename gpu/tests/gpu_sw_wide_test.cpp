// The software back-end's wide surfaces: the native-to-surface mapping, surface slots and their
// lifetime, clears, the backdrop stretch, the feedback rectangle and the conversions for presents.
#include <vector>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/tests/gpu_test_support.h"

namespace {

class SwWide : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    g_ws_bd_stretch_on = 0;  // earlier cases may leave primitives counting as backdrop
  }
  void TearDown() override {
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
    sw_renderer_set_scale(1);
    g_dbg_mode = 0;
    g_ws_bd_stretch_pct = 0;
    g_ws_bd_stretch_on = 1;
  }
  // The whole surface of a base as 16-bit pixels (the dump's 32-bit pixels turned back).
  static std::vector<uint32_t> dump(int base, int* w = nullptr) {
    const int s = sw_renderer_scale(), W = s * sw_wide_width();
    std::vector<uint32_t> px((size_t)W * s * 512);
    int dw = 0, dh = 0;
    if (sw_wide_dump_full(px.data(), (int)px.size(), &dw, &dh, base) != W * s * 512) px.clear();
    if (w) *w = dw;
    return px;
  }
  static uint32_t at(const std::vector<uint32_t>& px, int w, int x, int y) { return px[(size_t)y * w + x]; }
};

constexpr uint16_t kRed = 0x001F;

TEST_F(SwWide, NativeColumnsMapIntoTheSurfaceAtEveryScale) {
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    sw_renderer_set_scale(s);
    sw_wide_configure(424, 52);
    sw_wide_set_target(0);
    sw_draw_flat_rect(-52, 10, 1, 1, kRed);  // left of the framebuffer: only the wide surface has it
    sw_draw_flat_rect(0, 10, 1, 1, kRed);
    int w = 0;
    const std::vector<uint32_t> px = dump(0, &w);
    ASSERT_EQ(w, 424 * s);
    EXPECT_EQ(at(px, w, 0, 10 * s), sw_expand(kRed));
    EXPECT_EQ(at(px, w, 52 * s, 10 * s), sw_expand(kRed));
    EXPECT_EQ(at(px, w, 52 * s - 1, 10 * s), sw_expand(0));
    EXPECT_EQ(at(px, w, s * 424 - 1, 10 * s), sw_expand(0));
    sw_wide_configure(0, 0);
  }
}

TEST_F(SwWide, FourSurfacesAtMostAndOffsetOnlyChangesKeepThem) {
  sw_wide_configure(424, 52);
  for (int base : {0, 320, 640, 768}) {
    sw_wide_set_target(base);
    sw_draw_flat_rect(base, 0, 4, 4, kRed);
  }
  sw_wide_set_target(896);  // a fifth: nothing bound, primitives draw native only
  sw_draw_flat_rect(896, 0, 4, 4, kRed);
  EXPECT_TRUE(dump(896).empty());
  EXPECT_EQ(vram_at(896, 0), kRed);
  sw_wide_configure(424, 40);
  int w = 0;
  std::vector<uint32_t> px = dump(320, &w);
  ASSERT_FALSE(px.empty()) << "an offset change alone keeps the surfaces";
  EXPECT_EQ(at(px, w, 52, 0), sw_expand(kRed));
  sw_wide_configure(400, 40);
  EXPECT_TRUE(dump(320).empty()) << "a new width drops them";
}

TEST_F(SwWide, ClearsAndMarginClears) {
  sw_wide_configure(424, 52);
  sw_wide_clear(0, 500, 100, kRed);  // rows 500-511 only
  int w = 0;
  std::vector<uint32_t> px = dump(0, &w);
  EXPECT_EQ(at(px, w, 200, 499), sw_expand(0));
  EXPECT_EQ(at(px, w, 200, 500), sw_expand(kRed));
  EXPECT_EQ(at(px, w, 423, 511), sw_expand(kRed));
  sw_wide_clear(0, 0, 512, 0x7FFF);
  sw_wide_clear_margins(0, 0, 512, 0, 2);
  px = dump(0, &w);
  EXPECT_EQ(at(px, w, 51, 3), sw_expand(0x7FFF)) << "left kept";
  EXPECT_EQ(at(px, w, 371, 3), sw_expand(0x7FFF));
  EXPECT_EQ(at(px, w, 372, 3), sw_expand(0));
  const struct {
    int width, offset;
  } none[] = {{424, 0}, {104, 52}};  // no margin; margins meeting in the middle
  for (const auto& c : none) {
    sw_wide_configure(0, 0);
    sw_wide_configure(c.width, c.offset);
    sw_wide_clear(0, 0, 512, 0x7FFF);
    sw_wide_clear_margins(0, 0, 512, 0, 3);
    px = dump(0, &w);
    EXPECT_EQ(at(px, w, 0, 0), sw_expand(0x7FFF)) << c.width << " " << c.offset;
  }
}

TEST_F(SwWide, FlatRectangleOverThePictureFillsTheWholeSurface) {
  sw_wide_configure(424, 52);
  sw_wide_set_target(320);
  sw_draw_flat_rect(320, 4, 320, 2, kRed);
  sw_draw_flat_rect(321, 8, 318, 2, kRed);  // one column short on each side: its own width only
  int w = 0;
  const std::vector<uint32_t> px = dump(320, &w);
  EXPECT_EQ(at(px, w, 0, 4), sw_expand(kRed));
  EXPECT_EQ(at(px, w, 423, 5), sw_expand(kRed));
  EXPECT_EQ(at(px, w, 52, 8), sw_expand(0));
  EXPECT_EQ(at(px, w, 53, 8), sw_expand(kRed));
}

TEST_F(SwWide, BackdropStretchFactor) {
  sw_wide_configure(424, 52);
  sw_wide_set_target(0);
  g_dbg_mode = 7;  // every primitive counts as backdrop
  g_ws_bd_stretch_on = 1;
  const struct {
    int pct;
    float factor;
  } cases[] = {{0, 1.325f}, {150, 1.5f}};
  for (const auto& c : cases) {
    g_ws_bd_stretch_pct = c.pct;
    SwWideStretch st{};
    ASSERT_TRUE(sw_wide_stretch(&st));
    EXPECT_FLOAT_EQ(st.factor, c.factor);
    EXPECT_EQ(st.centre, 160);
  }
  g_ws_bd_stretch_pct = 0;
  sw_draw_flat_rect(0, 20, 320, 1, kRed);  // spans the picture: the whole width anyway
  sw_draw_flat_rect(100, 30, 120, 1, kRed);  // 100..220 about 160 -> 80.5..239.5, rounded away from 0
  int w = 0;
  const std::vector<uint32_t> px = dump(0, &w);
  EXPECT_EQ(at(px, w, 0, 20), sw_expand(kRed));
  EXPECT_EQ(at(px, w, 52 + 80, 30), sw_expand(0));
  EXPECT_EQ(at(px, w, 52 + 81, 30), sw_expand(kRed));
  EXPECT_EQ(at(px, w, 52 + 239, 30), sw_expand(kRed));
  EXPECT_EQ(at(px, w, 52 + 240, 30), sw_expand(0));
  g_dbg_mode = 0;
  SwWideStretch st{};
  EXPECT_FALSE(sw_wide_stretch(&st)) << "not a backdrop primitive";
}

TEST_F(SwWide, FeedbackNeverFromItselfAndAlwaysMasked) {
  sw_wide_configure(424, 52);
  sw_wide_clear(0, 0, 512, 0);
  sw_wide_set_target(0);
  sw_draw_flat_rect(0, 0, 2, 1, 0x0001);  // row 1 below it stays 0x0000
  sw_wide_set_target(320);
  sw_wide_clear(320, 0, 512, 0x7FFF);
  sw_wide_feedback_rect(320, 320, 0, 320, 0, 2, 1, 128, 128, 128, 1, -1);  // itself: nothing
  int w = 0;
  std::vector<uint32_t> px = dump(320, &w);
  EXPECT_EQ(at(px, w, 52, 0), sw_expand(0x7FFF));
  sw_wide_feedback_rect(0, 0, 0, 320, 0, 2, 2, 128, 128, 128, 1, -1);
  px = dump(320, &w);
  EXPECT_EQ(at(px, w, 52, 0), sw_expand(0x0001));
  EXPECT_EQ(at(px, w, 52, 1), sw_expand(0x7FFF)) << "a 0x0000 source pixel is not drawn";
  sw_wide_configure(0, 0);
  // Bit 15 of what feedback stores, read back through the native pipeline's own surface.
  sw_wide_configure(424, 52);
  sw_wide_set_target(0);
  sw_draw_flat_rect(0, 0, 1, 1, 0x0001);
  sw_wide_set_target(320);
  sw_set_mask_bits(0, 1);  // mask check: a second feedback must not overwrite the first
  sw_wide_feedback_rect(0, 0, 0, 320, 0, 1, 1, 128, 128, 128, 1, -1);
  sw_draw_flat_rect(320, 0, 1, 1, kRed);
  px = dump(320, &w);
  EXPECT_EQ(at(px, w, 52, 0), sw_expand(0x0001)) << "the stored pixel carries bit 15";
}

TEST_F(SwWide, DisplayAndDumpNeedTheirSurfaceAndRoom) {
  sw_wide_configure(424, 52);
  std::vector<uint32_t> px(424 * 512);
  int w = 0, h = 0;
  EXPECT_EQ(sw_wide_dump_full(px.data(), (int)px.size(), &w, &h, 0), 0) << "no surface yet";
  sw_wide_clear(0, 0, 512, kRed);
  EXPECT_EQ(sw_wide_dump_full(px.data(), (int)px.size() - 1, &w, &h, 0), 0) << "one pixel short";
  EXPECT_EQ(sw_wide_dump_full(px.data(), (int)px.size(), &w, &h, 0), 424 * 512);
  EXPECT_EQ(w, 424);
  EXPECT_EQ(h, 512);
  std::vector<uint32_t> shown(424 * 240, 1);
  EXPECT_EQ(sw_render_wide_display(shown.data(), 424 * 4, 0, 300, 240), 424 * 240);
  EXPECT_EQ(shown[424 * 239 + 423], sw_expand(kRed)) << "rows past the bottom repeat the last one";
  EXPECT_EQ(sw_render_wide_display(shown.data(), 424 * 4, 320, 0, 240), 0);
}

}  // namespace
