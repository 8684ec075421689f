// The VR interface without a runtime: enabling refused, the input, hand and surface records checked and
// kept, the overrides' masking, the pose offset, and surface copies that outlive their source.
#include "render/pass/psx_openxr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

// The interface keeps its state at file level rather than in an object, so each test starts by
// switching it off, which also drops an input override, and by clearing the pose offset. The same
// happens afterwards, with a shutdown first to release surface copies, so that one test's injected
// records do not reach the next.
class PsxOpenXr : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_openxr_enable(0);
    psx_openxr_pose_clear();
  }
  void TearDown() override {
    psx_openxr_shutdown();
    psx_openxr_enable(0);
    psx_openxr_pose_clear();
  }
  // A session the way a runtime would leave it mid-frame.
  static void open_frame(bool tracking = true) {
    // Only these two flags are set; enabled, running and initialized stay 0. Surface copies
    // therefore depend on the frame and tracking flags, not on psx_openxr_session_active. The call
    // replaces the whole statistics record, so counters such as surface_uploads start again from
    // 0.
    PsxOpenXrStats s{};
    s.frame_open = 1;
    s.tracking = tracking;
    psx_openxr_stats_set_for_test(s);
  }
};

// A record that passes the checks, with values that masking must partly remove. Hand 0 is active
// and hand 1 is not, while the trigger and squeeze flags are crossed, so a mask taken from the
// wrong flag shows up in the polled values.
PsxOpenXrInput valid_input() {
  PsxOpenXrInput in{};
  in.size = sizeof in;
  in.focused = 1;
  in.active[0] = 1;
  in.stick[0][0] = 0.5f, in.stick[0][1] = -1.0f;
  in.stick[1][0] = 0.25f;
  in.trigger[0] = 1.0f, in.trigger[1] = 0.75f;
  in.squeeze[0] = 0.5f, in.squeeze[1] = 0.5f;
  in.trigger_active[0] = 1, in.squeeze_active[1] = 1;
  // Masking keeps the bits common to both fields: 15 & 5 leaves 5 for hand 0, and 3 & 0 leaves 0
  // for hand 1.
  in.buttons[0] = 15, in.buttons_active[0] = 5;
  in.buttons[1] = 3, in.buttons_active[1] = 0;
  return in;
}

PsxOpenXrHands valid_hands() {
  PsxOpenXrHands h{};
  h.size = sizeof h;
  h.focused = 1, h.origin_valid = 1;
  h.origin_orientation_xyzw[3] = 1;
  h.age_ms = 7;
  for (auto& hand : h.pose)
    for (PsxOpenXrHandPose& p : hand) {
      // Flags 3 make the orientation's length count in the check; flags 4, used further down, do
      // not.
      p.active = 1, p.flags = 3;
      p.position_m[1] = 1.25f;
      p.orientation_xyzw[3] = 1;
    }
  // Only the active flag is cleared. The position, flags and orientation stay filled in, so that
  // the zeroing on read has something to remove.
  h.pose[1][1].active = 0;
  return h;
}

TEST_F(PsxOpenXr, EnablingIsRefusedAndEveryRuntimeCallAnswersAsWithoutASession) {
  PsxOpenXrStats s{};
  // A stale value, so the 0 read back shows that the call overwrites the record.
  s.running = 1;
  psx_openxr_stats(&s);
  EXPECT_STREQ(s.stage, "not_compiled");
  EXPECT_EQ(s.running, 0u);
  EXPECT_EQ(psx_openxr_enable(1), 0);
  psx_openxr_stats(&s);
  EXPECT_STREQ(s.stage, "not_compiled");
  EXPECT_EQ(s.enabled, 0u);
  // Switching off succeeds even where switching on is refused, so callers can do it without asking
  // first.
  EXPECT_EQ(psx_openxr_enable(0), 1);
  psx_openxr_stats(nullptr);
  EXPECT_EQ(psx_openxr_session_active(), 0);
  EXPECT_EQ(psx_openxr_view(0), 0);
  EXPECT_EQ(psx_openxr_begin(512, 240, 100), 0);
  EXPECT_EQ(psx_openxr_quad(), 0);
  EXPECT_EQ(psx_openxr_end(1, nullptr, nullptr, nullptr), 0);

  // A session counts only with all four flags.
  PsxOpenXrStats on{};
  on.compiled = on.enabled = on.running = on.initialized = 1;
  psx_openxr_stats_set_for_test(on);
  EXPECT_EQ(psx_openxr_session_active(), 1);
  on.initialized = 0;
  psx_openxr_stats_set_for_test(on);
  EXPECT_EQ(psx_openxr_session_active(), 0);

  // The first four columns are the arguments and the last is the expected answer. One zero closes
  // the gate, and any nonzero value counts as set: -1, 2, 3, 4 gives exactly 1.
  const int gates[][5] = {{1, 1, 1, 1, 1}, {0, 1, 1, 1, 0}, {1, 1, 1, 0, 0}, {-1, 2, 3, 4, 1}};
  for (const auto& g : gates) EXPECT_EQ(psx_openxr_interp_gate(g[0], g[1], g[2], g[3]), g[4]);
}

