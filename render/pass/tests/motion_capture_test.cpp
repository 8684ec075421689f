// Motion capture over a fake guest RAM: pairing across frames (gaps, identities, duplicates,
// continuity), quaternion blends of rotations, 12-bit angles along the shorter arc, reflections and
// non-orthonormal matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/pass/motion_capture.h"

// The plug-in memory services over 64 KiB of fake RAM at 0x80010000.
namespace {
// One buffer serves the whole program, so what one test writes would reach the next if SetUp did
// not clear it.
std::vector<uint8_t> g_ram(0x10000);
// The mask folds any address into the 64 KiB: kB (0x80010100) is offset 0x100, and 0x80020000
// wraps to offset 0.
uint8_t* at(uint32_t a) { return &g_ram[(a - 0x80010000u) & 0xFFFF]; }
}  // namespace
// These four services stand outside the unnamed namespace so that the motion code can link to
// them. A half-word comes back zero-extended: a stored -1 reads as 0xFFFF.
uint32_t psx_mod_read_half(uint32_t a) {
  uint16_t v;
  std::memcpy(&v, at(a), 2);
  return v;
}
uint32_t psx_mod_read_word(uint32_t a) {
  uint32_t v;
  std::memcpy(&v, at(a), 4);
  return v;
}
void psx_mod_write_half(uint32_t a, uint32_t v) {
  const uint16_t h = uint16_t(v);
  std::memcpy(at(a), &h, 2);
}
void psx_mod_write_word(uint32_t a, uint32_t v) { std::memcpy(at(a), &v, 4); }

namespace {

constexpr uint32_t kA = 0x80010000, kB = 0x80010100;

// Row by row in fixed point, where 4096 is 1.0: 90 degrees gives m[1] = -4096 and m[3] = 4096.
// Elements are rounded to whole steps, which is why blended rotations are compared with a
// tolerance of 1.
MotionMatrix rot_z(double degrees, int32_t tx = 0) {
  const double r = degrees * 3.14159265358979323846 / 180;
  MotionMatrix m{};
  const double e[9] = {std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) m.m[i] = int16_t(std::lround(e[i] * 4096));
  m.t[0] = tx;
  return m;
}

// Gives each test zeroed RAM and a new set, so frame numbers can start anywhere. frame() returns
// the count of paired entries, 0 or 1 because it tracks one location.
class MotionSet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill(g_ram.begin(), g_ram.end(), 0);
    set_ = psx_motion_set_create(16);
    ASSERT_NE(set_, nullptr);
  }
  void TearDown() override { psx_motion_set_destroy(set_); }
  // One frame: write the matrix, track it, prepare.
  uint32_t frame(uint32_t n, const MotionMatrix& m, uint8_t type = PSX_MOTION_MATRIX, uint32_t identity = 7,
                 PsxMotionStats* st = nullptr, const PsxMotionLimits* limits = nullptr) {
    // The matrix has to be in RAM before it is tracked, and begin has to open frame n before that;
    // prepare then looks for the same entry in the previous frame.
    psx_motion_write_matrix(kA, &m, 1);
    psx_motion_begin(set_, n);
    EXPECT_EQ(psx_motion_track(set_, type, kA, identity), 1);
    return psx_motion_prepare(set_, limits, st);
  }
  PsxMotionSet* set_ = nullptr;
};

TEST_F(MotionSet, PairsOnlyAcrossAGapOfOneToEightFramesWithTheSameIdentity) {
  PsxMotionStats st{};
  EXPECT_EQ(frame(10, rot_z(0)), 0u) << "the first frame has nothing before it";
  EXPECT_EQ(frame(11, rot_z(5), PSX_MOTION_MATRIX, 7, &st), 1u);
  EXPECT_EQ(st.gap, 1u);
  // 20 - 11 = 9, one more than the longest gap that pairs.
  EXPECT_EQ(frame(20, rot_z(6), PSX_MOTION_MATRIX, 7, &st), 0u) << "gap 9";
  EXPECT_EQ(st.unmatched, 1u);
  EXPECT_EQ(st.gap, 0u);
  EXPECT_EQ(frame(20, rot_z(7), PSX_MOTION_MATRIX, 7, &st), 0u) << "gap 0";
  // 21 - 20 = 1 would pair, so only the changed identity can explain the miss.
  EXPECT_EQ(frame(21, rot_z(8), PSX_MOTION_MATRIX, 8, &st), 0u) << "another identity";
  EXPECT_EQ(st.unmatched, 1u);
  psx_motion_invalidate(set_);
  // Gap 1 and the identity of frame 21 again: without the invalidate this would pair.
  EXPECT_EQ(frame(22, rot_z(9), PSX_MOTION_MATRIX, 8, &st), 0u) << "invalidated";
  EXPECT_EQ(psx_motion_track(set_, 0, kA, 1), 0);
  EXPECT_EQ(psx_motion_track(set_, 8, kA, 1), 0);
}

