// The GTE's projection adjustments: widescreen narrowing with far suppression and the dome ratio,
// the field-of-view scale, the render view and pose, and the post-effect publication.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "diag/diag_services.h"
#include "gpu/gpu_ws.h"
#include "runtime/core/gte.h"

using namespace Tessivane::GTE;

namespace {

constexpr uint32_t kSf = 1u << 19;

class GteProjection : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    gte_set_display_aspect(4, 3);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 4, 3);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_set_fov_scale(1, 1);
    gte_render_pose_set(&kNoPose);
    gte_postfx_projection_enable(0);
    gte_dome_probe(0, 0);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gte_rtpt_lanes_enable(2);
  }
  static constexpr PsxGteRenderPose kNoPose = {};

  // Identity rotation, IR1 = x, SZ3 = z; H = h gives q = h / z in 16.16.
  static GTEState scene(int16_t x, int16_t z, uint16_t h) {
    GTEState g{};
    g.RT[0][0] = g.RT[1][1] = g.RT[2][2] = 0x1000;
    g.V0[0] = x;
    g.V0[2] = z;
    g.H = h;
    return g;
  }
  static int sx(const GTEState& g) { return int16_t(g.SXY2 & 0xFFFF); }
  // A command on the register block through the interpreter's entry (busy cycles charged) for odd
  // n, the high-level BIOS's for even: the two choose their RTPT paths apart.
  static void execute_block(CPUState* cpu, uint32_t command, int n) {
    if (n & 1)
      gte_execute(cpu, command);
    else
      psx_hle_gte_execute(cpu, command);
  }
  // The same RTPT or RTPS on an unpacked working copy of the block, packed back.
  static CPUState working_copy(const CPUState& start, uint32_t command) {
    CPUState copy = start;
    GTEState g{};
    gte_unpack(&copy, &g);
    if ((command & 0x3F) == 0x30)
      gte_rtpt(&g, command);
    else
      gte_rtps(&g, command);
    gte_pack(&g, &copy);
    return copy;
  }
  static ::testing::AssertionResult same_words(const CPUState& block, const CPUState& copy) {
    if (std::memcmp(block.gte_data, copy.gte_data, sizeof copy.gte_data) != 0)
      return ::testing::AssertionFailure() << "data registers differ";
    if (std::memcmp(block.gte_ctrl, copy.gte_ctrl, sizeof copy.gte_ctrl) != 0)
      return ::testing::AssertionFailure() << "control registers differ";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(GteProjection, SixteenByNineNarrowsX) {
  gte_set_display_aspect(16, 9);
  GTEState g = scene(100, 1000, 1000);  // q = 0x10000
  gte_rtps(&g, 0x01 | kSf);
  EXPECT_EQ(sx(g), 75);
  gpu_ws_configure(16, 9, 0, 0, 1);  // a 4:3 frame (no gameplay yet) is never narrowed
  g = scene(100, 1000, 1000);
  gte_rtps(&g, 0x01 | kSf);
  EXPECT_EQ(sx(g), 100);
}

TEST_F(GteProjection, FarSuppressionAndDome) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  struct Case {
    int16_t z;
    int dome;
    int x;
  } cases[] = {
      {899, 0, 75},   // near: narrowed
      {900, 0, 100},  // far: left alone
      {900, 1, 133},  // far with the dome: 100 * 48 / 36
  };
  for (const Case& c : cases) {
    gte_ws_set_dome_expand(c.dome, 16, 9);
    GTEState g = scene(100, c.z, uint16_t(c.z));
    gte_rtps(&g, 0x01 | kSf);
    EXPECT_EQ(sx(g), c.x) << c.z << " dome " << c.dome;
  }
  uint32_t mn = 0, mx = 0, count = 0, far = 0;
  gte_ws_get_sz_stats(&mn, &mx, &count, &far);
  EXPECT_EQ(mn, 899u);
  EXPECT_EQ(mx, 900u);
  EXPECT_EQ(count, 4u) << "the dome point is counted twice";
  EXPECT_EQ(far, 3u);
  gte_ws_get_sz_stats(&mn, &mx, &count, &far);
  EXPECT_EQ(mn + mx + count + far, 0u) << "reset when read";
}

TEST_F(GteProjection, DomeRatioAndSites) {
  gte_ws_set_dome_expand(1, 4, 3);
  gte_set_display_aspect(4, 3);
  GTEState g = scene(100, 1000, 1000);
  gte_rtps(&g, 0x01 | kSf);
  EXPECT_EQ(sx(g), 100) << "4:3 dome is 1/1";
  uint32_t sites[40];
  for (uint32_t i = 0; i < 40; ++i) sites[i] = 0x80000000u + i * 4;
  gte_ws_configure_dome_sites(sites, 40);
  // The call site stays 0, so the list is compared with 0x1FFFFFF8: a listed site skips widening.
  const uint32_t listed = 0x1FFFFFF8u;
  gte_ws_configure_dome_sites(&listed, 1);
  gte_set_display_aspect(16, 9);
  g = scene(100, 1000, 1000);
  gte_rtps(&g, 0x01 | kSf);
  EXPECT_EQ(sx(g), 100);
}

