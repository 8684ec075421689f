// The faithful runtime's one instance, shared by its files (source_gpu_*.cpp) and their tests only.
#pragma once
#include <cstdint>

#include "gpu/gpu_sw_source.h"
#include "gpu/source_gpu_runtime.h"

struct SourceGpuRuntime {
  SourceGpuClockState clock;
  SourceGpuCommandState command;
  SourceGpuRaster draw_raster;
  SourceGpuClockState return_clock;
  SourceGpuCommandState return_command;
  SourceGpuDispatchSink sink;
  // BLTZ latch of compiled code, and the hand-off in progress.
  uint32_t bltz_valid, bltz_pc, bltz_taken;
  uint32_t handoff_active;
};

extern SourceGpuRuntime g_sgr;

constexpr uint32_t kSourceGpuClocksPerCycleQ16 = 103896;

// Stops the run: one line "[source-gpu-service] <reason> at <cycle>" on stderr, exit status 2.
[[noreturn]] void source_gpu_fail(const char* reason);

// Raster arithmetic (the same for the clock's and the draw side's raster).
uint64_t source_gpu_cycles_for_clocks(const SourceGpuRaster& r, uint32_t clocks);
void source_gpu_raster_advance(SourceGpuRaster* r, uint64_t cycles);
uint32_t source_gpu_fraction_for(uint64_t cycle);

// The service loop up to a target cycle, and one service of a kind (1 command due, 2 DMA due,
// 3 DMA register write, 4 frame boundary).
int source_gpu_service_to(uint64_t target);
void source_gpu_service(uint64_t cycle, int kind);
uint64_t source_gpu_next_gpu_due();
void source_gpu_set_skip_parity();
void source_gpu_dispatch_record();  // hands a ready record to the sink and charges its result
// A word queued or a DMA register written: the timeline asks for the next service again if its last
// answer skipped the dues of a quiet spell.
void source_gpu_quiet_spell_ended();
[[noreturn]] void source_gpu_reject_word(uint32_t word);

// The CPU step-boundary callback.
void source_gpu_cpu_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle);
int source_gpu_cpu_boundary_quiet(const CPUState* cpu);  // its PsxStepBoundaryQuiet
void source_gpu_boundary_reset();

// Per-boundary probes and state saves: run at every frame boundary and CPU boundary.
void source_gpu_probe_frame(CPUState* cpu, uint32_t pc, uint64_t cycle, uint32_t frame);
void source_gpu_probe_cpu_slow(CPUState* cpu, uint32_t pc, uint64_t cycle);
extern int g_source_gpu_cpu_probes_done;  // raised once no per-boundary probe can write again
inline void source_gpu_probe_cpu(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  if (!g_source_gpu_cpu_probes_done) source_gpu_probe_cpu_slow(cpu, pc, cycle);
}
void source_gpu_probe_at_exit();  // the reports due when the run ends