TEST_F(MotionSet, TheLaterOfTwoTracksOfOneLocationWins) {
  frame(1, rot_z(0, 0));
  MotionMatrix m = rot_z(0, 100);
  psx_motion_write_matrix(kA, &m, 1);
  psx_motion_begin(set_, 2);
  psx_motion_track(set_, PSX_MOTION_MATRIX, kA, 7);
  m.t[0] = 200;
  psx_motion_write_matrix(kA, &m, 1);
  MotionMatrix out{};
  psx_motion_track(set_, PSX_MOTION_MATRIX, kA, 7);
  EXPECT_EQ(psx_motion_blend_at(set_, PSX_MOTION_MATRIX, kA, &out, 0.5), 0) << "not prepared: latest values";
  EXPECT_EQ(out.t[0], 200);
  PsxMotionStats st{};
  EXPECT_EQ(psx_motion_prepare(set_, nullptr, &st), 1u);
  EXPECT_EQ(st.entries, 1u);
  EXPECT_EQ(psx_motion_blend_at(set_, PSX_MOTION_MATRIX, kA, &out, 0.5), 1);
  // Half-way from frame 1's 0 to the second track's 200; had the first track won, this would be
  // 50.
  EXPECT_EQ(out.t[0], 100);
  // Nothing was tracked at kA as this type, which gives -1 and not the 0 of an entry that is there
  // but not blended.
  EXPECT_EQ(psx_motion_blend_at(set_, PSX_MOTION_VEC32, kA, &out, 0.5), -1);
}

TEST_F(MotionSet, RotationsBlendAsQuaternionsAndReflectionsAreRefused) {
  frame(1, rot_z(0, 0));
  ASSERT_EQ(frame(2, rot_z(90, 1000)), 1u);
  psx_motion_apply(set_, 0.5);
  MotionMatrix got{};
  psx_motion_read_matrix(kA, &got);
  const MotionMatrix want = rot_z(45, 500);
  // Blending the elements themselves would give m[0] = 2048, half-way from 4096 to 0; the
  // quaternion blend gives 4096 x cos 45 = 2896.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got.m[i], want.m[i], 1) << i;
  EXPECT_EQ(got.t[0], 500);

  // A reflection (third row negated) between frames: not continuous, and never blended.
  MotionMatrix flipped = rot_z(10);
  // Negating one row turns the determinant from 1 to -1, and no rotation leads from one to the
  // other.
  for (int i = 6; i < 9; ++i) flipped.m[i] = int16_t(-flipped.m[i]);
  PsxMotionStats st{};
  EXPECT_EQ(frame(3, flipped, PSX_MOTION_MATRIX, 7, &st), 0u);
  EXPECT_EQ(st.rejected, 1u);
  MotionMatrix out{};
  const MotionMatrix a = rot_z(10);
  EXPECT_EQ(psx_motion_blend_matrix(&a, &flipped, &out, 0.5, 0), 0);
  EXPECT_EQ(std::memcmp(out.m, flipped.m, sizeof(out.m)), 0) << "refused: the later matrix";
  // Two reflections blend like their rotations, reflected again.
  MotionMatrix fa = rot_z(0), fb = rot_z(60);
  for (int i = 6; i < 9; ++i) fa.m[i] = int16_t(-fa.m[i]), fb.m[i] = int16_t(-fb.m[i]);
  ASSERT_EQ(psx_motion_blend_matrix(&fa, &fb, &out, 0.5, 0), 1);
  MotionMatrix w = rot_z(30);
  for (int i = 6; i < 9; ++i) w.m[i] = int16_t(-w.m[i]);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], w.m[i], 1) << i;
}

