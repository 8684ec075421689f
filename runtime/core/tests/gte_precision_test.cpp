// The GTE's precision side: the geometry-correction table written by RTPS (edges, ambiguity,
// checkpoints), the precise NCLIP replacing MAC0 for a sliver triangle, and the exact signs.
#include <gtest/gtest.h>

#include "diag/diag_services.h"
#include "gpu/gpu_ws.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/gte_precision_internal.h"

namespace {

constexpr uint32_t kRtps = 0x0180001u;  // sf = 1
constexpr uint32_t kNclip = 0x1400006u;

uint32_t pair(int32_t x, int32_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

class GtePrecision : public ::testing::Test {
 protected:
  CPUState cpu{};
  void SetUp() override {
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);
    ASSERT_EQ(pgxp_enabled(), 1);  // correction switches the layer on
    pgxp_set_position_fallback(1);
    pgxp_set_culling(0);
    pgxp_set_tolerance(0.5f);
    gpu_ws_set_precise_nclip(0);
    // Identity rotation, depth 1000 at distance 1000: one unit is one pixel; OFX adds half a pixel.
    cpu.gte_ctrl[0] = 0x1000, cpu.gte_ctrl[2] = 0x1000, cpu.gte_ctrl[4] = 0x1000;
    cpu.gte_ctrl[7] = 1000;
    cpu.gte_ctrl[24] = 0x8000;
    cpu.gte_ctrl[26] = 1000;
  }
  void TearDown() override {
    gpu_ws_set_precise_nclip(0);
    gte_geometry_correction_set(0);
  }
  uint32_t project(int16_t x, int16_t y, int32_t ofx = 0x8000) {
    cpu.gte_ctrl[24] = uint32_t(ofx);
    cpu.gte_data[0] = pair(x, y);
    cpu.gte_data[1] = 0;
    psx_hle_gte_execute(&cpu, kRtps);
    return cpu.gte_data[14];
  }
};

TEST_F(GtePrecision, TableRecordsOnScreenPointsOnly) {
  const uint32_t p = project(10, 20);
  ASSERT_EQ(p, pair(10, 20));
  int32_t x = 0, y = 0;
  ASSERT_EQ(gte_geometry_correction_lookup(p, &x, &y), 1);
  EXPECT_EQ(x, 10 * 65536 + 0x8000);
  EXPECT_EQ(y, 20 * 65536);
  // The vertex lookup falls back to the table for a word that did not come from memory.
  int32_t vx, vy;
  uint16_t vz;
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, p, 10, 20, &vx, &vy, &vz), 1);
  EXPECT_EQ(vx, x);
  // A point clamped to SX 1023 is never written, but can be looked up (and misses).
  uint32_t lookups, hits, unrecorded, ambiguous;
  const uint32_t edge = project(1500, 0);
  ASSERT_EQ(edge & 0xFFFF, 1023u);
  EXPECT_EQ(gte_geometry_correction_lookup(edge, &x, &y), 0);
  gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
  EXPECT_EQ(unrecorded, 1u);
  // Two projections to one point with different precise X make the entry ambiguous.
  project(30, 30, 0x8000);
  project(30, 30, 0x4000);
  EXPECT_EQ(gte_geometry_correction_lookup(pair(30, 30), &x, &y), 0);
  gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
  EXPECT_EQ(ambiguous, 1u);
}

TEST_F(GtePrecision, CheckpointRollsTheTableBack) {
  int32_t x, y;
  project(5, 5);
  gte_precision_checkpoint_begin();
  project(6, 6);
  project(5, 5, 0x4000);  // would make (5, 5) ambiguous
  gte_precision_checkpoint_rollback();
  EXPECT_EQ(gte_geometry_correction_lookup(pair(6, 6), &x, &y), 0);
  ASSERT_EQ(gte_geometry_correction_lookup(pair(5, 5), &x, &y), 1);
  EXPECT_EQ(x, 5 * 65536 + 0x8000);
}

TEST_F(GtePrecision, SpeculationDefersTheInvalidation) {
  int32_t x, y;
  project(7, 7);
  gte_precision_speculative_begin();
  EXPECT_EQ(gte_geometry_correction_lookup(pair(7, 7), &x, &y), 0);  // not while speculative
  gte_precision_timeline_invalidate();
  gte_precision_speculative_end();
  EXPECT_EQ(gte_geometry_correction_lookup(pair(7, 7), &x, &y), 0);  // invalidated at the end
}

