// Temporal frame blending and dynamic resolution on a hidden window: the blending configuration, the
// flip-aware phases, the interval loop on an injected clock, the blend maths against a C mirror; the
// live scale fit, steps that keep the picture, deferral during a render pass, allocation failures,
// wide surfaces, and the statistics beside a running render thread.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/host_time.h"
#include "render/gl/tests/fakes/openxr_fake.h"
#include "render/gl/tests/fakes/present_fake.h"
#include "render/gl/tests/gl_render_thread_fixture.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/pass/pass_state.h"
#include "render/wide/wide_state.h"

namespace {

// A 1 MHz counter that sleeping advances, and spinning on it by a tick per read.
uint64_t s_now = 1000000;
uint64_t fake_counter() { return s_now++; }
uint64_t fake_frequency() { return 1000000; }
void fake_sleep(uint32_t us) { s_now += us; }
const PsxHostClock kFakeClock = {fake_counter, fake_frequency, fake_sleep};

// The back-end's scale, its live switch and the blending state go back to how other tests expect them.
void restore_scale_and_blending() {
  g_gl_test_hooks.fail_alloc_scales = 0;
  s_pass_active = 0;
  if (s_hr_scale != 1) gl_renderer_set_internal_scale_live(1);
  dyn_free_objects();
  dyn_reset_stats();
  s_dyn_on = 0;
  gl_renderer_set_interpolation_suspended(0);
  gl_renderer_set_interpolation_source(0);
  gl_renderer_set_interpolation(0, 0, 60, 0, 60);
  g_fake_openxr_session = 0;
  psx_host_clock_set(nullptr);
}

// The 1x reduction of a VRAM rectangle of the target: the lower-left texel of each console pixel.
std::vector<uint32_t> reduce(int x, int y, int w, int h) {
  const int s = s_hr_scale;
  std::vector<uint32_t> all((size_t)w * s * h * s), out((size_t)w * h);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x * s, y * s, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) out[(size_t)j * w + i] = all[(size_t)j * s * w * s + (size_t)i * s];
  return out;
}

GlDynresStats dyn_stats() {
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  return st;
}

// ---- Dynamic resolution --------------------------------------------------------------------------

TEST(GlDynresMaths, LiveScaleFitsTheTextureLimitAndTheBudget) {
  const uint64_t MiB = 1048576;
  const struct {
    int asked, max_dim;
    uint64_t budget;
    int want;
  } cases[] = {
      {40, 16384, 1024 * MiB, 16},  // 16384 / 1024; 16 x 16 x 4 MiB is exactly 1 GiB
      {40, 0, 0, 32},               // no limit: the ceiling
      {16, 16384, 1023 * MiB, 15},  // a mebibyte short of 16x
      {5, 4096, 0, 4},
      {1, 4096, 0, 1},
      {0, 4096, 0, 1},
      {-3, 0, 0, 1},
      {4, 0, 64 * MiB, 4},
      {5, 0, 64 * MiB, 4},
      {3, 1000, 0, 1},  // not even 1x fits: never below 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(gl_live_scale_fit(c.asked, c.max_dim, c.budget), c.want)
        << c.asked << " max " << c.max_dim << " budget " << c.budget / MiB;
}

class GlDynresTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    restore_scale_and_blending();
    gl_.set_draw_area(kX, kY, kX + kW - 1, kY + kH - 1);
  }
  void TearDown() override {
    g_gl_test_hooks.fail_wide_alloc = 0;
    gl_test_wide_reset();
    gl_renderer_set_wide_fast(true);
    restore_scale_and_blending();
  }
  // Shaded triangles inside the drawing area: detail below one console pixel at scales above 1.
  void DrawPattern() {
    gl_.draw_gouraud_triangle(kX, kY, 0x001F, kX + kW - 1, kY + 3, 0x7C00, kX + 40, kY + kH - 1, 0x03E0);
    gl_.draw_gouraud_triangle(kX + kW - 1, kY + kH - 1, 0x7FFF, kX + 10, kY + kH - 20, 0x0210, kX + kW - 30, kY,
                              0x4008);
    flush_batches(kSiteFlushUploads);
  }
  static constexpr int kX = 16, kY = 16, kW = 320, kH = 240;
};

