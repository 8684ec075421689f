// The interpolation schedule and the flip tracker on a synthetic counter of 1,000,000 ticks a second.
#include "render/gl/frame_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// One source frame at 60 Hz lasts 16,666.67 ticks, so the tests also meet fractional positions.
constexpr uint64_t kTps = 1000000;

// 144 / 60 is 2.4 presents per source frame, so an interval may hold two or three slots but no
// other number.
TEST(FrameInterpolationSchedule, SixtyIntoOneFortyFourGivesRisingPhasesPerInterval) {
  FrameInterpolationSchedule s{};
  uint64_t now = 5000000;
  for (int interval = 0; interval < 6; ++interval) {
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kTps, 60.0, 144.0), 1);
    std::vector<float> phases;
    uint64_t tick = 0, last = 0;
    float phase = 0;
    while (frame_interpolation_schedule_next(&s, now, &tick, &phase)) {
      EXPECT_GE(tick, last);
      last = tick;
      phases.push_back(phase);
      // Moves the clock to the slot just returned, as if each present happened exactly on time.
      now = tick;
    }
    EXPECT_GE(phases.size(), 2u) << interval;
    EXPECT_LE(phases.size(), 3u) << interval;
    for (size_t i = 0; i < phases.size(); ++i) {
      EXPECT_GE(phases[i], 0.0f);
      EXPECT_LE(phases[i], 1.0f);
      if (i) {
        EXPECT_GT(phases[i], phases[i - 1]);
      }
    }
    now = frame_interpolation_schedule_end(&s);
    // The expected end is computed from the first start, not from the previous end, so rounding
    // must not add up: 5,016,667, then 5,033,333, then 5,050,000.
    EXPECT_EQ(now, std::llround(5000000 + (interval + 1) * (kTps / 60.0)));
  }
}

// Covers a source faster than the display, a zero tick rate, rates outside the accepted range,
// values that are not finite, and a clock too coarse for the display: 500 ticks for 600 presents
// is less than one tick each.
TEST(FrameInterpolationSchedule, RefusedRatesLeaveItZeroed) {
  struct Case {
    uint64_t tps;
    double source, present;
  } cases[] = {{kTps, 144, 60}, {0, 60, 144}, {kTps, 0.5, 60}, {kTps, 60, 1001}, {kTps, NAN, 144}, {kTps, 60, INFINITY},
               {500, 60, 600}};
  for (const Case& c : cases) {
    // Starts with nonzero fields, so the zero sum below shows that the refused begin cleared them.
    FrameInterpolationSchedule s{1, 2, 3, 4, 5, 0.5, 0.6};
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 1000, c.tps, c.source, c.present), 0);
    EXPECT_EQ(s.anchor + s.next_present + s.interval_end + s.present_period + s.phase_end, 0.0);
    uint64_t tick = 0;
    // A refused schedule must offer no slot and end at 0.
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 1000, &tick, nullptr), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
  }
  EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 1000, kTps, 60, 120), 0);
  // Passes if it returns without touching the null pointer.
  frame_interpolation_schedule_reset(nullptr);
}

TEST(FrameInterpolationSchedule, RestartsWhenBeginComesLateAndClampsPhases) {
  FrameInterpolationSchedule s{};
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000, kTps, 60, 120), 1);
  const double S = kTps / 60.0;
  // Within four source periods of the anchor: the interval continues from the anchor.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000 + uint64_t(3 * S), kTps, 60, 120), 1);
  // The call came at 1,050,000, yet the interval starts one period after the anchor, at about
  // 1,016,667: lateness within the allowance does not shift the schedule.
  EXPECT_DOUBLE_EQ(s.interval_start, 1000000 + S);
  // More than four periods after the anchor: restarted at now.
  const uint64_t late = 1000000 + uint64_t(10 * S);
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, late, kTps, 60, 120, -3, 0.25), 1);
  EXPECT_DOUBLE_EQ(s.interval_start, double(late));
  // After a restart the first slot lies one present period after now, not at now itself.
  EXPECT_DOUBLE_EQ(s.next_present, late + kTps / 120.0);
  // The start of -3 is raised to 0.
  EXPECT_EQ(s.phase_start, 0.0);
  EXPECT_EQ(s.phase_end, 0.25);
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, late, kTps, 60, 120, NAN, 0), 1);
  // A start that is not a number counts as 0.
  EXPECT_EQ(s.phase_start, 0.0);
  EXPECT_EQ(s.phase_end, 0.0);
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, late, kTps, 60, 120, 0.75, 0.5), 1);
  // An end below the start is raised to it, so the phase cannot run backwards.
  EXPECT_EQ(s.phase_end, 0.75);
  ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, late, kTps, 60, 120, 0.5, 7), 1);
  EXPECT_EQ(s.phase_end, 1.0);
}