TEST_F(PsxOpenXr, InputRecordsOutOfRangeAreRefused) {
  // Comparisons with NaN are false, so a range check that only looks for values below 0 or above 1
  // would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each edit spoils one field of an otherwise valid record, so a refusal can be traced to that
  // field.
  const struct {
    const char* what;
    std::function<void(PsxOpenXrInput&)> edit;
  } cases[] = {
      {"size 95", [](PsxOpenXrInput& in) { in.size = 95; }},
      {"focused 2", [](PsxOpenXrInput& in) { in.focused = 2; }},
      {"active 2", [](PsxOpenXrInput& in) { in.active[1] = 2; }},
      {"stick 1.01", [](PsxOpenXrInput& in) { in.stick[1][1] = 1.01f; }},
      {"trigger 1.5", [](PsxOpenXrInput& in) { in.trigger[0] = 1.5f; }},
      {"trigger below 0", [](PsxOpenXrInput& in) { in.trigger[1] = -0.1f; }},
      {"squeeze not a number", [nan](PsxOpenXrInput& in) { in.squeeze[0] = nan; }},
      {"trigger_active 2", [](PsxOpenXrInput& in) { in.trigger_active[0] = 2; }},
      {"button mask 16", [](PsxOpenXrInput& in) { in.buttons[1] = 16; }},
      {"active mask 16", [](PsxOpenXrInput& in) { in.buttons_active[0] = 16; }},
  };
  for (const auto& c : cases) {
    PsxOpenXrInput in = valid_input();
    c.edit(in);
    EXPECT_EQ(psx_openxr_input_override(&in), 0) << c.what;
  }
  // Refusals change nothing: the poll still gives the empty record.
  PsxOpenXrInput out{};
  // The poll refuses a record whose size is not filled in, so this must come first.
  out.size = sizeof out;
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.synthetic, 0u);
  // The unedited record is accepted, which shows that the refusals above came from the edits.
  const PsxOpenXrInput ok = valid_input();
  EXPECT_EQ(psx_openxr_input_override(&ok), 1);
}

TEST_F(PsxOpenXr, PolledInputIsMaskedByItsActiveFlagsAndFocus) {
  PsxOpenXrInput out{};
  EXPECT_EQ(psx_openxr_input(nullptr), 0);
  EXPECT_EQ(psx_openxr_input(&out), 0);  // size not set
  out.size = sizeof out;
  ASSERT_EQ(psx_openxr_input(&out), 1);
  // Used as a base, so the check below does not depend on how many polls ran before this test.
  const uint64_t first = out.sequence;
  EXPECT_EQ(out.size, 96u);

  PsxOpenXrInput in = valid_input();
  in.sequence = 1000;
  ASSERT_EQ(psx_openxr_input_override(&in), 1);
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.sequence, first + 1);  // the poll's own count, not the injected one
  EXPECT_EQ(out.synthetic, 1u);
  EXPECT_EQ(out.stick[0][1], -1.0f);  // hand 0 active
  EXPECT_EQ(out.stick[1][0], 0.0f);   // hand 1 not
  // Triggers and squeezes follow their own flags, not the hand's. Squeeze 0 is dropped although
  // hand 0 is active, and squeeze 1 keeps its 0.5 although hand 1 is not.
  EXPECT_EQ(out.trigger[0], 1.0f);
  EXPECT_EQ(out.trigger[1], 0.0f);
  EXPECT_EQ(out.squeeze[0], 0.0f);
  EXPECT_EQ(out.squeeze[1], 0.5f);
  EXPECT_EQ(out.buttons[0], 5u);
  EXPECT_EQ(out.buttons[1], 0u);
  // The snapshot needs no size from the caller, and it matches the last polled record byte for
  // byte, size and sequence included.
  PsxOpenXrInput snap{};
  psx_openxr_input_snapshot(&snap);
  EXPECT_EQ(std::memcmp(&snap, &out, sizeof out), 0);

  // Without focus nothing reaches the game, and the hand snapshot is forgotten.
  in.focused = 0;
  ASSERT_EQ(psx_openxr_input_override(&in), 1);
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.stick[0][1], 0.0f);
  EXPECT_EQ(out.trigger[0], 0.0f);
  EXPECT_EQ(out.squeeze[1], 0.0f);
  EXPECT_EQ(out.buttons[0], 0u);

  // Off again: an empty record; enabling also drops an override.
  ASSERT_EQ(psx_openxr_input_override(nullptr), 1);
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.synthetic, 0u);
  // Focus is restored so the override is a usable one when psx_openxr_enable(0) discards it.
  in.focused = 1;
  ASSERT_EQ(psx_openxr_input_override(&in), 1);
  psx_openxr_enable(0);
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.synthetic, 0u);
}

