// Per-frame costs on the present thread: one source interval of the interpolation schedule (60 Hz
// into 240 Hz: begin, four presents, end) and one VBlank of the flip tracker.
#include <benchmark/benchmark.h>

#include "render/gl/frame_interpolation.h"

namespace {

void BM_InterpolationScheduleInterval(benchmark::State& state) {
  FrameInterpolationSchedule s{};
  uint64_t now = 1000000;
  for (auto _ : state) {
    frame_interpolation_schedule_begin(&s, now, 1000000000, 60.0, 240.0);
    uint64_t tick = 0;
    float phase = 0;
    while (frame_interpolation_schedule_next(&s, now, &tick, &phase)) now = tick;
    now = frame_interpolation_schedule_end(&s);
    benchmark::DoNotOptimize(phase);
  }
}
BENCHMARK(BM_InterpolationScheduleInterval);

void BM_FlipTrackerVBlank(benchmark::State& state) {
  FrameFlipTracker t;
  frame_flip_tracker_reset(&t);
  uint32_t vblank = 0;
  double phase = 0, next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame_flip_tracker_vblank(&t, (++vblank & 1) == 0, &phase, &next));
  }
}
BENCHMARK(BM_FlipTrackerVBlank);

}  // namespace