TEST(FrameInterpolationSchedule, DueDropsStaleSlotsButNeverPassesTheLimit) {
  FrameInterpolationSchedule s{};
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000, kTps, 60, 100), 1);
  // At 100 presents a second R is 10,000 ticks, which puts the first slot at 1,010,000.
  const double first = s.next_present, R = s.present_period;
  uint64_t tick = 0;
  // One tick before the slot nothing is due yet.
  EXPECT_EQ(frame_interpolation_schedule_due(&s, uint64_t(first) - 1, &tick, 1e18), 0);
  // Far behind, limit just below the second slot: stays on the first.
  EXPECT_EQ(frame_interpolation_schedule_due(&s, uint64_t(first + 5 * R), &tick, first + R - 1), 1);
  EXPECT_EQ(tick, uint64_t(std::llround(first)));
  // Without a limit the stale slots are dropped up to now.
  EXPECT_EQ(frame_interpolation_schedule_due(&s, uint64_t(first + 5 * R), &tick, 1e18), 1);
  // Now is five periods past the first slot, so the slot at 1,060,000 is the one due.
  EXPECT_EQ(tick, uint64_t(std::llround(first + 5 * R)));
  frame_interpolation_schedule_consume(&s);
  // Consuming moves on by one period, to 1,070,000; asking what is due did not use the slot up.
  EXPECT_DOUBLE_EQ(s.next_present, first + 6 * R);
  frame_interpolation_schedule_reset(&s);
  // A reset schedule has nothing due.
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 5, &tick, 1e18), 0);
}

TEST(FrameFlipTracker, CadenceFromFlips) {
  FrameFlipTracker t{};
  frame_flip_tracker_reset(&t);
  EXPECT_EQ(t.cadence, 1u);
  double phase = -1, next = -1;
  // The first flip only starts counting.
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &phase, &next), 0u);
  EXPECT_EQ(t.cadence, 1u);
  EXPECT_EQ(t.flips, 1u);
  // Flips every second VBlank: cadence 2, phases 0 and 0.5.
  frame_flip_tracker_vblank(&t, 0, &phase, &next);
  for (int i = 0; i < 3; ++i) {
    // The return value counts VBlanks since the flip, and the phase is that count over the
    // cadence: 0 / 2, then 1 / 2, with the next phase one step further.
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &phase, &next), 0u);
    EXPECT_EQ(t.cadence, 2u);
    EXPECT_EQ(phase, 0.0);
    EXPECT_EQ(next, 0.5);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &phase, &next), 1u);
    EXPECT_EQ(phase, 0.5);
    EXPECT_EQ(next, 1.0);
  }
  // Seven VBlanks apart: cadence 4.
  for (int i = 0; i < 6; ++i) frame_flip_tracker_vblank(&t, 0, &phase, &next);
  frame_flip_tracker_vblank(&t, 1, &phase, &next);
  // Seven VBlanks without a flip precede this one, one from the loop above and six here, yet the
  // cadence reads 4 and not the longer distance.
  EXPECT_EQ(t.cadence, 4u);
  // Without a tracker the outputs are still written, as one whole step from 0 to 1.
  EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &phase, &next), 0u);
  EXPECT_EQ(phase, 0.0);
  EXPECT_EQ(next, 1.0);
  // At its maximum the flip count stays put instead of wrapping to 0, the value it has before the
  // first flip.
  t.flips = 0xFFFFFFFFu;
  frame_flip_tracker_vblank(&t, 1, &phase, &next);
  EXPECT_EQ(t.flips, 0xFFFFFFFFu);
}

// The last four arguments are two origins compared with each other: (0, 240) twice is the same
// frame, while (0, 0) against (0, 240) or (320, 0) against (0, 0) is a new one.
TEST(FrameFlipTracker, NewFrameWhenAFlagIsSetOrTheOriginMoved) {
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 240, 0, 240), 0);
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 0, 0, 240), 1);
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 320, 0, 0, 0), 1);
  EXPECT_EQ(frame_flip_is_new_frame(1, 0, 0, 0, 0, 0, 0), 1);
  // A flag of 2 counts as set just as 1 does.
  EXPECT_EQ(frame_flip_is_new_frame(0, 0, 2, 0, 0, 0, 0), 1);
}

}  // namespace
