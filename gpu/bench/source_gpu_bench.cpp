// The faithful GPU timing runtime's cost: interpreted guest instructions per second with the runtime
// on (it runs at every CPU boundary) and off, and one frame of the rasterizer benchmarks' scene
// through the runtime and its exact rasterizer.
#include <benchmark/benchmark.h>

#include <iterator>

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

// General code, not a straight loop: each pass steps a xorshift state, loads a word at a random place
// of a 4 KiB buffer and, by the state, calls a subroutine that multiplies and stores its result back.
//   start: lui s0, 0x8011; lui s1, 0x2545
//   loop:  sll t0, s1, 13; xor s1, s1, t0; srl t0, s1, 17; xor s1, s1, t0; sll t0, s1, 5; xor s1, s1, t0
//          andi t1, s1, 0xFFC; addu t1, s0, t1; lw t2, 0(t1); andi t3, s1, 0x1000
//          beqz t3, skip; addu s2, s2, t2; jal mix; xor a0, t2, s1; sw v0, 0(t1)
//   skip:  j loop; addiu s3, s3, 1
//   mix:   multu a0, s1; mflo v0; srl t4, v0, 15; jr ra; xor v0, v0, t4
void BM_InterpreterFaithful(benchmark::State& state) {
  constexpr uint32_t kCode = 0x80100000u, kLoop = kCode + 0x08, kMix = kCode + 0x4C;
  memory_init("/dev/zero");
  runtime_on(state.range(0) != 0);
  CPUState cpu{};
  psx_cpu_state_create(&cpu, psx_bus_callbacks());
  memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  const uint32_t code[] = {0x3C108011u, 0x3C112545u, 0x00114340u, 0x02288826u, 0x00114442u, 0x02288826u,
                           0x00114140u, 0x02288826u, 0x32290FFCu, 0x02094821u, 0x8D2A0000u, 0x322B1000u,
                           0x11600004u, 0x024A9021u, 0x0C000000u | ((kMix >> 2) & 0x03FFFFFFu), 0x01512026u,
                           0xAD220000u, 0x08000000u | ((kLoop >> 2) & 0x03FFFFFFu), 0x26730001u, 0x00910019u,
                           0x00001012u, 0x000263C2u, 0x03E00008u, 0x004C1026u};
  for (uint32_t k = 0; k < std::size(code); ++k) psx_host_write_word(kCode + 4 * k, code[k]);
  const uint64_t start = g_dirty_ram_insns_run;
  cpu.pc = kCode;
  for (auto _ : state) dirty_ram_dispatch(&cpu, cpu.pc, 0);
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