TEST_F(GteProjection, FieldOfViewScale) {
  struct Case {
    int num, den, x;
  } cases[] = {{1000, 2000, 50}, {1000, 800, 125}, {0, 5, 100}, {1, 1, 100}};
  for (const Case& c : cases) {
    gte_set_fov_scale(c.num, c.den);
    GTEState g = scene(100, 1000, 1000);
    gte_rtps(&g, 0x01 | kSf);
    EXPECT_EQ(sx(g), c.x) << c.num << "/" << c.den;
  }
}

TEST_F(GteProjection, RenderViewAndPose) {
  PsxGteRenderView view = {50, 0, 0};
  gte_render_view_set(&view);
  GTEState g = scene(50, 1000, 1000);
  gte_rtps(&g, 0x01 | kSf);
  EXPECT_EQ(sx(g), 100) << "the view offset moves the translation";
  PsxGteRenderPose pose = {};
  pose.rotation[0] = 4096;
  pose.rotation[4] = 4096;
  pose.rotation[8] = -4096;  // not the identity, but size 0: never rotates
  gte_render_pose_set(&pose);
  g = scene(100, 1000, 1000);
  gte_rtps(&g, 0x01 | kSf);
  EXPECT_EQ(sx(g), 100);
  pose.size = sizeof pose;
  pose.rotation[8] = 4096;
  pose.rotation[0] = -4096;  // mirror x
  gte_render_pose_set(&pose);
  g = scene(100, 1000, 1000);
  gte_rtps(&g, 0x01 | kSf);
  EXPECT_EQ(sx(g), -100);
}

TEST_F(GteProjection, PostEffectReaderNeverTorn) {
  gte_postfx_projection_enable(1);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint16_t i = 1; !stop.load(); i = uint16_t(i % 2000 + 1)) {
      GTEState g = scene(10, 1000, i);
      g.OFX = int32_t(i) << 16;
      g.OFY = -(int32_t(i) << 16);
      gte_rtps(&g, 0x01 | kSf);
    }
  });
  int reads = 0;
  for (int k = 0; k < 20000 || reads == 0; ++k) {
    GtePostfxProjection p{};
    if (!gte_postfx_projection_read(&p)) continue;
    ++reads;
    ASSERT_EQ(p.ofx, int32_t(p.h) << 16);
    ASSERT_EQ(p.ofy, -(int32_t(p.h) << 16));
  }
  stop.store(true);
  writer.join();
  gte_postfx_projection_enable(0);
  GtePostfxProjection p{};
  EXPECT_EQ(gte_postfx_projection_read(&p), 0);
}

TEST_F(GteProjection, ProjectionsAreCountedPerCommand) {
  CPUState cpu{};
  s_frame_count = 700;
  gte_execute(&cpu, 0x01);
  gte_execute(&cpu, 0x30);
  gte_execute(&cpu, 0x06);
  s_frame_count = 701;
  gte_execute(&cpu, 0x01);
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.gte_verts, 4u) << "RTPS counts 1, RTPT 3, NCLIP nothing";
}

TEST_F(GteProjection, DomeProbeAndDiagnostics) {
  gte_dome_probe(1, 500);
  for (int i = 0; i < 3; ++i) {
    GTEState g = scene(10, 600, 600);
    gte_rtps(&g, 0x01 | kSf);
  }
  int32_t sites[4], counts[4], max_sz[4];
  ASSERT_EQ(gte_dome_probe_dump(sites, counts, max_sz, 4), 1);
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(max_sz[0], 600);
  EXPECT_EQ(gte_dome_probe_dump(sites, counts, max_sz, 0), 0);
  gte_dome_probe(0, 0);
  char buf[8] = "x";
  EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf, 5), 0);
  EXPECT_STREQ(buf, "");
}

