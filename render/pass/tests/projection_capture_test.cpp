// Projection capture and replay with the real GTE: transforms recorded through the GTE's hook,
// pairing across frames (first capture, overflow, frame counts, duplicates by least distance), and a
// replay inside a render pass that blends only the transforms whose matrix matches the capture.
#include <gtest/gtest.h>

#include "diag/frame_trace.h"
#include "render/pass/render_pass.h"

#include "render/pass/projection_capture.h"
#include "runtime/core/gte.h"
#include "runtime/core/psx_cycles.h"

namespace {

constexpr uint32_t kMac1 = 25;
constexpr uint32_t kCmdRtps = 0x01 | 1u << 19, kCmdRtpt = 0x30 | 1u << 19;

class Projection : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_projection_reset_session();
    g_psx_render_pass_active = 0;
    cpu_ = CPUState{};
    gte_write_ctrl(&cpu_, 0, 0x1000);  // identity rotation
    gte_write_ctrl(&cpu_, 2, 0x1000);
    gte_write_ctrl(&cpu_, 4, 0x1000);
    gte_write_ctrl(&cpu_, 26, 200);  // projection distance
    h_ = psx_projection_create(8);
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    psx_projection_destroy(h_);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(g_psx_projection_command, nullptr);
  }
  // RTPS of vertex (16, 0, 100) from call site ra with translation x: MAC1 = x + 16.
  uint32_t rtps(int32_t tx, uint32_t ra = 0x80012340, uint32_t command = kCmdRtps) {
    gte_write_ctrl(&cpu_, 5, uint32_t(tx));
    gte_write_ctrl(&cpu_, 6, 0);
    gte_write_ctrl(&cpu_, 7, 1000);
    for (uint32_t r = 0; r < 6; r += 2) {
      gte_write_data(&cpu_, r, 0x00000010);
      gte_write_data(&cpu_, r + 1, 100);
    }
    cpu_.gpr[31] = ra;
    psx_hle_gte_execute(&cpu_, command);
    return gte_read_data(&cpu_, kMac1);
  }
  ProjectionStats frame(std::initializer_list<int32_t> txs, uint32_t frames = 1, double max_step = 1e6) {
    psx_projection_capture_begin(h_);
    for (int32_t tx : txs) rtps(tx);
    psx_projection_capture_end(h_, frames, max_step);
    ProjectionStats st{};
    psx_projection_stats(h_, &st);
    return st;
  }
  CPUState cpu_{};
  ProjectionHistory* h_ = nullptr;
};

TEST_F(Projection, PairingNeedsAPreviousFrameWithinEightFramesAndNoOverflow) {
  ProjectionStats st = frame({0, 50});
  EXPECT_EQ(st.captured, 2u);
  EXPECT_EQ(st.unmatched, 2u) << "the first capture";
  st = frame({10, 60});
  EXPECT_EQ(st.blended, 2u);
  EXPECT_EQ(st.moving, 2u);
  EXPECT_EQ(frame({20, 70}, 0).unmatched, 2u) << "frames 0";
  EXPECT_EQ(frame({30, 80}, 9).unmatched, 2u) << "frames 9";
  EXPECT_EQ(frame({40, 90}, 1, 5).rejected, 2u) << "moved 10 with a limit of 5";
  // Nine transforms into eight places: dropped, never paired, never the previous frame.
  st = frame({0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(st.dropped, 1u);
  EXPECT_EQ(st.unmatched, 8u);
  EXPECT_EQ(frame({0, 1}).unmatched, 2u);
  EXPECT_EQ(frame({0, 1}).blended, 2u);
}

TEST_F(Projection, ReplayBlendsOnlyMatchingTransformsAndTheGteKeepsItsMatrix) {
  frame({0});
  frame({100});
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h_, 0x8000);
  EXPECT_EQ(rtps(100), 50u + 16) << "half-way between the two frames";
  EXPECT_EQ(gte_read_ctrl(&cpu_, 5), 100u) << "the GTE put its own translation back";
  EXPECT_EQ(rtps(100), 100u + 16) << "each captured transform is replayed once";
  ProjectionStats st{};
  psx_projection_stats(h_, &st);
  EXPECT_EQ(st.replayed, 1u);
  psx_projection_replay_end(h_);
  psx_projection_replay_begin(h_, 0x8000);
  EXPECT_EQ(rtps(120), 120u + 16) << "a pass that moved the camera is left alone";
  EXPECT_EQ(rtps(100, 0x80099990), 100u + 16) << "another call site";
  EXPECT_EQ(rtps(100), 50u + 16);
  psx_projection_replay_end(h_);
  psx_projection_replay_begin(h_, 0x20000);
  EXPECT_EQ(rtps(100), 100u + 16) << "a weight above 1 is the current matrix";
  psx_projection_replay_end(h_);
  g_psx_render_pass_active = 0;
  psx_projection_replay_begin(h_, 0x8000);
  EXPECT_EQ(g_psx_projection_command, nullptr) << "no replay outside a pass";
}

TEST_F(Projection, APrimitiveDrawnTwicePairsByLeastDistance) {
  frame({0, 1000});
  const ProjectionStats st = frame({990, 10});
  EXPECT_EQ(st.blended, 2u);
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h_, 0);  // all the way back to the previous frame
  EXPECT_EQ(rtps(990), 1000u + 16);
  EXPECT_EQ(rtps(10), 0u + 16);
  psx_projection_replay_end(h_);
}

// Primitives drawn in runs under one matrix (one object after another) each get the blend of their
// own pair, also when a run comes back after another.
TEST_F(Projection, RunsUnderOneMatrixEachGetTheirOwnBlend) {
  frame({0, 0, 500, 0});
  frame({100, 100, 600, 100});
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h_, 0x8000);
  const int32_t drawn[][2] = {{100, 50}, {100, 50}, {600, 550}, {100, 50}};  // translation, blended
  for (const auto& d : drawn) EXPECT_EQ(rtps(d[0]), uint32_t(d[1] + 16)) << d[0];
  psx_projection_replay_end(h_);
}

TEST_F(Projection, TripleTransformsKeyOnAllThreeVertices) {
  psx_projection_capture_begin(h_);
  rtps(0, 0x80012340, kCmdRtpt);
  psx_projection_capture_end(h_, 1, 1e6);
  psx_projection_capture_begin(h_);
  rtps(100, 0x80012340, kCmdRtpt);
  rtps(100, 0x80012340, kCmdRtps);
  psx_projection_capture_end(h_, 1, 1e6);
  ProjectionStats st{};
  psx_projection_stats(h_, &st);
  EXPECT_EQ(st.blended, 1u);
  EXPECT_EQ(st.unmatched, 1u) << "an RTPS is another primitive than the RTPT";
}

// A plug-in's trace note lands only in an open record, marked as a note.
TEST(RenderPassTrace, APluginNoteLandsInTheOpenRecordOnly) {
  psx_frame_trace_reset();
  psx_frame_trace_set_enabled(1);
  EXPECT_EQ(psx_mod_frame_trace_note("before"), 0);
  ASSERT_EQ(psx_frame_trace_open(), 1);
  EXPECT_EQ(psx_mod_frame_trace_note("boss room"), 1);
  psx_frame_trace_commit();
  PsxFrameTraceRecord r[2];
  ASSERT_EQ(psx_frame_trace_read(r, 2), 1);
  EXPECT_STREQ(r[0].note, "boss room");
  EXPECT_NE(r[0].flags & kFrameTraceScene, 0u);
  psx_frame_trace_set_enabled(0);
  psx_frame_trace_reset();
}

}  // namespace
