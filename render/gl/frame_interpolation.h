// Two timing records of frame interpolation, owned by their callers and used on the caller's thread:
// the schedule places blended presents at a present rate inside one source (guest) frame interval,
// each with the blend phase to show; the flip tracker watches the game's page flips VBlank by VBlank
// and derives how many VBlanks one game frame lasts (1..4). No clock of their own: callers pass the
// performance counter and its frequency.
#pragma once

#include <cstdint>

// Ticks are performance-counter ticks; all zero = idle.
struct FrameInterpolationSchedule {
  double anchor;        // end of the current source interval, 0 none yet
  double next_present;  // time of the next planned present
  double interval_start;
  double interval_end;
  double present_period;
  double phase_start;  // 0..1
  double phase_end;    // phase_start..1
};

struct FrameFlipTracker {
  uint32_t since_flip;  // VBlanks since the last flip
  uint32_t cadence;     // VBlanks one source frame lasted, 1..4
  uint32_t flips;       // flips seen, stops at 0xFFFFFFFF
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
// 1 when an interval started; 0 (record zeroed) for rates out of bounds.
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_hz, double present_hz);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                             double source_hz, double present_hz, double phase_start,
                                             double phase_end);
// The next present inside the interval: when to show it and at which blend phase.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_tick,
                                      float* out_phase);
// 1 with the tick when a planned present is due by now (stale slots dropped, never past limit).
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_tick, double limit);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
int frame_flip_is_new_frame(int changed_a, int changed_b, int changed_c, int x, int y, int prev_x, int prev_y);
// One VBlank; returns VBlanks since the last flip (0 right after one).
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int flipped, double* out_phase, double* out_next_phase);