// A command on the stored block takes the per-command shortcuts (the setters' plan, X finished after
// the vertices); the working-copy entry takes the general adjusted path. Both must leave the same
// registers, SZ statistics, probe table and publication under every mix of adjustments.
TEST_F(GteProjection, StoredBlockMatchesTheWorkingCopyUnderEveryAdjustment) {
  std::mt19937 rng(82);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  struct Run {
    CPUState cpu[8];
    uint32_t stats[4];
    int32_t probe[3][8];
    int probe_n;
    GtePostfxProjection postfx;
    int postfx_ok;
  };
  for (int set = 0; set < 400; ++set) {
    const int aspects[][2] = {{4, 3}, {16, 9}, {21, 9}, {0, 0}};
    const int* aspect = aspects[pick(4)];
    gte_set_display_aspect(aspect[0], aspect[1]);
    gte_ws_set_suppress(int(pick(2)));
    const int thresholds[] = {900, 0, 3000, 0xFFFF, -1};
    gte_ws_set_far_threshold(thresholds[pick(5)]);
    gte_ws_set_dome_expand(int(pick(2)), 16, 9);
    const uint32_t site = pick(2) ? 0x1FFFFFF8u : 0x80010000u;  // the call site stays 0
    gte_ws_configure_dome_sites(&site, pick(3) == 0 ? 1 : 0);
    const bool probe = pick(4) == 0;
    gte_set_fov_scale(pick(3) == 0 ? 3 : 1, 2);
    gte_postfx_projection_enable(int(pick(3) == 0));
    gpu_ws_configure(16, 9, 0, 0, int(pick(2)));  // mode 1 asks the engine's 4:3 decision
    CPUState start[8];
    uint32_t command[8];
    for (int k = 0; k < 8; ++k) {
      CPUState& c = start[k];
      std::memset(&c, 0, sizeof c);
      for (uint32_t r = 0; r < 6; ++r) gte_write_data(&c, r, r & 1 ? pick(0x3000) : rng() & 0x0FFF0FFFu);
      for (uint32_t r = 12; r < 20; ++r) gte_write_data(&c, r, rng());
      for (uint32_t r = 0; r < 5; ++r) gte_write_ctrl(&c, r, rng() & 0x1FFF1FFFu);
      for (uint32_t r = 5; r < 7; ++r) gte_write_ctrl(&c, r, uint32_t(int32_t(pick(4000)) - 2000));
      gte_write_ctrl(&c, 7, pick(6000));
      gte_write_ctrl(&c, 24, uint32_t(int32_t(pick(640)) - 320) << 16);
      gte_write_ctrl(&c, 25, uint32_t(int32_t(pick(480)) - 240) << 16);
      gte_write_ctrl(&c, 26, pick(1200));
      gte_write_ctrl(&c, 27, rng());
      gte_write_ctrl(&c, 28, rng());
      command[k] = (pick(2) ? 0x30u : 0x01u) | (rng() & 0x1FFFFC0u);
    }
    auto run = [&](Run& out, bool stored_block) {
      gte_dome_probe(probe, 2000);
      for (int k = 0; k < 8; ++k) {
        out.cpu[k] = start[k];
        if (stored_block) {
          execute_block(&out.cpu[k], command[k], k);
          continue;
        }
        GTEState g{};
        gte_unpack(&out.cpu[k], &g);
        if ((command[k] & 0x3F) == 0x30)
          gte_rtpt(&g, command[k]);
        else
          gte_rtps(&g, command[k]);
        gte_pack(&g, &out.cpu[k]);
      }
      gte_ws_get_sz_stats(&out.stats[0], &out.stats[1], &out.stats[2], &out.stats[3]);
      out.probe_n = gte_dome_probe_dump(out.probe[0], out.probe[1], out.probe[2], 8);
      out.postfx = {};
      out.postfx_ok = gte_postfx_projection_read(&out.postfx);
    };
    static Run block, copy;
    run(block, true);
    run(copy, false);
    for (int k = 0; k < 8; ++k) {
      ASSERT_EQ(std::memcmp(block.cpu[k].gte_data, copy.cpu[k].gte_data, sizeof copy.cpu[k].gte_data), 0)
          << "set " << set << " command " << k;
      ASSERT_EQ(std::memcmp(block.cpu[k].gte_ctrl, copy.cpu[k].gte_ctrl, sizeof copy.cpu[k].gte_ctrl), 0)
          << "set " << set << " command " << k;
    }
    for (int i = 0; i < 4; ++i) ASSERT_EQ(block.stats[i], copy.stats[i]) << "set " << set << " statistic " << i;
    ASSERT_EQ(block.probe_n, copy.probe_n) << "set " << set;
    for (int i = 0; i < block.probe_n; ++i)
      for (int j = 0; j < 3; ++j) ASSERT_EQ(block.probe[j][i], copy.probe[j][i]) << "set " << set;
    ASSERT_EQ(block.postfx_ok, copy.postfx_ok) << "set " << set;
    ASSERT_EQ(block.postfx.h, copy.postfx.h) << "set " << set;
    ASSERT_EQ(block.postfx.ofx, copy.postfx.ofx) << "set " << set;
  }
}

