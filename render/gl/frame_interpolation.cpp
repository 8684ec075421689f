/*
 * Plans blended presents on an evenly spaced grid across successive source intervals, and turns
 * page flips into blend phases. A begin call fixes the interval and its phase range; the caller
 * then either takes slots one at a time with the next call, or polls the due call and steps on
 * with consume. The planned present time stays in the caller's record from one interval to the
 * next, so the grid keeps its spacing across source frames. The flip tracker shares no state with
 * the schedule.
 */
#include "render/gl/frame_interpolation.h"

#include <algorithm>
#include <cmath>

namespace {

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

uint64_t round_tick(double t) { return t <= 0 ? 0 : static_cast<uint64_t>(std::llround(t)); }

}  // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
  if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_hz, double present_hz) {
  return frame_interpolation_schedule_begin_phase(s, now, ticks_per_second, source_hz, present_hz, 0.0, 1.0);
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                             double source_hz, double present_hz, double phase_start,
                                             double phase_end) {
  if (!s) return 0;
  const double tps = static_cast<double>(ticks_per_second);
  const bool bad = ticks_per_second == 0 || !std::isfinite(source_hz) || !std::isfinite(present_hz) ||
                   source_hz < 1 || source_hz > present_hz || source_hz > 1000 || present_hz > 1000 ||
                   tps / source_hz < 1 || tps / present_hz < 1;
  if (bad) {
    *s = FrameInterpolationSchedule{};
    return 0;
  }
  const double S = tps / source_hz, R = tps / present_hz, t = static_cast<double>(now);
  // A begin near the expected boundary continues from the old end, so jitter in the call time does
  // not move the intervals. With S = 100 and anchor 1000, calls from 900 to 1400 continue; others
  // restart at now.
  if (s->anchor <= 0 || s->anchor > t + S || t > s->anchor + 4 * S) {
    s->next_present = t + R;
    s->interval_start = t;
    s->interval_end = t + S;
  } else {
    s->interval_start = s->anchor;
    s->interval_end = s->anchor + S;
  }
  s->anchor = s->interval_end;
  s->present_period = R;
  const double start = std::isnan(phase_start) ? 0.0 : clamp01(phase_start);
  s->phase_start = start;
  // The negated test also catches NaN, which collapses the range to its start.
  s->phase_end = !(phase_end > 0) ? start : std::max(std::min(phase_end, 1.0), start);
  // Skips only whole missed periods to stay on the grid: slot 100, R = 10 and now 135 give 130.
  if (t >= s->next_present + R) s->next_present += std::floor((t - s->next_present) / R) * R;
  return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_tick,
                                      float* out_phase) {
  // The half tick admits a slot that rounding pushed just past the end.
  if (!s || s->present_period <= 0 || s->next_present > s->interval_end + 0.5) return 0;
  double t = s->next_present;
  s->next_present += s->present_period;
  // A late call moves the slot to now, and the phase follows: in 0..100, slot 50 asked for at 60
  // gets fraction 0.6.
  t = std::min(s->interval_end, std::max(static_cast<double>(now), t));
  const double span = s->interval_end - s->interval_start;
  const double fraction = span > 0 ? clamp01((t - s->interval_start) / span) : 1.0;
  if (out_tick) *out_tick = round_tick(t);
  if (out_phase) *out_phase = static_cast<float>(s->phase_start + fraction * (s->phase_end - s->phase_start));
  return 1;
}

// Leaves the reported slot in place until consume. With slot 100, R = 10, now 125 and limit 115,
// it reports 110.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_tick, double limit) {
  if (!s || s->present_period <= 0 || s->next_present <= 0) return 0;
  const double t = static_cast<double>(now), R = s->present_period;
  while (t >= s->next_present + R && limit >= s->next_present + R) s->next_present += R;
  if (s->next_present > t || s->next_present > limit) return 0;
  if (out_tick) *out_tick = round_tick(s->next_present);
  return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
  if (s && s->present_period > 0) s->next_present += s->present_period;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
  return s && s->interval_end > 0 ? round_tick(s->interval_end) : 0;
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
  if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int changed_a, int changed_b, int changed_c, int x, int y, int prev_x, int prev_y) {
  return changed_a || changed_b || changed_c || x != prev_x || y != prev_y;
}

uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int flipped, double* out_phase, double* out_next_phase) {
  if (!t) {
    if (out_phase) *out_phase = 0;
    if (out_next_phase) *out_next_phase = 1;
    return 0;
  }
  if (t->cadence == 0) t->cadence = 1;
  if (flipped) {
    if (t->flips != 0) {
      // The count includes the flip's own VBlank, so flips two VBlanks apart give cadence 2 and
      // phases 0 to 0.5, then 0.5 to 1.
      t->cadence = std::max(1u, std::min(t->since_flip, 4u));
      if (t->flips != 0xFFFFFFFFu) ++t->flips;
    } else {
      t->flips = 1;
    }
    t->since_flip = 0;
  }
  const uint32_t r = flipped ? 0 : t->since_flip;
  if (out_phase) *out_phase = clamp01(static_cast<double>(r) / t->cadence);
  if (out_next_phase) *out_next_phase = clamp01(static_cast<double>(r + 1) / t->cadence);
  if (t->since_flip <= 0xFFFE) ++t->since_flip;
  return r;
}