TEST_F(PsxOpenXr, InjectedHandsAreCheckedAndKeepOnlyUsablePoses) {
  PsxOpenXrHands out{};
  EXPECT_EQ(psx_openxr_hands(&out), 0);  // size not set
  out.size = sizeof out;
  ASSERT_EQ(psx_openxr_hands(&out), 1);
  // Without hand data the age is the largest 32-bit value; a 0 would look like a fresh pose.
  EXPECT_EQ(out.age_ms, 0xFFFFFFFFu);
  const uint64_t live = out.sequence;

  // In the length cases w is the only nonzero part, so the squared length is w * w: the square
  // root of 0.4 gives 0.4, and that of 1.6 gives 1.6.
  const struct {
    const char* what;
    std::function<void(PsxOpenXrHands&)> edit;
  } refused[] = {
      {"size", [](PsxOpenXrHands& h) { h.size = 239; }},
      {"origin_valid 2", [](PsxOpenXrHands& h) { h.origin_valid = 2; }},
      {"origin 101 m", [](PsxOpenXrHands& h) { h.origin_position_m[2] = 101; }},
      {"origin squared length 0.4", [](PsxOpenXrHands& h) { h.origin_orientation_xyzw[3] = std::sqrt(0.4); }},
      {"pose flags 16", [](PsxOpenXrHands& h) { h.pose[0][1].flags = 16; }},
      {"pose squared length 1.6", [](PsxOpenXrHands& h) { h.pose[1][0].orientation_xyzw[3] = std::sqrt(1.6f); }},
      {"pose position infinite",
       [](PsxOpenXrHands& h) { h.pose[0][0].position_m[0] = std::numeric_limits<float>::infinity(); }},
  };
  for (const auto& c : refused) {
    PsxOpenXrHands h = valid_hands();
    c.edit(h);
    EXPECT_EQ(psx_openxr_hands_override(&h), 0) << c.what;
  }
  // Orientation lengths only count when flagged valid.
  PsxOpenXrHands loose = valid_hands();
  loose.origin_valid = 0;
  loose.origin_orientation_xyzw[3] = 0;
  // Flags 4 leave out both bits of the 3 used in valid_hands, so the zero quaternion set next is
  // accepted.
  loose.pose[0][0].flags = 4;
  loose.pose[0][0].orientation_xyzw[3] = 0;
  EXPECT_EQ(psx_openxr_hands_override(&loose), 1);

  PsxOpenXrHands h = valid_hands();
  ASSERT_EQ(psx_openxr_hands_override(&h), 1);
  ASSERT_EQ(psx_openxr_hands(&out), 1);
  EXPECT_EQ(out.synthetic, 1u);
  // Hand sequences are only required to rise; the size of the step is left open, unlike the input
  // poll's step of one.
  EXPECT_GT(out.sequence, live);
  EXPECT_EQ(out.age_ms, 7u);
  EXPECT_EQ(out.pose[0][0].position_m[1], 1.25f);
  EXPECT_EQ(out.pose[1][1].flags, 0u);  // inactive: zeroed

  // An active pose of a record without focus reads back zeroed.
  h.focused = 0;
  const uint64_t before = out.sequence;
  ASSERT_EQ(psx_openxr_hands_override(&h), 1);
  ASSERT_EQ(psx_openxr_hands(&out), 1);
  EXPECT_GT(out.sequence, before);
  // Comparing the whole pose also covers its active flag, which was injected as 1.
  const PsxOpenXrHandPose zero{};
  EXPECT_EQ(std::memcmp(&out.pose[0][0], &zero, sizeof zero), 0);

  ASSERT_EQ(psx_openxr_hands_override(nullptr), 1);
  ASSERT_EQ(psx_openxr_hands(&out), 1);
  EXPECT_EQ(out.synthetic, 0u);
  EXPECT_EQ(out.age_ms, 0xFFFFFFFFu);
}