TEST_F(GlDynresTest, EnablingAtNativeScaleLeavesTheSwitchUnprepared) {
  ASSERT_EQ(s_hr_scale, 1);
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 0);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
  EXPECT_EQ(dyn_stats().ceiling, 0);
  EXPECT_EQ(gl_renderer_request_internal_scale(2), 0) << "nothing to step";
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 0);
}

TEST_F(GlDynresTest, StepsClampToTheCeilingAndKeepThePicture) {
  ASSERT_EQ(gl_renderer_set_internal_scale_live(4), 4);
  EXPECT_EQ(s_hr_scale, 4);
  EXPECT_EQ(s_out_scale, 4);
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 4) << "prepared by the live change";
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
  DrawPattern();
  const std::vector<uint32_t> at4 = reduce(kX, kY, kW, kH);
  ASSERT_NE(std::count(at4.begin(), at4.end(), at4[0]), (long)at4.size()) << "the pattern drew";

  // 4 -> 2 -> 4: the kept rectangle's 1x reduction never changes.
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(s_hr_scale, 2);
  EXPECT_EQ(reduce(kX, kY, kW, kH), at4);
  GlDynresStats st = dyn_stats();
  EXPECT_EQ(st.current, 2);
  EXPECT_EQ(st.ceiling, 4);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(st.from, 4);
  EXPECT_EQ(st.to, 2);
  EXPECT_GE(st.rects, 1);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
  EXPECT_EQ(reduce(kX, kY, kW, kH), at4);

  // Out of range: 8 steps to the ceiling (already there), 0 to 1x.
  EXPECT_EQ(gl_renderer_step_internal_scale_now(8), 1);
  EXPECT_EQ(s_hr_scale, 4);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(0), 1);
  EXPECT_EQ(s_hr_scale, 1);
  EXPECT_EQ(reduce(kX, kY, kW, kH), at4);
  st = dyn_stats();
  EXPECT_EQ(st.steps, 4u) << "with the live change to 4x";
  EXPECT_EQ(st.target_reallocations, 4u);
  EXPECT_GT(st.total_ms, 0.0);

  // Turning it off steps back to the ceiling at the next present.
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 4);
  EXPECT_EQ(dyn_stats().pending, 4);
  present_take_dyn_step();
  EXPECT_EQ(s_hr_scale, 4);
  EXPECT_EQ(reduce(kX, kY, kW, kH), at4);
}

TEST_F(GlDynresTest, AStepDuringARenderPassWaitsForTheNextPresent) {
  ASSERT_EQ(gl_renderer_set_internal_scale_live(4), 4);
  s_pass_active = 1;
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
  GlDynresStats st = dyn_stats();
  EXPECT_EQ(st.deferred, 1u);
  EXPECT_EQ(st.pending, 2);
  EXPECT_EQ(s_hr_scale, 4);
  s_pass_active = 0;
  present_take_dyn_step();
  st = dyn_stats();
  EXPECT_EQ(st.current, 2);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(st.steps, 2u) << "with the live change to 4x";
  // An asynchronous request waits for the present too.
  EXPECT_EQ(gl_renderer_request_internal_scale(3), 1);
  EXPECT_EQ(dyn_stats().pending, 3);
  EXPECT_EQ(s_hr_scale, 2);
  present_take_dyn_step();
  EXPECT_EQ(s_hr_scale, 3);
}

TEST_F(GlDynresTest, AllocationFailuresRefuseUpAndKeepTheLargerSurfaceDown) {
  ASSERT_EQ(gl_renderer_set_internal_scale_live(4), 4);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  DrawPattern();
  const std::vector<uint32_t> before = reduce(kX, kY, kW, kH);
  g_gl_test_hooks.fail_alloc_scales = 1u << 4;
  testing::internal::CaptureStdout();
  EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tessivane: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(s_hr_scale, 2);
  EXPECT_EQ(dyn_stats().refused, 1u);
  EXPECT_EQ(reduce(kX, kY, kW, kH), before) << "the picture is unchanged";

  // Down from 4 when no 2x surface can be had: the 4x one is used in part.
  g_gl_test_hooks.fail_alloc_scales = 0;
  ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
  g_gl_test_hooks.fail_alloc_scales = 1u << 2;
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(s_hr_scale, 2);
  EXPECT_EQ(s_hr_alloc, 4);
  EXPECT_EQ(reduce(kX, kY, kW, kH), before);
}

