// The 1 ms phase sampler of the emulator thread's execution phase: per-second buckets (second mod
// 64), run totals and two hot-address tables.
#pragma once

#include <cstdint>

struct PhaseBucket {
  uint64_t second;
  uint32_t samples, interp, native, linked, gpu, exception;
};
struct PhaseHotSlot {
  uint32_t address;
  uint64_t count;
};
constexpr int kPhaseBuckets = 64;
constexpr uint32_t kPhaseHotSlots = 4096;
struct PhaseHotTable {
  PhaseHotSlot slots[kPhaseHotSlots];
  uint64_t drops;
};
struct PhaseSamplerState {
  PhaseBucket buckets[kPhaseBuckets];
  uint64_t samples, interp, native, linked;
  PhaseHotTable native_hot, linked_hot;
};
extern PhaseSamplerState g_phase_sampler;
// One sample of the emulator thread's state at monotonic millisecond `now_ms`.
void phase_sampler_tick(uint64_t now_ms, int phase, uint32_t native_fn, uint32_t linked_fn, int in_exception);
void phase_hot_count(PhaseHotTable* table, uint32_t address);
[[noreturn]] void phase_sampler_main();

void phase_sampler_start();        // the detached phase sampler thread, started once