// The stored block's SZ statistics are gathered over many commands before they are added up. Over
// runs long enough to gather several times, mixing RTPS and RTPT, with the plan changed halfway and
// far thresholds at the edges, they must come out as the working copy's, command by command.
TEST_F(GteProjection, StoredBlockStatisticsOverLongRunsMatchTheWorkingCopy) {
  struct Mode {
    int aspect_num, aspect_den, suppress, dome, far_first, far_then;
  };
  const Mode modes[] = {
      {16, 9, 1, 0, 900, 900},    // suppression: every point sampled, far ones counted
      {16, 9, 1, 1, 900, 3000},   // far points sampled twice; the threshold moves halfway
      {4, 3, 0, 1, 0, 70000},     // the dome alone: every point far, then none
      {21, 9, 1, 0, -1, 0xFFFF},  // a threshold that wraps, then the deepest point only
  };
  std::mt19937 rng(5);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  constexpr int kCommands = 700;
  for (const Mode& mode : modes) {
    gte_set_display_aspect(mode.aspect_num, mode.aspect_den);
    gte_ws_set_suppress(mode.suppress);
    gte_ws_set_dome_expand(mode.dome, 16, 9);
    static CPUState start[kCommands];
    static uint32_t command[kCommands];
    for (int k = 0; k < kCommands; ++k) {
      CPUState& c = start[k];
      std::memset(&c, 0, sizeof c);
      for (uint32_t r = 0; r < 6; ++r) gte_write_data(&c, r, r & 1 ? pick(0x8000) : rng() & 0x0FFF0FFFu);
      gte_write_ctrl(&c, 0, 0x1000), gte_write_ctrl(&c, 2, 0x1000), gte_write_ctrl(&c, 4, 0x1000);
      gte_write_ctrl(&c, 7, pick(2) ? pick(4000) : 0xFFFF0000u + pick(0x20000));
      gte_write_ctrl(&c, 26, pick(1200));
      command[k] = (pick(3) ? 0x30u : 0x01u) | kSf;
    }
    uint32_t stats[2][4];
    for (int stored_block = 0; stored_block < 2; ++stored_block) {
      gte_ws_set_far_threshold(mode.far_first);
      gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
      for (int k = 0; k < kCommands; ++k) {
        if (k == kCommands / 2) gte_ws_set_far_threshold(mode.far_then);
        CPUState cpu = start[k];
        if (stored_block) {
          execute_block(&cpu, command[k], k);
          continue;
        }
        GTEState g{};
        gte_unpack(&cpu, &g);
        if ((command[k] & 0x3F) == 0x30)
          gte_rtpt(&g, command[k]);
        else
          gte_rtps(&g, command[k]);
      }
      uint32_t* out = stats[stored_block];
      gte_ws_get_sz_stats(&out[0], &out[1], &out[2], &out[3]);
    }
    const int m = int(&mode - modes);
    EXPECT_GT(stats[0][2], 1000u) << "mode " << m << ": too few samples to gather several times";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stats[1][i], stats[0][i]) << "mode " << m << " statistic " << i;
  }
}

// The register-block entry runs plain and plan-adjusted projections on the words themselves. Under
// full-range registers (saturating sums, huge TR, tiny and huge depths, H beyond twice SZ3, offsets
// that overflow) it must leave every word and SZ statistic the working copy leaves.
TEST_F(GteProjection, StoredBlockMatchesTheWorkingCopyWithFullRangeRegisters) {
  std::mt19937 rng(55);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  struct Mode {
    int aspect_num, aspect_den, suppress, dome;
  };
  const Mode modes[] = {{4, 3, 0, 0}, {16, 9, 0, 0}, {16, 9, 1, 0}, {16, 9, 1, 1}, {4, 3, 0, 1}, {21, 9, 0, 1}};
  for (const Mode& mode : modes) {
    gte_set_display_aspect(mode.aspect_num, mode.aspect_den);
    gte_ws_set_suppress(mode.suppress);
    gte_ws_set_dome_expand(mode.dome, 16, 9);
    for (int k = 0; k < 3000; ++k) {
      CPUState start;
      std::memset(&start, 0, sizeof start);
      for (uint32_t r = 0; r < 32; ++r) gte_write_data(&start, r, rng());
      for (uint32_t r = 0; r < 32; ++r) gte_write_ctrl(&start, r, rng());
      // Mostly in range, now and then at the edges the flags are about.
      if (pick(4)) {
        for (uint32_t r = 5; r < 8; ++r) gte_write_ctrl(&start, r, uint32_t(int32_t(pick(8000)) - 4000));
        gte_write_ctrl(&start, 26, pick(3) ? pick(1000) : rng());
      }
      if (pick(2)) gte_write_ctrl(&start, 24 + pick(2), pick(2) ? 0x7FFF0000u : 0x80000000u);
      const uint32_t command = (pick(2) ? 0x30u : 0x01u) | (rng() & 0x1FFFFC0u);
      CPUState block = start;
      execute_block(&block, command, k);
      uint32_t block_stats[4], copy_stats[4];
      gte_ws_get_sz_stats(&block_stats[0], &block_stats[1], &block_stats[2], &block_stats[3]);
      const CPUState copy = working_copy(start, command);
      gte_ws_get_sz_stats(&copy_stats[0], &copy_stats[1], &copy_stats[2], &copy_stats[3]);
      ASSERT_TRUE(same_words(block, copy))
          << "mode " << (&mode - modes) << " case " << k;
      for (int i = 0; i < 4; ++i) ASSERT_EQ(block_stats[i], copy_stats[i]) << "mode " << (&mode - modes) << " case " << k;
    }
  }
}

