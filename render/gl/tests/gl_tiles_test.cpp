// The window capture's fit, and the wide target's redraw and stencil bounds over the widescreen fake
// with projective support, on the process's one context. The tiles' own cases are in
// gl_tiles_init_test.cpp.
#include <vector>

#include "render/gl/gl_tiles.h"
#include "render/gl/gl_wide.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/wide/wide_state.h"

namespace {

TEST(GlTileCapture, FitsTheWindowOnlyWhenSmaller) {
  struct Case {
    int w, h, four_three, win_w, win_h, num, den, want_w, want_h;
  } cases[] = {
      {1280, 960, 1, 1920, 1080, 16, 9, 1280, 960},  // the 1440x1080 box is larger
      {1280, 960, 1, 640, 480, 16, 9, 640, 480},
      {1280, 960, 0, 800, 600, 16, 9, 800, 450},     // the display aspect
      {1280, 960, 0, 0, 600, 4, 3, 1280, 960},       // no window
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    hiw_capture_fit(c.w, c.h, c.four_three, c.win_w, c.win_h, c.num, c.den, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.win_w << "x" << c.win_h;
    EXPECT_EQ(h, c.want_h) << c.win_w << "x" << c.win_h;
  }
}

class GlWide : public GlTest {
 protected:
  void TearDown() override {
    if (!gl_test_display_present()) return;
    gl_test_wide_reset();
    gl_renderer_set_wide_fast(true);
    gl_renderer_set_ws_ablate(0);
  }
  int slot_bounds(int i, int out[4]) {
    out[0] = s_wst_x0[i], out[1] = s_wst_y0[i], out[2] = s_wst_x1[i], out[3] = s_wst_y1[i];
    return out[0] < out[2];
  }
};

TEST_F(GlWide, BatchGrowsTheStencilBoundsAndReachesTheWideTarget) {
  ASSERT_TRUE(gl_test_wide_current(600, 0, 0));
  gl_renderer_set_wide_fast(false);  // else 4:3 content is left to the centre copy
  gl_.draw_flat_triangle(100, 10, 150, 10, 100, 20, 0x001F);
  gl_.draw_flat_triangle(150, 10, 150, 20, 100, 20, 0x001F);
  flush_batches(kSiteRead);
  int b[4];
  ASSERT_TRUE(slot_bounds(0, b));
  EXPECT_EQ(b[0], 98);
  EXPECT_EQ(b[1], 8);
  EXPECT_EQ(b[2], 153);
  EXPECT_EQ(b[3], 23);
  EXPECT_GT(s_hq_n, 0);  // queued for the wide target
  const uint64_t redraws = s_wide_redraws;
  hiw_drain();
  EXPECT_EQ(s_hq_n, 0);
  EXPECT_EQ(s_wide_redraws, redraws);  // drawn by the queue, not redrawn
  const auto px = gl_test_read_rgba(s_wide_fbo[0], 120, 15, 1, 1);
  EXPECT_GT(px[0], 200);
  EXPECT_EQ(px[2], 0);
}

TEST_F(GlWide, TexturedBatchIsQueuedForTheWideTargetOrRedrawnWithoutTheQueue) {
  std::vector<uint16_t> texels(8 * 8, 0x03E0);
  gl_.vram_transfer_in(768, 0, 8, 8, texels.data());
  gl_.set_color_modulation(128, 128, 128, 1);
  ASSERT_TRUE(gl_test_wide_current(400, 40, 0));
  gl_renderer_set_wide_fast(false);
  gl_.draw_textured_rect(10, 10, 8, 8, 0, 0, 0, 0, 12 | 2 << 7);
  flush_batches(kSiteRead);
  EXPECT_EQ(s_hq_n, 1);
  hiw_drain();
  EXPECT_GT(gl_test_read_rgba(s_wide_fbo[0], 40 + 12, 12, 1, 1)[1], 200);  // green, 40 in from the margin
}


TEST_F(GlWide, AblationTwoGrowsBoundsButDrawsNothing) {
  ASSERT_TRUE(gl_test_wide_current(600, 0, 0));
  gl_renderer_set_wide_fast(false);
  gl_renderer_set_ws_ablate(2);
  const uint64_t redraws = s_wide_redraws;
  gl_.draw_flat_triangle(100, 10, 150, 10, 100, 20, 0x001F);
  flush_batches(kSiteRead);
  int b[4];
  EXPECT_TRUE(slot_bounds(0, b));
  EXPECT_EQ(s_hq_n, 0);
  EXPECT_EQ(s_wide_redraws, redraws);
  EXPECT_EQ(gl_test_read_rgba(s_wide_fbo[0], 110, 12, 1, 1)[0], 0);
}

TEST_F(GlWide, FullWidthBackdropSpansTheWideTarget) {
  ASSERT_TRUE(gl_test_wide_current(400, 40, 0));
  const uint64_t redraws = s_wide_redraws;
  gl_.draw_flat_rect(0, 10, 320, 20, 0x001F);  // the whole 4:3 view, lines 10-29
  EXPECT_EQ(s_wide_suppress, 0);
  EXPECT_EQ(s_wide_redraws, redraws + 1);  // its halves were not redrawn there
  for (int x : {2, 200, 397}) EXPECT_GT(gl_test_read_rgba(s_wide_fbo[0], x, 20, 1, 1)[0], 200) << x;  // margins too
  EXPECT_EQ(gl_test_read_rgba(s_wide_fbo[0], 200, 31, 1, 1)[0], 0);
  EXPECT_GT(gl_test_read_rgba(s_hr_fbo, 100, 20, 1, 1)[0], 200);
  int b[4];
  ASSERT_TRUE(slot_bounds(0, b));
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 10);
  EXPECT_EQ(b[2], 400);
  EXPECT_EQ(b[3], 30);
  gl_renderer_set_ws_ablate(1);  // the wide target is left alone
  gl_.draw_flat_rect(0, 50, 320, 10, 0x03E0);
  EXPECT_EQ(gl_test_read_rgba(s_wide_fbo[0], 200, 55, 1, 1)[1], 0);
  EXPECT_GT(gl_test_read_rgba(s_hr_fbo, 100, 55, 1, 1)[1], 200);
  gl_.draw_flat_rect(1, 70, 320, 10, 0x03E0);  // not from the view's first column: not a backdrop
  EXPECT_EQ(s_wide_redraws, redraws + 1);
}

TEST_F(GlWide, CentreContentAndLinesAtOneX) {
  ASSERT_TRUE(gl_test_wide_current(400, 40, 0));
  // Fast path, inside the 4:3 centre (columns 0..319): no redraw, no bounds.
  gl_.draw_flat_triangle(10, 10, 50, 10, 10, 50, 0x7FFF);
  flush_batches(kSiteRead);
  int b[4];
  EXPECT_FALSE(slot_bounds(0, b));
  EXPECT_EQ(s_hq_n, 0);
  // A line drawn as a GL line at 1x past the centre is redrawn when its line batch is flushed,
  // never queued.
  const uint64_t redraws = s_wide_redraws;
  gl_.draw_line(300, 5, 330, 5, 0x7FFF);
  EXPECT_EQ(s_wide_redraws, redraws);
  flush_batches(kSiteRead);
  EXPECT_EQ(s_hq_n, 0);
  EXPECT_EQ(s_wide_redraws, redraws + 1);
  EXPECT_GT(gl_test_read_rgba(s_wide_fbo[0], 40 + 320, 5, 1, 1)[0], 200);  // the margin offsets it by 40
}

// A line batch at 1x reaches the wide target at once, through the program copy it took into VRAM:
// the margin pixels the general program draws, dithered or not.
TEST_F(GlWide, LineBatchRedrawsThroughItsOwnProgramCopy) {
  ASSERT_TRUE(gl_test_wide_current(400, 40, 0));
  gl_renderer_set_wide_fast(false);
  const auto lines = [&](int y0) {
    for (int i = 0; i < 8; ++i) {
      gl_.set_dither(i & 1);
      gl_.draw_shaded_line(280, y0 + i, (uint16_t)(0x0421 * i), 335, y0 + i, (uint16_t)(0x7FFF - 0x0842 * i));
    }
    flush_batches(kSiteRead);
    gl_.set_dither(0);
    return gl_test_read_rgba(s_wide_fbo[0], 40 + 260, y0, 100, 8);
  };
  const uint64_t redraws = s_wide_redraws;
  const std::vector<uint8_t> own = lines(100);
  EXPECT_GT(s_wide_redraws, redraws);
  geo_variant_disable(true);
  const std::vector<uint8_t> general = lines(120);
  geo_variant_disable(false);
  EXPECT_TRUE(own == general);
  EXPECT_GT(own[(size_t)(4 * 100 + 70) * 4], 0) << "drawn into the margin";
}

uint64_t line_batch_flushes() {
  uint32_t ids[128];
  uint64_t counts[128];
  const int n = gl_renderer_batch_sites(1, ids, counts, 128);
  for (int i = 0; i < n; ++i)
    if (ids[i] == kSiteLineBatch) return counts[i];
  return 0;
}

TEST_F(GlWide, NothingIsCulledWhileAWideTargetIsCurrent) {
  gl_.set_draw_area(100, 0, 200, 200);
  const uint64_t before = s_clipped_prims;
  ASSERT_TRUE(gl_test_wide_current(400, 40, 0));
  gl_.draw_flat_triangle(20, 10, 40, 10, 20, 30, 0x001F);  // left of the 4:3 area, inside the wide one
  EXPECT_EQ(s_clipped_prims, before);
}

TEST_F(GlWide, LinesAtOneXBatchBesideAWideTarget) {
  // Without a wide target a 1x line is drawn at once.
  gl_.draw_line(0, 0, 10, 0, 0x7FFF);
  EXPECT_EQ(s_fb_n, 0);
  ASSERT_TRUE(gl_test_wide_current(400, 40, 0));
  gl_renderer_set_wide_fast(false);
  // A red triangle waits in the wide queue; the green lines over it reach the wide target directly,
  // so the queue is drained before them.
  gl_.draw_flat_triangle(100, 0, 140, 0, 100, 40, 0x001F);
  flush_batches(kSiteRead);
  ASSERT_GT(s_hq_n, 0);
  const uint64_t sites = line_batch_flushes(), hq_flushes = s_hq_flushes;
  gl_.draw_line(100, 5, 130, 5, 0x03E0);
  gl_.draw_shaded_line(100, 6, 0x03E0, 130, 6, 0x03E0);
  EXPECT_EQ(s_fb_n, 4);  // one batch for both
  gl_.set_semi_transparency(1, 1);
  gl_.draw_line(100, 7, 130, 7, 0x03E0);  // another semi: a new batch
  EXPECT_EQ(s_fb_n, 2);
  EXPECT_EQ(line_batch_flushes(), sites + 1);
  gl_.set_semi_transparency(0, 0);
  gl_.draw_flat_triangle(200, 0, 240, 0, 200, 40, 0x001F);  // the line batch goes first
  EXPECT_EQ(line_batch_flushes(), sites + 2);
  EXPECT_EQ(s_hq_flushes, hq_flushes + 1);
  flush_batches(kSiteRead);
  hiw_drain();
  for (int y : {5, 6}) {
    const auto px = gl_test_read_rgba(s_wide_fbo[0], 40 + 110, y, 1, 1);
    EXPECT_EQ(px[0], 0) << y;
    EXPECT_GT(px[1], 200) << y;
  }
  EXPECT_GT(gl_test_read_rgba(s_wide_fbo[0], 40 + 105, 20, 1, 1)[0], 200);
  // The batch holds 8190 vertices: the 4096th line starts the next one.
  const uint64_t full = line_batch_flushes();
  for (int i = 0; i < 4096; ++i) gl_.draw_line(100, 50, 110, 50, 0x7FFF);
  EXPECT_EQ(s_fb_n, 2);
  EXPECT_EQ(line_batch_flushes(), full + 1);
  flush_batches(kSiteRead);
  // Backdrop stretching gates no untextured line: it still batches, unstretched.
  g_ws_bd_stretch_on = 1;
  const uint64_t applied = s_bdg_applied;
  gl_.draw_line(100, 60, 130, 60, 0x7FFF);
  EXPECT_EQ(s_fb_n, 2);
  flush_batches(kSiteRead);
  EXPECT_EQ(s_bdg_applied, applied);
  g_ws_bd_stretch_on = 0;
}

TEST_F(GlWide, BackdropStretchAndProjectiveSupport) {
  float s = 0, c = 0;
  wide_bd_scale(1, &s, &c);
  EXPECT_EQ(s, 1.0f);
  EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(gl_renderer_projective_supported(), 0);  // no wide target
  const uint64_t recoveries = gl_renderer_wide_triangle_recovery_count();
  gl_renderer_note_wide_triangle_recovery(1);
  EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), recoveries);
  ASSERT_TRUE(gl_test_wide_current(400, 40, 64));
  EXPECT_EQ(gl_renderer_projective_supported(), 1);
  gl_renderer_note_wide_triangle_recovery(1);
  gl_renderer_note_wide_triangle_recovery(0);
  EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), recoveries + 1);
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_projective_supported(), 0);
  gl_renderer_set_cpu_auth_dual(0);
  g_ws_bd_stretch_on = 1;
  const uint64_t applied = s_bdg_applied;
  wide_bd_scale(1, &s, &c);  // automatic: 400 / 320
  EXPECT_FLOAT_EQ(s, 1.25f);
  EXPECT_FLOAT_EQ(c, 64.0f + 160.0f);
  wide_bd_scale(2, &s, &c);  // edges only
  EXPECT_FLOAT_EQ(s, -1.25f);
  EXPECT_EQ(s_bdg_applied, applied + 2);
  g_ws_bd_stretch_on = 0;
}