TEST_F(PsxOpenXr, PoseOffsetAndPitch) {
  // Two eyes 6 cm apart. The second orientation has unit length (0.36 + 0.64), so the expected
  // values need no normalising.
  double q[2][4] = {{0, 0, 0, 1}, {0, 0.6, 0, 0.8}};
  double p[2][3] = {{-0.03, 1.6, 0}, {0.03, 1.6, 0}};
  psx_openxr_pose_bob(q, p);
  EXPECT_EQ(p[0][1], 1.6);  // not armed

  // Offsets beyond 10 in either direction are refused, while exactly 10 is accepted below. The
  // same holds for pitch at 90.
  const double limits[][4] = {{10.5, 0, 0, 0}, {0, -11, 0, 0}, {0, 0, NAN, 0}};
  for (const auto& l : limits) EXPECT_EQ(psx_openxr_pose_override(l[0], l[1], l[2]), 0);
  EXPECT_EQ(psx_openxr_pose_pitch_override(90.5), 0);
  EXPECT_EQ(psx_openxr_pose_pitch_override(INFINITY), 0);

  ASSERT_EQ(psx_openxr_pose_override(0.1, -0.2, 10), 1);
  // The arrays are changed in place: -0.03 + 0.1 gives 0.07, 1.6 - 0.2 gives 1.4, and 0 + 10 gives
  // 10. Each further call adds the offset again, so a caller must pass fresh poses.
  psx_openxr_pose_bob(q, p);
  EXPECT_DOUBLE_EQ(p[0][0], 0.07);
  EXPECT_DOUBLE_EQ(p[1][1], 1.4);
  EXPECT_DOUBLE_EQ(p[1][2], 10);
  EXPECT_EQ(q[1][1], 0.6);  // pitch 0: orientations untouched

  // A 90 degree pitch is the quaternion (sin 45, 0, 0, cos 45). Multiplied from the left onto the
  // identity, it gives itself.
  ASSERT_EQ(psx_openxr_pose_pitch_override(90), 1);
  psx_openxr_pose_bob(q, p);
  EXPECT_NEAR(q[0][0], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(q[0][3], std::sqrt(0.5), 1e-12);
  // r x q for q = a turn about Y: the Y part moves into Z.
  EXPECT_NEAR(q[1][1], 0.6 * std::sqrt(0.5), 1e-12);
  // The positive sign fixes the order of the product; q x r would give the same size with a minus.
  EXPECT_NEAR(q[1][2], 0.6 * std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(q[1][3], 0.8 * std::sqrt(0.5), 1e-12);

  psx_openxr_pose_clear();
  // Holds both offsets added so far, about 0.17. Once cleared, a further call must leave it alone.
  const double before = p[0][0];
  psx_openxr_pose_bob(q, p);
  EXPECT_EQ(p[0][0], before);
}

// A valid 4 x 2 image for eye 1. The record points into the vector's own storage, so it must not
// outlive the fixture, and a copied fixture would still point at the first one's pixels.
struct SurfaceFixture {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(4 * 2, 0xFF00FF00u);
  PsxOpenXrSurface s{};
  SurfaceFixture() {
    s.size = sizeof s, s.eye = 1, s.width = 4, s.height = 2;
    s.position[2] = -1;
    s.orientation_xyzw[3] = 1;
    s.width_m = s.height_m = 0.5f;
    s.pixels = pixels.data();
  }
};

TEST_F(PsxOpenXr, SurfaceChecks) {
  const struct {
    const char* what;
    std::function<void(PsxOpenXrSurface&)> edit;
  } refused[] = {
      {"size", [](PsxOpenXrSurface& s) { s.size = 60; }},
      {"eye 2", [](PsxOpenXrSurface& s) { s.eye = 2; }},
      {"width 0", [](PsxOpenXrSurface& s) { s.width = 0; }},
      {"height 1025", [](PsxOpenXrSurface& s) { s.height = 1025; }},
      {"flag 2", [](PsxOpenXrSurface& s) { s.flags = 2; }},
      {"position 101 m", [](PsxOpenXrSurface& s) { s.position[0] = 101; }},
      {"orientation squared length 1.02", [](PsxOpenXrSurface& s) { s.orientation_xyzw[3] = std::sqrt(1.02f); }},
      {"width 0.5 mm", [](PsxOpenXrSurface& s) { s.width_m = 0.0005f; }},
      {"height 2.5 m", [](PsxOpenXrSurface& s) { s.height_m = 2.5f; }},
      {"no pixels", [](PsxOpenXrSurface& s) { s.pixels = nullptr; }},
  };
  for (const auto& c : refused) {
    // A new fixture for each case keeps one edit from leaking into the next.
    SurfaceFixture f;
    c.edit(f.s);
    EXPECT_EQ(psx_openxr_surface_valid(&f.s), 0) << c.what;
  }
  SurfaceFixture f;
  EXPECT_EQ(psx_openxr_surface_valid(&f.s), 1);
  EXPECT_EQ(psx_openxr_surface_valid(nullptr), 0);
}

TEST_F(PsxOpenXr, SurfacesAreCopiedOnlyIntoAnOpenTrackedFrameAndFreedAtShutdown) {
  SurfaceFixture f;
  PsxOpenXrSurface out{};
  EXPECT_EQ(psx_openxr_surface(&f.s), 0);  // no frame
  open_frame(false);
  EXPECT_EQ(psx_openxr_surface(&f.s), 0);  // not tracking
  open_frame();
  ASSERT_EQ(psx_openxr_surface(&f.s), 1);
  // Assigning the same number of pixels reuses the buffer, so a module that had kept only the
  // pointer would now read 0 from it.
  f.pixels.assign(f.pixels.size(), 0);  // the source may go right after
  // Eye 0 was never given a surface, 2 is outside the two eyes, and a null output is refused.
  EXPECT_EQ(psx_openxr_surface_get(0, &out), 0);
  EXPECT_EQ(psx_openxr_surface_get(2, &out), 0);
  EXPECT_EQ(psx_openxr_surface_get(1, nullptr), 0);
  ASSERT_EQ(psx_openxr_surface_get(1, &out), 1);
  EXPECT_NE(out.pixels, f.pixels.data());
  EXPECT_EQ(out.pixels[7], 0xFF00FF00u);
  EXPECT_EQ(out.width_m, 0.5f);
  PsxOpenXrStats s{};
  psx_openxr_stats(&s);
  // open_frame cleared the counter just before the accepted copy, so exactly one upload is
  // expected.
  EXPECT_EQ(s.surface_uploads, 1u);

  // A larger image grows the copy.
  std::vector<uint32_t> big(64 * 64, 0x80FFFFFFu);
  f.s.width = f.s.height = 64;
  f.s.pixels = big.data();
  ASSERT_EQ(psx_openxr_surface(&f.s), 1);
  ASSERT_EQ(psx_openxr_surface_get(1, &out), 1);
  EXPECT_EQ(out.pixels[64 * 64 - 1], 0x80FFFFFFu);

  psx_openxr_stats_set_for_test(PsxOpenXrStats{});
  EXPECT_EQ(psx_openxr_surface_get(1, &out), 0);  // frame closed
  // The frame is opened again so that a closed frame cannot be the reason for the refusal after
  // shutdown.
  open_frame();
  psx_openxr_shutdown();
  EXPECT_EQ(psx_openxr_surface_get(1, &out), 0);
  psx_openxr_stats(&s);
  EXPECT_EQ(s.frame_open, 1u);  // shutdown clears only `enabled` of the statistics
}

}  // namespace