// Each range the register-block entry tests in one step, at and beside its edges: IR1/IR2 with and
// without lm, depths around 0x7FFF, 0xFFFF and below zero (IR3's and SZ3's flags), and screen
// coordinates around +-0x400. An identity rotation with sf makes each MAC the translation plus the
// vertex, so an RTPT's three vertices sit one apart across an edge.
TEST_F(GteProjection, StoredBlockMatchesTheWorkingCopyAtEveryRangeEdge) {
  // Every RTPT path: side by side in each encoding the host has, and one vertex at a time.
  for (const int lanes : {2, 1, 0}) {
    gte_rtpt_lanes_enable(lanes);
    const int32_t ir_edges[] = {-0x8002, -0x8001, -2, -1, 0x7FFE, 0x7FFF};
    const int32_t depths[] = {-2, 0x7FFE, 0xFFFE, 0xFFFF};
    const int32_t screen_edges[] = {-0x402, 0x3FE};
    int cases = 0;
    for (const int32_t tx : ir_edges)
      for (const int32_t ty : ir_edges)
        for (const int32_t tz : depths)
          for (const int32_t sx : screen_edges)
            for (const uint32_t lm : {0u, 1u << 10})
              for (const uint32_t op : {0x30u, 0x01u}) {
                CPUState start;
                std::memset(&start, 0, sizeof start);
                gte_write_ctrl(&start, 0, 0x1000), gte_write_ctrl(&start, 2, 0x1000), gte_write_ctrl(&start, 4, 0x1000);
                gte_write_ctrl(&start, 5, uint32_t(tx)), gte_write_ctrl(&start, 6, uint32_t(ty));
                gte_write_ctrl(&start, 7, uint32_t(tz));
                // With IR1 and IR2 near zero, X and Y land on the screen edges through the offsets.
                gte_write_ctrl(&start, 24, uint32_t(sx) << 16), gte_write_ctrl(&start, 25, uint32_t(-sx - 1) << 16);
                gte_write_ctrl(&start, 26, 0x80);
                // Vertices 0, 1, 2 add 0, 1, 2 to every MAC (RTPS uses vertex 0 at offset 1).
                const uint32_t step[3] = {op == 0x30u ? 0u : 1u, 1, 2};
                for (uint32_t v = 0; v < 3; ++v) {
                  gte_write_data(&start, 2 * v, step[v] | step[v] << 16);
                  gte_write_data(&start, 2 * v + 1, step[v]);
                }
                const uint32_t command = op | kSf | lm;
                CPUState block = start;
                execute_block(&block, command, cases);
                const CPUState copy = working_copy(start, command);
                ASSERT_TRUE(same_words(block, copy))
                    << "MAC " << tx << "," << ty << "," << tz << " screen " << sx << " lm " << lm << " op " << op
                    << " lanes " << lanes;
                ++cases;
              }
    EXPECT_EQ(cases, 6 * 6 * 4 * 2 * 2 * 2);
  }
}


