// The phase sampler: a detached thread that wakes every millisecond and counts what the emulator
// thread is doing, per second and per hot guest address. Counters are written without locks;
// readers tolerate torn counts.
#include <pthread.h>

#include <ctime>

#include "debug/debug_server.h"
#include "debug/phase_sampler.h"
#include "diag/host_spans.h"
#include "runtime/core/interrupts.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"

PhaseSamplerState g_phase_sampler;

// Address 0 marks a free slot, so callers must not count it; the tick filters it out.
void phase_hot_count(PhaseHotTable* table, uint32_t address) {
  const uint32_t home = ((address >> 2) * 0x9E3779B1u) & (kPhaseHotSlots - 1);
  // The search gives up after 16 slots and counts a drop, which bounds the work of a sample when
  // the table fills. Slots are never released, so the addresses that came first keep their places.
  for (uint32_t probe = 0; probe < 16; ++probe) {
    PhaseHotSlot& slot = table->slots[(home + probe) & (kPhaseHotSlots - 1)];
    if (slot.address == address) {
      ++slot.count;
      return;
    }
    if (slot.address == 0) {
      slot.address = address;
      slot.count = 1;
      return;
    }
  }
  ++table->drops;
}

void phase_sampler_tick(uint64_t now_ms, int phase, uint32_t native_fn, uint32_t linked_fn, int in_exception) {
  PhaseSamplerState& s = g_phase_sampler;
  const uint64_t second = now_ms / 1000;
  PhaseBucket& b = s.buckets[second % kPhaseBuckets];
  // A bucket is reused every 64 seconds: second 130 lands in bucket 2, still holding second 66,
  // and clears it first.
  if (b.second != second) b = PhaseBucket{second, 0, 0, 0, 0, 0, 0};
  ++b.samples;
  ++s.samples;
  switch (phase) {
    case 1: ++b.interp, ++s.interp; break;
    case 2: ++b.native, ++s.native; break;
    case 3: ++b.linked, ++s.linked; break;
    // Phase 4 has a per-second count but no run total; phases not listed raise only the sample
    // counts.
    case 4: ++b.gpu; break;
    default: break;
  }
  if (phase == 2 && native_fn) phase_hot_count(&s.native_hot, native_fn);
  if (phase == 3 && linked_fn) phase_hot_count(&s.linked_hot, linked_fn);
  // Counted on top of the phase, so the exception share overlaps the others.
  if (in_exception) ++b.exception;
}

void phase_sampler_main() {
  for (;;) {
    const timespec period{0, 1000000};
    nanosleep(&period, nullptr);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Read once, so the address passed on is chosen for the same phase that is counted.
    const int phase = psx_exec_phase();
    phase_sampler_tick(ms, phase, phase == 2 ? overlay_loader_native_inprogress() : 0,
                       phase == 3 ? g_psx_last_fn_entry : 0, psx_get_in_exception());
  }
}

// Each call starts another thread, and two samplers would both add to the same counters. If
// creation fails, the counters simply stay at zero.
void phase_sampler_start() {
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&thread, &attr, [](void*) -> void* { phase_sampler_main(); }, nullptr) == 0)
    pthread_setname_np(thread, "psx-phase");
  pthread_attr_destroy(&attr);
}