// The whole wide surface after the scene and the centre copy of a present.
std::vector<uint8_t> wide_picture(const GpuBackend& gl, int pick, int stretch, uint64_t* vertices) {
  gl_test_wide_reset();
  if (!gl_test_wide_current(426, 53, 0)) return {};
  s_wide_pick = pick;
  g_ws_bd_stretch_on = stretch;
  g_ws_bd_phase_mode = 0;  // primitives inside the view, give or take the threshold, are backdrops
  uint64_t queued = 0;
  gl_test_margin_scene(gl);
  flush_batches(kSiteRead);
  queued += s_hq_vn;
  hiw_drain();
  wide_blit_center((uint32_t)g_wide_cur, 0);
  *vertices = queued;
  g_ws_bd_stretch_on = 0, g_ws_bd_phase_mode = 1;
  s_wide_pick = 1;
  return gl_test_read_rgba((GLuint)g_wide_cur, 0, 0, 426 * s_out_scale, 512 * s_out_scale);
}

TEST_F(GlWide, OnlyPrimitivesReachingTheMarginsAreRedrawnThereWithTheSamePicture) {
  std::vector<uint16_t> texels(64 * 64);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = (uint16_t)(0x8000 | (i * 2654435761u >> 7));
  gl_.vram_transfer_in(768, 0, 64, 64, texels.data());
  gl_.set_color_modulation(128, 128, 128, 0);
  for (int stretch : {0, 1}) {
    uint64_t whole = 0, picked = 0;
    const std::vector<uint8_t> before = wide_picture(gl_, 0, stretch, &whole);
    const std::vector<uint8_t> after = wide_picture(gl_, 1, stretch, &picked);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before.size(), after.size());
    // Something reaches the margins, and fewer vertices are redrawn than by whole batches.
    EXPECT_GT(picked, 0u) << stretch;
    EXPECT_LT(picked * 2, whole) << stretch;
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < before.size(); ++i)
      if (before[i] != after[i] && !differ++) first = i / 4;
    const int w = 426 * s_out_scale;
    EXPECT_EQ(differ, 0u) << "stretch " << stretch << ", first at " << first % w << "," << first / w;
    size_t lit = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 53; ++x) lit += after[((size_t)y * w + x) * 4] != 0 || after[((size_t)y * w + 420 - x) * 4];
    EXPECT_GT(lit, 100u) << stretch;  // both margins drawn
    // The queue redraws with the program variant each batch took into VRAM: the general programs
    // draw the same picture.
    tex_nearest_disable(true);
    geo_variant_disable(true);
    uint64_t general_vertices = 0;
    const std::vector<uint8_t> general = wide_picture(gl_, 1, stretch, &general_vertices);
    tex_nearest_disable(false);
    geo_variant_disable(false);
    EXPECT_TRUE(general == after) << stretch;
  }
}

}  // namespace
