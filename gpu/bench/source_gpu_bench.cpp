// The faithful GPU timing runtime's cost: interpreted guest instructions per second with the runtime
// on (it runs at every CPU boundary) and off, and one frame of the rasterizer benchmarks' scene
// through the runtime and its exact rasterizer.
#include <benchmark/benchmark.h>

#include "gpu/bench/gpu_bench_scene.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/source_gpu_internal.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

// The runtime from cold, or off again (the process keeps one runtime; benchmarks take turns).
void runtime_on(bool on) {
  g_source_gpu_runtime_running = 0;
  g_psx_cpu_step_boundary_callback = nullptr;
  psx_cycles_reset_for_boot();
  if (on) source_gpu_runtime_init();
}

// addiu $8, $8, 1; xor $9, $9, $8; j top; addu $10, $10, $9
void BM_InterpreterFaithful(benchmark::State& state) {
  constexpr uint32_t kCode = 0x80100000u;
  memory_init("/dev/zero");
  runtime_on(state.range(0) != 0);
  CPUState cpu{};
  psx_cpu_state_create(&cpu, psx_bus_callbacks());
  memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  const uint32_t loop[4] = {0x25080001u, 0x01284826u, 0x08000000u | ((kCode >> 2) & 0x03FFFFFFu), 0x01495021u};
  for (uint32_t k = 0; k < 4; ++k) psx_host_write_word(kCode + 4 * k, loop[k]);
  const uint64_t start = g_dirty_ram_insns_run;
  for (auto _ : state) dirty_ram_dispatch(&cpu, kCode, 0);
  state.SetItemsProcessed(int64_t(g_dirty_ram_insns_run - start));
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  runtime_on(false);
}
BENCHMARK(BM_InterpreterFaithful)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The budget is topped up before every word, so every command is drawn when its last word arrives.
void BM_FaithfulFrame(benchmark::State& state) {
  gr_set_backend(0);
  gpu_init();
  const SourceGpuDispatchSink sink = g_sgr.sink;
  runtime_on(true);
  g_sgr.sink = sink;
  const std::vector<uint32_t> scene = bench_scene();
  for (auto _ : state)
    for (uint32_t word : scene) {
      g_sgr.command.budget = 256;
      source_gpu_runtime_gp0(word);
    }
  state.SetItemsProcessed(state.iterations() * 5000);
  runtime_on(false);
}
BENCHMARK(BM_FaithfulFrame)->Unit(benchmark::kMillisecond);

}  // namespace