// TR at and beside the largest translation the register-block entry takes without checking each
// 44-bit partial sum (0x7FEFFFFF either way), with the largest products of either sign: one side runs
// unchecked, the other through the working copy, and the sums at INT32_MIN/INT32_MAX overflow. Every
// path must leave the working copy's words and flags; the word after TR (L11/L12) must not count.
TEST_F(GteProjection, StoredBlockMatchesTheWorkingCopyWithTranslationAtTheSumEdge) {
  constexpr int32_t kEdge = 0x7FEFFFFF;
  const int32_t translations[] = {INT32_MIN, -kEdge - 1, -kEdge, 0, kEdge, kEdge + 1, INT32_MAX};
  for (const int lanes : {2, 1, 0}) {
    gte_rtpt_lanes_enable(lanes);
    for (const int32_t tr : translations)
      for (const int32_t coefficient : {0x7FFF, -0x8000})
        for (const int32_t component : {0x7FFF, -0x8000})
          for (const uint32_t sf : {0u, kSf})
            for (const uint32_t op : {0x30u, 0x01u}) {
              CPUState start;
              std::memset(&start, 0, sizeof start);
              const uint32_t pair = uint32_t(coefficient) << 16 | (uint32_t(coefficient) & 0xFFFF);
              for (uint32_t r = 0; r < 5; ++r) gte_write_ctrl(&start, r, pair);
              for (uint32_t r = 5; r < 8; ++r) gte_write_ctrl(&start, r, uint32_t(tr));
              gte_write_ctrl(&start, 8, 0x80008000u);
              gte_write_ctrl(&start, 26, 0x80);
              const uint32_t xy = uint32_t(component) << 16 | (uint32_t(component) & 0xFFFF);
              for (uint32_t v = 0; v < 3; ++v) {
                gte_write_data(&start, 2 * v, xy);
                gte_write_data(&start, 2 * v + 1, uint32_t(component));
              }
              const uint32_t command = op | sf;
              CPUState block = start;
              execute_block(&block, command, int(sf >> 19) ^ int(op & 1));
              const CPUState copy = working_copy(start, command);
              ASSERT_TRUE(same_words(block, copy))
                  << "TR " << tr << " RT " << coefficient << " V " << component << " sf " << sf << " op " << op
                  << " lanes " << lanes;
            }
  }
}


// A row whose first two coefficients and the vertex's X and Y are all -0x8000: their products add up
// to 2^31, one more than a signed word holds. With the translation the row's sum lands in range, just
// past 2^32 (a MAC of 2^20 under sf, a depth far out) or at INT32_MAX and beyond; every path must
// leave the working copy's words and flags.
TEST_F(GteProjection, StoredBlockMatchesTheWorkingCopyWhenARowsPairProductsWrap) {
  const int32_t translations[] = {-0x80000 + 5, -0x80000 + 0x100, 0, 0x7FFFF, 0x80000, 0x80000 + 0x7FF};
  for (const int lanes : {2, 1, 0}) {
    gte_rtpt_lanes_enable(lanes);
    for (uint32_t row = 0; row < 3; ++row)
      for (const int32_t tr : translations)
        for (const uint32_t sf : {0u, kSf})
          for (const uint32_t op : {0x30u, 0x01u}) {
            CPUState start;
            std::memset(&start, 0, sizeof start);
            // RT33 = 0x1000 and Z = 0x100 keep the depth in range where the pair is in another row.
            int16_t rt[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0x1000};
            rt[3 * row] = rt[3 * row + 1] = -0x8000;
            for (uint32_t r = 0; r < 5; ++r) {
              const uint32_t high = r < 4 ? uint32_t(uint16_t(rt[2 * r + 1])) << 16 : 0;
              gte_write_ctrl(&start, r, uint32_t(uint16_t(rt[2 * r])) | high);
            }
            gte_write_ctrl(&start, 5 + row, uint32_t(tr));
            gte_write_ctrl(&start, 26, 0x80);
            for (uint32_t v = 0; v < 3; ++v) {
              gte_write_data(&start, 2 * v, 0x80008000u);
              gte_write_data(&start, 2 * v + 1, 0x100);
            }
            const uint32_t command = op | sf;
            CPUState block = start;
            execute_block(&block, command, int(sf >> 19) ^ int(op & 1));
            const CPUState copy = working_copy(start, command);
            ASSERT_TRUE(same_words(block, copy))
                << "row " << row << " TR " << tr << " sf " << sf << " op " << op << " lanes " << lanes;
          }
  }
}