TEST_F(GlDynresTest, WideSurfacesFollowInBandsWhenTheyCannotBeReallocated) {
  gl_renderer_set_wide_fast(false);
  ASSERT_EQ(gl_renderer_set_internal_scale_live(2), 2);
  ASSERT_EQ(gl_test_wide_current(432, 56, 0), 1);
  // Red columns 0..99 and blue from 100 on, lines 0..299; the rest cleared.
  auto paint = [](int s) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_fbo[0]);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 100 * s, 300 * s);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(100 * s, 0, 332 * s, 300 * s);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  };
  paint(2);
  // The colour of console pixel (x, y) of the wide surface at scale s, from its last texel.
  auto at = [](int x, int y, int s) {
    uint8_t px[4] = {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[0]);
    glReadPixels(x * s + s - 1, y * s + s - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return std::array<int, 3>{px[0], px[1], px[2]};
  };
  const std::array<int, 3> red = {255, 0, 0}, blue = {0, 0, 255}, black = {0, 0, 0};
  auto check = [&](int s, const char* what) {
    EXPECT_EQ(at(99, 10, s), red) << what;
    EXPECT_EQ(at(100, 10, s), blue) << what;
    EXPECT_EQ(at(431, 299, s), blue) << what;
    EXPECT_EQ(at(200, 300, s), black) << what;
  };
  // Reallocated at the new scale.
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(s_wide_as[0], 1);
  EXPECT_NE(s_wide_fbo[0], 0u);
  EXPECT_EQ(g_wide_cur, (int)s_wide_fbo[0]) << "the new surface is current where the old one was";
  EXPECT_EQ(dyn_stats().wide_reallocations, 1u);
  check(1, "reallocated at 1x");
  EXPECT_EQ(s_wst_x1[0], 432);
  EXPECT_EQ(s_wst_y1[0], 512);
  // Up with no surface to be had: a surface too small for the new scale goes.
  g_gl_test_hooks.fail_wide_alloc = 1;
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(s_wide_fbo[0], 0u);
  EXPECT_EQ(s_wide_base[0], -1);
  EXPECT_EQ(g_wide_cur, 0);
  // Down with no surface to be had: rescaled in place, in bands.
  g_gl_test_hooks.fail_wide_alloc = 0;
  ASSERT_EQ(gl_test_wide_current(432, 56, 0), 1);
  paint(2);
  g_gl_test_hooks.fail_wide_alloc = 1;
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(s_wide_as[0], 2) << "the allocation stays";
  check(1, "in place at 1x");
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  check(2, "in place back at 2x");
}

// Beside a running render thread the emulator side reads its mirror of the scale, and no pending
// step (that is the render thread's).
class GlDynresRenderThreadTest : public GlRenderThreadTest {
 protected:
  void TearDown() override {
    GlRenderThreadTest::TearDown();
    restore_scale_and_blending();
  }
};

TEST_F(GlDynresRenderThreadTest, StatisticsBesideTheRenderThreadMirrorTheScale) {
  ASSERT_EQ(gl_renderer_set_internal_scale_live(2), 2);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  EXPECT_EQ(gl_renderer_request_internal_scale(1), 1);
  GlDynresStats st = dyn_stats();
  EXPECT_EQ(st.current, 1) << "the mirror";
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(st.ceiling, 2);
  gl_renderer_render_thread_stop();
  st = dyn_stats();
  EXPECT_EQ(st.current, 1) << "the step ran on the render thread";
  EXPECT_EQ(st.steps, 2u) << "with the live change to 2x";
}

// ---- Frame blending ------------------------------------------------------------------------------

class GlBlendTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    restore_scale_and_blending();
    SDL_SetWindowSize(s_win, 640, 480);
    SDL_SyncWindow(s_win);
    SDL_GL_SwapWindow(s_win);
    present_fake_reset();
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_scanlines(0, 0.5f);
    present_forget(0);
    g_gl_swap_readback = &readback_;
    s_now = 1000000;
    psx_host_clock_set(&kFakeClock);
  }
  void TearDown() override {
    g_gl_swap_readback = nullptr;
    present_fake_reset();
    restore_scale_and_blending();
  }
  std::array<int, 3> Shown(int x, int y) const {  // top-left origin
    const uint8_t* p = &pixels_[((size_t)(readback_.height - 1 - y) * readback_.width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  // The 5-bit colours as the target stores them (k x 8 / 255).
  static bool Red(const std::array<int, 3>& c) { return c[0] >= 240 && c[1] == 0 && c[2] == 0; }
  static bool Blue(const std::array<int, 3>& c) { return c[0] == 0 && c[1] == 0 && c[2] >= 240; }
  static uint64_t Swaps() {
    uint64_t swaps = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
    return swaps;
  }
  static int Valid() {
    int valid = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    return valid;
  }
  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(1280 * 1024 * 4);
  GlSwapReadback readback_ = {pixels_.data(), (int32_t)pixels_.size(), 0, 0, 0};
};

TEST_F(GlBlendTest, ConfigurationTable) {
  const struct {
    int on, mode;
    double host, target, source;
    int enabled;
    double want_target;
    const char* line;
  } cases[] = {
      {1, 0, 60, 144, 59.94, 1, 144,
       "tessivane: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest frames/s (linear blend; no "
       "motion vectors)\n"},
      {1, 1, 60, 0, 59.94, 1, 60, "(change-adaptive blend; no motion vectors)"},
      {1, 2, 60, 30, 59.94, 1, 59.94, "(hold, in-between frames from render passes; no motion vectors)"},
      {1, 0, 60, 144, 0.5, 0, 0, "tessivane: GL temporal frame blending disabled (host 60.0 Hz)\n"},
      {1, 0, 60, 2000, 60, 0, 0, "disabled (host 60.0 Hz)"},
      {0, 0, 75, 144, 60, 0, 0, "disabled (host 75.0 Hz)"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(c.on, c.mode, c.host, c.target, c.source);
    const std::string out = testing::internal::GetCapturedStdout();
    int enabled = -1;
    double target = -1;
    gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
    EXPECT_EQ(enabled, c.enabled) << c.target << " from " << c.source;
    EXPECT_DOUBLE_EQ(target, c.want_target) << c.target << " from " << c.source;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), c.enabled);
  }
  gl_renderer_set_interpolation(1, 0, 60, 120, 60);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
  gl_renderer_set_interpolation_suspended(1);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0) << "suspended";
  gl_renderer_set_interpolation_suspended(0);
  g_fake_openxr_session = 1;
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0) << "an OpenXR session";
  g_fake_openxr_session = 0;
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
}

TEST_F(GlBlendTest, FlipAwarePhasesAtThirtyOnSixty) {
  gl_renderer_set_interpolation(1, 0, 60, 60, 30);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation_source(1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("follows guest frame flips"), std::string::npos);
  uint64_t captures0 = 0, duplicates0 = 0;  // the counts run for the process
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, &duplicates0);
  // New frame, repeat, new, repeat, ...: from the second new frame on a cross-fade spans two VBlanks.
  const int results[] = {2, 1, 2, 1, 2, 1};
  const double phases[][2] = {{0, 1}, {1, 1}, {0, 0.5}, {0.5, 1}, {0, 0.5}, {0.5, 1}};
  for (int i = 0; i < 6; ++i) {
    const int fresh = i % 2 == 0;
    EXPECT_EQ(interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, fresh ? 64 * i : 64 * (i - 1), 0, 0), results[i]) << i;
    double lo = -1, hi = -1;
    interp_phase(&lo, &hi);
    EXPECT_DOUBLE_EQ(lo, phases[i][0]) << i;
    EXPECT_DOUBLE_EQ(hi, phases[i][1]) << i;
  }
  int source = 0;
  uint32_t per_flip = 0;
  uint64_t captures = 0, duplicates = 0;
  gl_renderer_interpolation_source_diag(&source, &per_flip, &captures, &duplicates);
  EXPECT_EQ(source, 1);
  EXPECT_EQ(per_flip, 2u);
  EXPECT_EQ(captures - captures0, 3u);
  EXPECT_EQ(duplicates - duplicates0, 3u);
  EXPECT_EQ(Valid(), 2);
}

