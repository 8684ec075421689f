// Frame passes end to end on a hidden window and an injected clock: frame blending presents a guest
// frame, the planner asks for in-between phases from the time it left idle, frame passes fill a
// generation, and the next frame's interval shows the generation's images instead of a cross-fade.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "render/gl/frame_interpolation.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/host_time.h"
#include "render/gl/tests/fakes/openxr_fake.h"
#include "render/gl/tests/fakes/present_fake.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/pass/pass_state.h"

namespace {

// A 1 MHz counter that sleeping advances.
uint64_t s_now = 1000000;
uint64_t fake_counter() { return s_now++; }
uint64_t fake_frequency() { return 1000000; }
void fake_sleep(uint32_t us) { s_now += us; }
const PsxHostClock kFakeClock = {fake_counter, fake_frequency, fake_sleep};

class GlPassGen : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    SDL_SetWindowSize(s_win, 640, 480);
    SDL_SyncWindow(s_win);
    present_fake_reset();
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_scanlines(0, 0.5f);
    present_forget(0);
    g_gl_swap_readback = &readback_;
    s_now = 1000000;
    psx_host_clock_set(&kFakeClock);
    gl_renderer_pass_set_flip_shown(0);
  }
  void TearDown() override {
    if (s_pass_active) transaction_restore_ex(0);
    g_gl_swap_readback = nullptr;
    present_fake_reset();
    gl_renderer_set_interpolation_source(0);
    gl_renderer_set_interpolation(0, 0, 60, 0, 60);
    g_fake_openxr_session = 0;
    psx_host_clock_set(nullptr);
  }
  std::array<int, 3> Shown(int x, int y) const {  // top-left origin
    const uint8_t* p = &pixels_[((size_t)(readback_.height - 1 - y) * readback_.width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  static GlPassGenDiag Diag() {
    GlPassGenDiag d{};
    gl_renderer_pass_diag(&d);
    return d;
  }
  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(1280 * 1024 * 4);
  GlSwapReadback readback_ = {pixels_.data(), (int32_t)pixels_.size(), 0, 0, 0};
};

bool red(const std::array<int, 3>& c) { return c[0] >= 240 && c[1] == 0 && c[2] == 0; }
bool green(const std::array<int, 3>& c) { return c[0] == 0 && c[1] >= 240 && c[2] == 0; }

TEST(GlPassPlanCap, ImagesAPlanMayAskForAtACaptureSize) {
  const struct {
    int w, h, cap;
  } cases[] = {{0, 0, 16}, {640, 480, 16}, {2560, 1920, 3}, {4096, 2731, 0}, {4096, 2730, 1}};
  for (const auto& c : cases) EXPECT_EQ(pass_plan_image_cap(c.w, c.h), c.cap) << c.w << "x" << c.h;
}

TEST_F(GlPassGen, PlannedPassesFillAGenerationThatTheNextFramePresents) {
  // 60 guest frames per second shown at 240 presents per second: four presents per frame, held.
  gl_renderer_set_interpolation(1, 2, 240, 240, 60);
  gl_renderer_set_interpolation_source(1);
  uint32_t phases[16] = {};
  uint32_t wanted = 99;
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 0) << "nothing captured yet";
  EXPECT_EQ(wanted, 0u);

  gl_.fill_rect(0, 0, 320, 240, 0x001F);  // red
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_TRUE(red(Shown(320, 240)));
  ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
  const int n = gl_renderer_pass_plan(1, 0, phases, 16, &wanted);
  ASSERT_GE(n, 1) << "the idle waits of one interval leave time for a pass";
  EXPECT_GE(wanted, uint32_t(n));
  for (int i = 1; i < n; ++i) EXPECT_LT(phases[i - 1], phases[i]);
  GlPassPlanDiag pd{};
  gl_renderer_pass_plan_diag(&pd);
  EXPECT_EQ(pd.planned, uint32_t(n));
  EXPECT_GT(pd.idle_ms, 0.0);
  EXPECT_NEAR(pd.frame_ms, 1000.0 / 60, 0.01);
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 0) << "no interval began since";

  // The passes draw the in-between image green; the first one opens the generation.
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, i == 0, 1, 0), 1) << i;
    gl_.fill_rect(0, 0, 320, 240, 0x03E0);
    gl_renderer_pass_end(phases[i], 1);
  }
  EXPECT_EQ(s_pgen[s_pgen_write].image_count, uint32_t(n) + 1);

  // The next guest frame at the same origin: the generation is promoted, and presents past the first
  // phase show the green pass image although the real frame is red.
  const GlPassGenDiag before = Diag();
  gl_.fill_rect(0, 0, 320, 240, 0x001F);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  const GlPassGenDiag after = Diag();
  EXPECT_EQ(after.promotions, before.promotions + 1);
  EXPECT_GE(after.pass_presents, before.pass_presents + 2);
  EXPECT_EQ(after.frame_images, uint64_t(n) + 1);
  EXPECT_TRUE(green(Shown(320, 240))) << "the interval's last present shows the last pass image";
}

TEST_F(GlPassGen, APromotedGenerationExpiresPastFourIntervalsAndAnOpenXrSessionDropsIt) {
  gl_renderer_set_interpolation(1, 2, 120, 120, 60);
  gl_renderer_set_interpolation_source(1);
  gl_.fill_rect(0, 0, 320, 240, 0x001F);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  uint32_t phases[16];
  ASSERT_GE(gl_renderer_pass_plan(1, 0, phases, 16, nullptr), 1);
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
  gl_renderer_pass_end(0x8000, 1);
  gl_.fill_rect(0, 0, 320, 240, 0x001F);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  PassGeneration& g = s_pgen[s_pgen_cur];
  ASSERT_TRUE(g.active && g.presenting);
  const uint64_t expired = Diag().expired, late = Diag().late_presents;
  const uint64_t start = g.interval_start, span = g.interval_span;
  EXPECT_EQ(pass_gen_present(start + span * 102 / 100), 1);
  EXPECT_EQ(Diag().late_presents, late + 1) << "phase 1.02 is late";
  EXPECT_EQ(pass_gen_present(start + span * 45 / 10), 0);
  EXPECT_EQ(Diag().expired, expired + 1);
  EXPECT_FALSE(g.active);
  EXPECT_EQ(pass_gen_present(start), 0) << "an expired generation is not shown again";

  // A fresh generation, then an OpenXR session starting between presents drops it and resets blending.
  ASSERT_GE(gl_renderer_pass_plan(1, 0, phases, 16, nullptr), 1);
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
  gl_renderer_pass_end(0x8000, 1);
  gl_.fill_rect(0, 0, 320, 240, 0x001F);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  PassGeneration& h = s_pgen[s_pgen_cur];
  ASSERT_TRUE(h.active && h.presenting);
  g_fake_openxr_session = 1;
  EXPECT_EQ(pass_gen_present(h.interval_start), 0);
  for (const PassGeneration& k : s_pgen) EXPECT_FALSE(k.active);
  EXPECT_EQ(s_interp_valid, 0);
}

}  // namespace
