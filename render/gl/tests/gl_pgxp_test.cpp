// Precise-geometry extras: the depth-tested draw, depth clears on jumps and the seam maths.
#include <cmath>

#include "render/gl/tests/gl_test_support.h"

namespace {

class GlPgxp : public GlTest {
 protected:
  void TearDown() override {
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_seam(0);
  }
  // A precise, depth-valid flat triangle.
  void tri(int x0, int y0, int x1, int y1, int x2, int y2, float z, uint16_t c) {
    gl_.set_precise_triangle(1, x0 << 16, y0 << 16, x1 << 16, y1 << 16, x2 << 16, y2 << 16);
    gl_.set_depth_triangle(1, z, z, z);
    gl_.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
  }
};

TEST_F(GlPgxp, NearerOpaqueTriangleWinsInEitherOrder) {
  gl_renderer_set_pgxp_depth(1);
  uint16_t got[2];
  for (int order = 0; order < 2; ++order) {
    gl_.fill_rect(0, 0, 64, 64, 0);
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (order == 0)) tri(0, 0, 40, 0, 0, 40, 2000.0f, 0x001F);  // near, red
      else tri(10, 10, 50, 10, 10, 50, 3000.0f, 0x7C00);                        // far, blue
      flush_batches(kSiteRead);                                                  // separate batches
    }
    gl_renderer_sync_cpu();
    got[order] = vram_[15 * 1024 + 15];
  }
  EXPECT_EQ(got[0], 0x001F);
  EXPECT_EQ(got[1], 0x001F);
  uint64_t tris = 0;
  gl_renderer_pgxp_render_stats(&tris, nullptr, nullptr);
  EXPECT_GE(tris, 4u);
  // A semi-transparent triangle is never depth-tested.
  s_pc_valid = s_pz_valid = 1;
  s_pz[0] = s_pz[1] = s_pz[2] = 5000.0f;
  EXPECT_EQ(pgxp_tri_depth_mode(0), 0);
  EXPECT_EQ(pgxp_tri_depth_mode(-1), 1);
  s_pz[2] = 1000.0f;  // one vertex nearer than 1024
  EXPECT_EQ(pgxp_tri_depth_mode(-1), 0);
  s_pc_valid = s_pz_valid = 0;
}

TEST_F(GlPgxp, AverageJumpOfTheThresholdClears) {
  gl_renderer_set_pgxp_depth(1);
  auto jump = [&](float from, float to) {
    s_pz[0] = s_pz[1] = s_pz[2] = from;
    depth_before_tri();
    uint64_t before[5], after[5];
    gl_renderer_pgxp_depth_clear_reasons(before);
    s_pz[0] = s_pz[1] = s_pz[2] = to;
    depth_before_tri();
    gl_renderer_pgxp_depth_clear_reasons(after);
    return after[3] - before[3];
  };
  EXPECT_EQ(jump(100, 4196), 1u);
  EXPECT_EQ(jump(100, 4195), 0u);
}

TEST(GlSeams, DegenerateWeightsAndMiter) {
  float x[3] = {0, 5, 10}, y[3] = {0, 5, 10}, w[3][3];
  EXPECT_EQ(seam_expand(x, y, w, 0.5f), 0);  // zero area
  EXPECT_EQ(x[1], 5.0f);
  float ox[3] = {0, 10, 0}, oy[3] = {0, 0, 10};
  float nx[3] = {0, 10, 0}, ny[3] = {0, 0, 10};
  EXPECT_EQ(seam_expand(nx, ny, w, 0.0f), 0);  // no width
  ASSERT_EQ(seam_expand(nx, ny, w, 0.5f), 1);
  for (int i = 0; i < 3; ++i) {
    float px = 0, py = 0, sum = 0;
    for (int j = 0; j < 3; ++j) px += w[i][j] * ox[j], py += w[i][j] * oy[j], sum += w[i][j];
    EXPECT_NEAR(px, nx[i], 1e-4f);
    EXPECT_NEAR(py, ny[i], 1e-4f);
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
  }
  EXPECT_NEAR(nx[0], -0.5f, 1e-5f);  // the right angle moves out by the width on both edges
  EXPECT_NEAR(ny[0], -0.5f, 1e-5f);
  // A needle: the sharp corners' offsets are capped at twice the width.
  float tx[3] = {0, 100, 0}, ty[3] = {0, 0.5f, 1};
  const float bx[3] = {0, 100, 0}, by[3] = {0, 0.5f, 1};
  ASSERT_EQ(seam_expand(tx, ty, w, 1.0f), 1);
  for (int i = 0; i < 3; ++i) EXPECT_LE(std::hypot(tx[i] - bx[i], ty[i] - by[i]), 2.0f + 1e-4f) << i;
  float pw[3] = {100, 200, 400};
  const float ident[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  seam_sz(ident, pw);
  EXPECT_FLOAT_EQ(pw[1], 200.0f);
}

}  // namespace