TEST_F(GlBlendTest, TwoBlendedPresentsPerIntervalOnTheInjectedClock) {
  gl_renderer_set_interpolation(1, 0, 120, 120, 60);
  gl_.fill_rect(0, 0, 320, 240, 0x001F);  // red
  const uint64_t swaps0 = Swaps(), t0 = s_now;
  EXPECT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(Swaps() - swaps0, 2u);
  EXPECT_GE(s_now - t0, 16666u) << "the presenter waited to the interval's end";
  EXPECT_TRUE(Red(Shown(320, 240)));
  gl_.fill_rect(0, 0, 320, 240, 0x7C00);  // blue
  EXPECT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(Swaps() - swaps0, 4u);
  EXPECT_EQ(Valid(), 2);
  EXPECT_TRUE(Blue(Shown(320, 240))) << "the interval's last present is the new frame";
  // Suspending and resuming forgets both frames: the next present shows one frame, no blend.
  gl_renderer_set_interpolation_suspended(1);
  gl_renderer_set_interpolation_suspended(0);
  EXPECT_EQ(Valid(), 0);
  EXPECT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(Valid(), 1);
  // A CPU picture starts blending afresh as well.
  const uint32_t px[4] = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
  gl_renderer_present(px, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Valid(), 0);
}

// The blend program's fragment maths, in double precision.
double mirror(double prev, double curr, double alpha, int mode, double change) {
  if (mode == 1) {
    const double t = std::clamp((change - 0.08) / (0.20 - 0.08), 0.0, 1.0);
    const double safe = 1.0 - t * t * (3.0 - 2.0 * t);
    alpha = (alpha >= 0.5 ? 1.0 : 0.0) * (1.0 - safe) + alpha * safe;
  }
  return prev * (1.0 - alpha) + curr * alpha;
}

TEST_F(GlBlendTest, BlendMathsMatchTheMirror) {
  auto solid = [](const std::array<uint8_t, 4>& c) {
    GLuint t = new_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c.data());
    return t;
  };
  const struct {
    int mode;
    float alpha;
    std::array<uint8_t, 4> prev, curr;
    const char* what;
  } cases[] = {
      {1, 0.3f, {100, 100, 100, 255}, {164, 100, 100, 255}, "a change of 0.25 keeps the previous frame"},
      {1, 0.3f, {100, 100, 100, 255}, {113, 113, 100, 255}, "a change of 0.05 mixes 0.7 / 0.3"},
      {1, 0.7f, {100, 100, 100, 255}, {164, 30, 100, 255}, "a strong change snaps to the nearer frame"},
      {1, 0.5f, {100, 100, 100, 255}, {130, 100, 100, 255}, "inside the smooth step"},
      {0, 0.3f, {0, 0, 0, 255}, {255, 200, 100, 255}, "linear"},
  };
  for (const auto& c : cases) {
    const GLuint prev = solid(c.prev), curr = solid(c.curr);
    ASSERT_EQ(interp_present_pair(prev, curr, c.mode, c.alpha), 1);
    double change = 0;
    for (int k = 0; k < 3; ++k) change = std::max(change, std::abs(c.prev[k] - c.curr[k]) / 255.0);
    const std::array<int, 3> got = Shown(320, 240);
    for (int k = 0; k < 3; ++k) {
      const double want = mirror(c.prev[k] / 255.0, c.curr[k] / 255.0, c.alpha, c.mode, change);
      EXPECT_NEAR(got[k] / 255.0, want, 1.0 / 255.0 + 1e-9) << c.what << " channel " << k;
    }
    glDeleteTextures(1, &prev);
    glDeleteTextures(1, &curr);
  }
}

}  // namespace
