// Hot-path costs of the diagnostics: the function-entry hook with everything off, an event-ring
// append, the disarmed parity and device notes, and a 640x480 thumbnail push.
#include <benchmark/benchmark.h>

#include <vector>

#include "diag/event_ring.h"
#include "diag/frame_diagnostics.h"
#include "diag/parity_trace.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/fntrace.h"

namespace {

uint32_t read_zero(uint32_t) { return 0; }

void BM_FntraceRecordAllOff(benchmark::State& state) {
  CPUState cpu{};
  // The callback gives a guest read through this state somewhere to go, since the zero-initialised
  // structure holds a null pointer.
  cpu.read_word = read_zero;
  cpu.gpr[29] = 0x801FFF00u;
  uint32_t target = 0x80010000u;
  for (auto _ : state) {
    fntrace_record(&cpu, target);
    // Moves on by one instruction word, so two calls in a row do not report the same address.
    target += 4;
  }
}
BENCHMARK(BM_FntraceRecordAllOff);

void BM_EventRingRecord(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) event_ring_record_aux(3, i++ & 7, 0);
}
BENCHMARK(BM_EventRingRecord);

void BM_DisarmedParityAndDeviceNotes(benchmark::State& state) {
  // Both traces are switched off before the loop, so the timing covers the price of the notes when
  // nobody is tracing.
  parity_trace_arm(0);
  device_trace_arm(0);
  uint32_t a = 0;
  for (auto _ : state) {
    parity_trace_note_write(a, 4, 0);
    device_trace_note(0, 0);
    a += 4;
  }
}
BENCHMARK(BM_DisarmedParityAndDeviceNotes);

void BM_PresentImagePushArgb640x480(benchmark::State& state) {
  // Building the 640x480 picture here keeps its allocation and fill out of the measured push.
  std::vector<uint32_t> argb(640 * 480, 0xFF336699u);
  uint32_t frame = 0;
  for (auto _ : state) present_image_ring_push_argb(frame++, argb.data(), 640, 480, 640);
}
BENCHMARK(BM_PresentImagePushArgb640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