TEST_F(GtePrecision, FrameGenerationSourcesLastFourFramesAndTurnAmbiguous) {
  gte_fg_source_set(1);
  ASSERT_EQ(gte_fg_source_enabled(), 1);
  s_frame_count = 100;
  const uint32_t p = project(12, 12);
  GteFgSource out[2];
  ASSERT_EQ(gte_fg_source_lookup(p, out), 1);
  EXPECT_EQ(out[0].view_x, 12);
  EXPECT_EQ(out[0].view_z, 1000);
  EXPECT_NE(out[0].hash, 0u);
  s_frame_count = 106;  // six frames later
  EXPECT_EQ(gte_fg_source_lookup(p, out), 0);
  // Three positions more than 2 units apart on one screen point make it ambiguous.
  cpu.gte_ctrl[7] = 1000;
  project(40, 40);
  cpu.gte_ctrl[5] = uint32_t(-10), cpu.gte_ctrl[24] = 10u << 16;
  project(40, 40, (10 << 16) | 0x8000);
  EXPECT_EQ(gte_fg_source_lookup(pair(40, 40), out), 2);
  cpu.gte_ctrl[5] = uint32_t(-20);
  project(40, 40, (20 << 16) | 0x8000);
  EXPECT_EQ(gte_fg_source_lookup(pair(40, 40), out), 0);
  cpu.gte_ctrl[5] = 0;
  gte_fg_source_set(0);
  EXPECT_EQ(gte_fg_source_enabled(), 0);
}

// SXY0-SXY2 on one integer line, the third half a pixel below it: MAC0 0, precise area positive.
void sliver(CPUState& cpu) {
  const uint32_t w[3] = {pair(0, 0), pair(10, 0), pair(20, 0)};
  const double py[3] = {0.0, 0.0, 0.5};
  for (uint32_t i = 0; i < 3; ++i) {
    cpu.gte_data[12 + i] = w[i];
    pgxp_test_seed_gte_sxy(i, w[i], int32_t(i) * 10 * 65536, int32_t(py[i] * 65536), 1000, 1);
  }
  cpu.gte_data[17] = cpu.gte_data[18] = cpu.gte_data[19] = 1000;
}

TEST_F(GtePrecision, SliverTriangleCullingReplacesMac0) {
  for (const int culling : {0, 1}) {
    pgxp_set_culling(culling);
    PgxpStats before, after;
    pgxp_get_stats(&before);
    sliver(cpu);
    psx_hle_gte_execute(&cpu, kNclip);
    pgxp_get_stats(&after);
    EXPECT_EQ(int32_t(cpu.gte_data[24]), culling ? 5 : 0);
    EXPECT_EQ(after.nclip_disagree, before.nclip_disagree + 1);
    EXPECT_EQ(after.nclip_corrected, before.nclip_corrected + uint64_t(culling));
  }
}

TEST_F(GtePrecision, ExactAndZeroPositiveSigns) {
  gpu_ws_set_precise_nclip(1);
  gpu_ws_set_margin_override(53);  // precise NCLIP acts only while the picture is widened
  ASSERT_EQ(gpu_ws_precise_nclip_enabled(), 1);
  sliver(cpu);
  psx_hle_gte_execute(&cpu, kNclip);
  ASSERT_EQ(cpu.gte_data[24], 0u);
  EXPECT_EQ(gte_nclip_exact_sign(0, 0x80010000u), 1);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x80010000u), 1);
  // A native value other than the last native result keeps its own sign.
  EXPECT_EQ(gte_nclip_exact_sign(-3, 0x80010000u), -1);
  GteNclipStat stats[4];
  const int n = gte_nclip_site_stats(stats, 4);
  ASSERT_GE(n, 1);
  gte_nclip_stats_reset();
  EXPECT_EQ(gte_nclip_site_stats(stats, 4), 0);
  gpu_ws_set_margin_override(-1);
}

TEST_F(GtePrecision, RenderPoseSignFromTheProjectedTriangle) {
  // Three points whose pose projections wind counter-clockwise: (0,0), (10,0), (0,10) with w = 1.
  const float proj[3][4] = {{0, 0, 1, 1}, {10, 0, 1, 1}, {0, 10, 1, 1}};
  uint32_t sxy[3];
  pgxp_set_projection_tracking(1);
  for (int i = 0; i < 3; ++i) {
    sxy[i] = pair(i * 3, i * 5);
    pgxp_gte_push_sxy(int32_t(sxy[i] & 0xFFFF) << 16, int32_t(i * 5) << 16, 100, sxy[i]);
    pgxp_gte_set_projection(proj[i]);
  }
  const struct {
    int32_t mac0, want;
  } cases[] = {{-7, 1}, {0, 1}, {9, 9}};
  for (const auto& c : cases) EXPECT_EQ(gte_precision_nclip_render(sxy, c.mac0), c.want) << c.mac0;
  // A point without its projection leaves the integer sign alone.
  sxy[1] ^= 1;
  EXPECT_EQ(gte_precision_nclip_render(sxy, -7), -7);
  pgxp_set_projection_tracking(0);
}

}  // namespace