// Widescreen without suppression narrows every vertex's X by the ratio, which the side-by-side
// path works out on its own. Three vertices per command at one depth with IR1 over its whole range;
// the offset puts one vertex's exact narrowed X (IR1 * q * 4 den / (3 num), truncated, q read back
// from MAC0 of an unwidened run) on or just below a screen-pixel edge, where one unit more or less
// moves SX. Depths and H at random send a vertex the scalar way now and then (divide overflow), and
// the ratios have small terms, terms beyond what the side-by-side path takes, and a size so far
// above 1 that X passes 2^47: every path must leave the working copy's words.
TEST_F(GteProjection, StoredBlockMatchesTheWorkingCopyWhenEveryVertexIsNarrowed) {
  // 16:9 in terms too large for the side-by-side path; an aspect so narrow that X passes 2^47.
  const int aspects[][2] = {{16, 9}, {21, 9}, {235, 100}, {5333337, 3000002}, {3, 100000}};
  std::mt19937 rng(62);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  for (const int lanes : {2, 1, 0}) {
    gte_rtpt_lanes_enable(lanes);
    for (const auto& aspect : aspects) {
      for (int k = 0; k < 3000; ++k) {
        CPUState start;
        std::memset(&start, 0, sizeof start);
        gte_write_ctrl(&start, 0, 0x1000), gte_write_ctrl(&start, 2, 0x1000), gte_write_ctrl(&start, 4, 0x1000);
        gte_write_ctrl(&start, 26, 1 + pick(0xFFFF));
        gte_write_ctrl(&start, 27, 1);  // DQA = 1, DQB = 0: MAC0 is the last vertex's quotient
        const int32_t depth = 1 + int32_t(pick(0x7FFF));
        int32_t ir1[3];
        for (uint32_t v = 0; v < 3; ++v) {
          ir1[v] = int32_t(pick(0x10000)) - 0x8000;
          gte_write_data(&start, 2 * v, uint32_t(ir1[v]) & 0xFFFF);
          gte_write_data(&start, 2 * v + 1, uint32_t(depth));
        }
        const uint32_t command = 0x30u | kSf | (pick(2) ? 1u << 10 : 0u);
        CPUState unwidened = start;
        gte_set_display_aspect(4, 3);
        psx_hle_gte_execute(&unwidened, command);
        gte_set_display_aspect(aspect[0], aspect[1]);
        const int64_t q = unwidened.gte_data[24];
        const int64_t x = int64_t(ir1[k % 3]) * q * 4 * aspect[1] / (int64_t{3} * aspect[0]);
        const int64_t edge = (int64_t(pick(0x7E0)) - 0x3F0) * 0x10000 - (k & 1);
        gte_write_ctrl(&start, 24, uint32_t(std::clamp<int64_t>(edge - x, INT32_MIN, INT32_MAX)));
        CPUState block = start;
        execute_block(&block, command, k);
        const CPUState copy = working_copy(start, command);
        ASSERT_TRUE(same_words(block, copy))
            << aspect[0] << ":" << aspect[1] << " case " << k << " lanes " << lanes;
      }
    }
  }
}

// The depth cue of a command whose vertices set no flag, its sum (MAC0) at and beside INT32_MIN and
// INT32_MAX (MAC0's flags) and beside 0 and 0x1000FFF (IR0's clamp and flag). H equal to the depth
// makes the quotient exactly 0x10000, so DQB = sum - DQA * 0x10000.
TEST_F(GteProjection, StoredBlockMatchesTheWorkingCopyAtTheDepthCueEdges) {
  const int64_t sums[] = {int64_t{INT32_MIN} - 1, INT32_MIN, -1, 0, 0x1000FFF, 0x1001000, INT32_MAX,
                          int64_t{INT32_MAX} + 1};
  for (const int lanes : {2, 1, 0}) {
    gte_rtpt_lanes_enable(lanes);
    int n = 0;
    for (const int64_t sum : sums)
      for (const int32_t dqa : {-0x8000, 1, 0x7FFF})
        for (const uint32_t op : {0x30u, 0x01u}) {
          const int64_t dqb = sum - int64_t{dqa} * 0x10000;
          if (dqb < INT32_MIN || dqb > INT32_MAX) continue;
          CPUState start;
          std::memset(&start, 0, sizeof start);
          gte_write_ctrl(&start, 0, 0x1000), gte_write_ctrl(&start, 2, 0x1000), gte_write_ctrl(&start, 4, 0x1000);
          gte_write_ctrl(&start, 26, 0x400);
          gte_write_ctrl(&start, 27, uint32_t(dqa)), gte_write_ctrl(&start, 28, uint32_t(dqb));
          for (uint32_t v = 0; v < 3; ++v) {
            gte_write_data(&start, 2 * v, 0x00030005u + v);
            gte_write_data(&start, 2 * v + 1, 0x400);
          }
          const uint32_t command = op | kSf;
          CPUState block = start;
          execute_block(&block, command, n++);
          const CPUState copy = working_copy(start, command);
          ASSERT_EQ(copy.gte_data[24], uint32_t(sum)) << "sum " << sum;
          ASSERT_TRUE(same_words(block, copy)) << "sum " << sum << " DQA " << dqa << " op " << op << " lanes " << lanes;
        }
    EXPECT_EQ(n, 30);  // the pairs whose DQB fits a word, each command
  }
}