TEST_F(MotionSet, ScaledMatricesBlendElementWiseWhenNoElementMovedFar) {
  MotionMatrix a{}, b{};
  for (int i = 0; i < 9; ++i) a.m[i] = int16_t(i * 100), b.m[i] = int16_t(i * 100 + 4000);
  MotionMatrix out{};
  // The rows are not orthonormal, so no quaternion can stand for them; a quarter of the 4000
  // between a and b adds 1000 to each element.
  ASSERT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.25, 0), 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out.m[i], i * 100 + 1000) << i;
  // One element that moved 4097, just over 1.0, refuses the whole matrix, though the other eight
  // moved 4000.
  b.m[4] = int16_t(a.m[4] + 4097);
  EXPECT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.25, 0), 0);
  // The same pair tracked: it pairs under the element-wise test and is blended element-wise.
  b.m[4] = int16_t(a.m[4] + 4000);
  frame(1, a, PSX_MOTION_ROTATION);
  ASSERT_EQ(frame(2, b, PSX_MOTION_ROTATION), 1u);
  psx_motion_apply(set_, 0.5);
  MotionMatrix got{};
  psx_motion_read_matrix(kA, &got);
  EXPECT_EQ(got.m[4], 400 + 2000);
}

TEST_F(MotionSet, AnglesTakeTheShorterArcAndAreWrittenAsTwelveBits) {
  // One frame of three angles, of which just the first changes between calls; 4096 units are a
  // full turn.
  auto angles = [&](uint32_t n, int16_t v) {
    const int16_t x[3] = {v, 0, 2048};
    for (int i = 0; i < 3; ++i) psx_mod_write_half(kB + 2 * i, uint16_t(x[i]));
    psx_motion_begin(set_, n);
    psx_motion_track(set_, PSX_MOTION_ANGLES, kB, 1);
    return psx_motion_prepare(set_, nullptr, nullptr);
  };
  angles(1, 4000);
  ASSERT_EQ(angles(2, 100), 1u);
  int32_t out[3] = {};
  EXPECT_EQ(psx_motion_blend_at(set_, PSX_MOTION_ANGLES, kB, out, 0.5), 1);
  // From 4000 to 100 is 100 + 4096 - 4000 = 196 forward, shorter than 3900 back. Half of it gives
  // 4000 + 98 = 4098, which blend_at leaves unmasked and apply stores as 4098 - 4096 = 2.
  EXPECT_EQ(out[0], 4098) << "forward through 0";
  psx_motion_apply(set_, 0.5);
  EXPECT_EQ(psx_mod_read_half(kB), 2u) << "masked to 12 bits";
  // A limit of 10 degrees refuses the 17-degree step.
  angles(3, 100);
  // Written by hand because the lambda passes no limits. The step of 300 - 100 = 200 units is 200
  // x 360 / 4096 = 17.6 degrees; the limit is given in radians.
  const int16_t x = 300;
  psx_mod_write_half(kB, uint16_t(x));
  psx_motion_begin(set_, 4);
  psx_motion_track(set_, PSX_MOTION_ANGLES, kB, 1);
  const PsxMotionLimits limits{0, 10 * 3.14159265358979323846 / 180};
  PsxMotionStats st{};
  EXPECT_EQ(psx_motion_prepare(set_, &limits, &st), 0u);
  EXPECT_EQ(st.rejected, 1u);
}

TEST_F(MotionSet, TranslationStepsBeyondTheLimitAreRejected) {
  const PsxMotionLimits limits{100, 0};
  PsxMotionStats st{};
  frame(1, rot_z(0, 0), PSX_MOTION_MATRIX_TRANSLATION, 7, nullptr, &limits);
  // The limit of 100 counts per frame of gap: 200 over two frames passes, while the next step, 301
  // - 200 = 101 in one frame, does not.
  EXPECT_EQ(frame(3, rot_z(0, 200), PSX_MOTION_MATRIX_TRANSLATION, 7, &st, &limits), 1u) << "two frames, 200";
  EXPECT_EQ(frame(4, rot_z(0, 301), PSX_MOTION_MATRIX_TRANSLATION, 7, &st, &limits), 0u);
  EXPECT_EQ(st.rejected, 1u);
}

}  // namespace
