// The software back-end's wide surfaces: the native-to-surface mapping, surface slots and their
// lifetime, clears, the backdrop stretch, the feedback rectangle and the conversions for presents.
#include <random>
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

// The centre drawn once (primitives inside it drawn into VRAM or the high-resolution surface only,
// their rows copied into the wide surface when read) must give the surfaces that drawing every
// primitive into both gives: a random mix of primitives inside the centre, across the margins, on
// their own texture, with precise vertices, stretched, between fills, uploads, copies, clears,
// clip, view and target changes; the raw surface compared at random read points and at the end.
TEST_F(SwWide, CentreDrawnOnceGivesTheSurfacesOfDrawingEverything) {
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    std::vector<std::vector<uint16_t>> shots[2];
    uint64_t deferred[2] = {};
    for (int on = 0; on < 2; ++on) {
      std::mt19937 rng(2024 + s);
      auto r = [&rng](int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); };
      sw_renderer_set_scale(s);
      sw_set_draw_area(0, 0, 319, 239);
      sw_set_semi_transparency(0, 0);
      sw_set_mask_bits(0, 0);
      sw_wide_set_deferral(on);
      sw_wide_configure(426, 53);
      std::vector<uint16_t> init(1024 * 512);
      for (uint16_t& p : init) p = (uint16_t)rng();
      sw_vram_transfer_in(0, 0, 1024, 512, init.data());
      sw_wide_set_target(0);
      sw_fill_rect(0, 0, 320, 240, 0x1234);
      sw_wide_clear(0, 0, 240, 0x1234);
      const uint64_t deferred_before = sw_wide_deferred_count();
      auto shoot = [&] {
        sw_wide_flush();
        GpuSwTarget t;
        int shift = 0;
        if (sw_wide_target(&t, &shift)) shots[on].emplace_back(t.pixels, t.pixels + (size_t)t.width * t.height);
      };
      for (int i = 0; i < 4000; ++i) {
        const int op = r(0, 99);
        const int x = r(-70, 380), y = r(-8, 248), w = r(1, 40), h = r(1, 40);
        const uint16_t page = (uint16_t)((r(0, 1) ? 0 : 10) | r(0, 2) << 7), c = (uint16_t)rng();
        const int cx = r(0, 63) * 16, cy = r(0, 1) ? r(0, 239) : 480;
        if (op < 30) {
          if (r(0, 9) == 0) {  // precise vertices a fraction off the integer ones
            int32_t px[3] = {x << 16, (x + w) << 16, x << 16}, py[3] = {y << 16, y << 16, (y + h) << 16};
            for (int k = 0; k < 3; ++k) px[k] += r(-0x8000, 0x7FFF), py[k] += r(-0x8000, 0x7FFF);
            sw_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
          }
          if (op < 12)
            sw_draw_textured_triangle(x, y, r(0, 255), r(0, 255), x + w, y, r(0, 255), r(0, 255), x, y + h, r(0, 255),
                                      r(0, 255), cx, cy, page);
          else if (op < 20)
            sw_draw_shaded_textured_triangle(x, y, r(0, 255), r(0, 255), rng(), x + w, y + r(0, 9), r(0, 255), r(0, 255),
                                             rng(), x + r(0, 9), y + h, r(0, 255), r(0, 255), rng(), cx, cy, page, r(0, 1));
          else if (op < 25)
            sw_draw_gouraud_triangle(x, y, c, x + w, y + r(-5, 5), (uint16_t)rng(), x + r(-5, 5), y + h, (uint16_t)rng());
          else
            sw_draw_flat_triangle(x, y, x + w, y + h, x + r(-20, 20), y + r(-20, 20), c);
        } else if (op < 38) {
          if (r(0, 5) == 0)
            sw_draw_flat_rect(0, y, 320, h, c);  // the whole picture
          else
            sw_draw_flat_rect(x, y, w, h, c);
        } else if (op < 46) {
          sw_draw_textured_rect(x, y, w, h, r(0, 255), r(0, 255), cx, cy, page);
        } else if (op < 50) {
          sw_draw_textured_rect_scaled(x, y, w, h, r(0, 255), r(0, 255), r(0, 255), r(0, 255), cx, cy, page);
        } else if (op < 56) {
          if (op & 1)
            sw_draw_line(x, y, x + r(-60, 60), y + r(-60, 60), c);
          else
            sw_draw_shaded_line(x, y, c, x + r(-60, 60), y + r(-60, 60), (uint16_t)rng());
        } else if (op < 62) {
          sw_set_semi_transparency(r(0, 1), r(0, 3));
          sw_set_mask_bits(r(0, 3) == 0, r(0, 3) == 0);
        } else if (op < 65) {
          sw_fill_rect(r(0, 1) ? x & 1023 : 640, y & 511, w * 4, h * 2, c);
        } else if (op < 68) {
          const std::vector<uint16_t> block((size_t)w * h, c);
          if (op == 65) sw_vram_write(x & 1023, y & 511, c);
          if (op == 66) sw_vram_transfer_in(x & 1023, y & 511, w, h, block.data());
          if (op == 67) sw_copy_rect(r(0, 1023), r(0, 511), x & 1023, y & 511, w, h);
        } else if (op < 70) {
          if (op == 68) sw_wide_clear(0, y & 511, h, c);
          if (op == 69) sw_wide_clear_margins(0, y & 511, h, c, r(1, 3));
        } else if (op < 73) {
          const int area = r(0, 2);
          if (area == 0) sw_set_draw_area(0, 0, 319, 239);
          if (area == 1) sw_set_draw_area(0, 0, 1023, 511);
          if (area == 2) sw_set_draw_area(12, 6, 300, 200);
        } else if (op < 75) {
          if (r(0, 1))
            sw_wide_set_view(1, r(-8, 8), r(0, 20), r(0, 20));
          else
            sw_wide_set_view(0, 0, 0, 0);
        } else if (op < 77) {
          sw_wide_set_target(r(0, 3) == 0 ? 320 : 0);
        } else if (op < 79) {  // an upload: VRAM written word by word before the back-end hears where
          gr_vram_upload_set_open(1);
          gpu_get_vram()[(y & 511) * 1024 + (x & 1023)] = c;
          gr_vram_upload_set_open(0);
        } else if (op < 81) {
          g_dbg_mode = r(0, 3) ? 0 : 7;  // 7: every primitive a backdrop one, stretched
          g_ws_bd_stretch_on = 1;
        } else if (op < 83) {
          shoot();
        } else if (op < 87) {  // a frame's clear: the framebuffer and its surface rows alike
          sw_fill_rect(0, 0, 320, 240, c);
          sw_wide_clear(0, 0, 240, c);
        }
      }
      shoot();
      g_dbg_mode = 0;
      g_ws_bd_stretch_on = 0;
      deferred[on] = sw_wide_deferred_count() - deferred_before;
      sw_wide_configure(0, 0);
      sw_wide_set_view(0, 0, 0, 0);
    }
    sw_wide_set_deferral(1);
    EXPECT_EQ(deferred[0], 0u);
    EXPECT_GT(deferred[1], 300u) << "the centre was drawn once";
    ASSERT_EQ(shots[0].size(), shots[1].size());
    for (size_t k = 0; k < shots[0].size(); ++k) {
      ASSERT_EQ(shots[0][k].size(), shots[1][k].size());
      const size_t first = first_difference(shots[0][k], shots[1][k]);
      EXPECT_EQ(first, shots[0][k].size()) << "read " << k << " differs first at pixel " << first;
    }
  }
}

// The GPU's reset clears VRAM behind the back-end's back: a rectangle drawn into VRAM only, its rows
// waiting for their copy, still reaches the wide surface as it was drawn.
TEST_F(SwWide, ResetClearingVramKeepsTheCentreDrawnBeforeIt) {
  gpu_reset_state(1);  // VRAM has been written: the next reset clears it
  sw_wide_configure(424, 52);
  sw_wide_set_target(0);
  sw_set_draw_area(0, 0, 319, 239);
  sw_fill_rect(0, 0, 320, 240, 0x1234);
  sw_wide_clear(0, 0, 240, 0x1234);
  const uint64_t before = sw_wide_deferred_count();
  sw_draw_flat_rect(10, 10, 4, 4, kRed);
  ASSERT_EQ(sw_wide_deferred_count(), before + 1) << "drawn into VRAM only";
  gpu_reset_state(1);
  int w = 0;
  const std::vector<uint32_t> px = dump(0, &w);
  EXPECT_EQ(at(px, w, 52 + 10, 10), sw_expand(kRed));
  EXPECT_EQ(at(px, w, 52 + 14, 10), sw_expand(0x1234));
}

}  // namespace