// Words written raw (a loaded state, say) that no register move has brought to canonical form yet:
// the command reads only the halves that count, and leaves every word as a full pack would.
TEST_F(GteProjection, StoredBlockMatchesTheWorkingCopyFromRawWords) {
  for (const int lanes : {2, 1, 0}) {
    gte_rtpt_lanes_enable(lanes);
    for (const uint32_t op : {0x30u, 0x01u})
      for (int n = 0; n < 2; ++n) {
        CPUState start;
        std::memset(&start, 0, sizeof start);
        // Identity rotation, in-range vertices at depth 0x400 and H 0x400; stray upper halves on
        // every word that holds a halfword (Z, H, DQA, the rotation's last word) and raw derived words.
        const uint32_t ctrl[][2] = {{0, 0x1000}, {2, 0x1000}, {4, 0xA5A51000}, {26, 0xDEAD0400}, {27, 0xBEEF0010},
                                    {28, 0x00400000}, {29, 0x12345678}, {30, 0x9ABCDEF0}, {31, 0xFFFFFFFF}};
        for (const auto& w : ctrl) start.gte_ctrl[w[0]] = w[1];
        for (uint32_t v = 0; v < 3; ++v) {
          start.gte_data[2 * v] = 0x00030005u + v;
          start.gte_data[2 * v + 1] = 0xC3C30400u;
        }
        const uint32_t data[][2] = {{7, 0xFFFF1234}, {15, 0xDEADBEEF}, {19, 0x5A5A0200}, {28, 0xFFFFFFFF},
                                    {29, 0x12345678}, {30, 0x80000000}, {31, 0x7}};
        for (const auto& w : data) start.gte_data[w[0]] = w[1];
        start.gte_canonical = 0;
        const uint32_t command = op | kSf;
        CPUState block = start;
        execute_block(&block, command, n);
        const CPUState copy = working_copy(start, command);
        ASSERT_EQ(copy.gte_ctrl[31] & 0x7FFFFFFFu, 0u) << "no flag";
        ASSERT_TRUE(same_words(block, copy)) << "op " << op << " entry " << n << " lanes " << lanes;
      }
  }
}

// Commands whose vertices set no flag, across every depth 1..0x7FFF (each divide seed entry and
// shift) and H at both ends of the divide's range, plain and widened with the far bound inside the
// sweep: the register-block entry takes them without the per-vertex range work, and must still
// give the working copy's words.
TEST_F(GteProjection, StoredBlockMatchesTheWorkingCopyAtEveryInRangeDepth) {
  // Every RTPT path: side by side in each encoding the host has, and one vertex at a time.
  for (const int lanes : {2, 1, 0}) {
    gte_rtpt_lanes_enable(lanes);
    struct Mode {
      int aspect_num, aspect_den, suppress;
    };
    const Mode modes[] = {{4, 3, 0}, {16, 9, 0}, {16, 9, 1}};
    gte_ws_set_far_threshold(0x4000);
    for (const Mode& mode : modes) {
      gte_set_display_aspect(mode.aspect_num, mode.aspect_den);
      gte_ws_set_suppress(mode.suppress);
      for (int32_t z = 1; z + 2 <= 0x7FFF; z += 3)
        for (const uint32_t h : {1u, uint32_t(z), uint32_t(2 * z - 1)}) {
          CPUState start;
          std::memset(&start, 0, sizeof start);
          gte_write_ctrl(&start, 0, 0x1000), gte_write_ctrl(&start, 2, 0x1000), gte_write_ctrl(&start, 4, 0x1000);
          gte_write_ctrl(&start, 7, uint32_t(z));
          gte_write_ctrl(&start, 24, 0x10000u * 3 + 0x8000u), gte_write_ctrl(&start, 25, uint32_t(-0x10000 * 5));
          gte_write_ctrl(&start, 26, h);
          gte_write_ctrl(&start, 27, uint32_t(-0x100)), gte_write_ctrl(&start, 28, 0x1400000);
          // X and Y small enough that SX and SY stay on screen at the largest quotient.
          const int16_t xy[3][2] = {{-7, 3}, {5, -2}, {0, 6}};
          for (uint32_t v = 0; v < 3; ++v) {
            gte_write_data(&start, 2 * v, uint16_t(xy[v][0]) | uint32_t(uint16_t(xy[v][1])) << 16);
            gte_write_data(&start, 2 * v + 1, v);
          }
          const uint32_t command = 0x30u | kSf;
          CPUState block = start;
          execute_block(&block, command, z);
          const CPUState copy = working_copy(start, command);
          ASSERT_EQ(copy.gte_ctrl[31] & ~0x1000u, 0u) << "depth " << z << " H " << h;  // no vertex flag
          ASSERT_TRUE(same_words(block, copy))
              << "mode " << (&mode - modes) << " depth " << z << " H " << h << " lanes " << lanes;
        }
    }
  }
}

}  // namespace
