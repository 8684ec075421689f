// The VSync-query replacement against the guest routine it replaces, interpreted.
#include <benchmark/benchmark.h>

#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/tests/core_test_machine.h"
#include "runtime/core/tests/vsync_query_routine.h"
#include "runtime/core/vsync_query.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

constexpr uint32_t kF = 0x80030000, kCaller = 0x80031000, kStack = 0x801FFF00;

// Dispatches from a, then from each pc the guest code leaves behind, until pc is 0 or a dispatch
// returns 0.
void interpret(CPUState* c, uint32_t a) {
  while (c->pc != 0 && dirty_ram_dispatch(c, a, 0)) a = c->pc;
}

CPUState* machine() {
  static CPUState cpu;
  static bool ready = false;
  if (!ready) {
    core_test_fresh_machine(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    interrupts_init();
    psx_icache_reset();
    g_overlay_region_floor = 0;
    g_text_image_lo = 0;
    static const PsxBiosIdentity id = {0, 0, 0, 0, 0, 0, 0, 0, "", "bench", 0};
    static const PsxBiosBackend b = {&id, interpret, nullptr, nullptr, 0, nullptr, 0, nullptr};
    psx_bios_activate(&b);
    const auto code = vsync_query_routine::words(kF);
    for (size_t k = 0; k < code.size(); ++k) psx_host_write_word(kF + 4 * uint32_t(k), code[k]);
    // The mask turns the address into a RAM offset, 0x80030000 becoming 0x30000; the size is in
    // bytes, four per word.
    dirty_ram_mark_executable_range(kF & 0x1FFFFF, uint32_t(code.size() * 4));
    // The two pointer variables receive the addresses of GPUSTAT and of root counter 1's value.
    psx_host_write_word(vsync_query_routine::kGpuPtr, 0x1F801814);
    psx_host_write_word(vsync_query_routine::kTimPtr, 0x1F801110);
    ready = true;
  }
  return &cpu;
}

// Must run before every iteration: a finished run leaves pc at kCaller, and the interpreted loop
// would then end without doing any work. Register 4 is the first argument, -1 when read as signed;
// 29 is the stack pointer and 31 the return address.
void entry(CPUState* c) {
  c->gpr[4] = 0xFFFFFFFF;
  c->gpr[29] = kStack;
  c->gpr[31] = kCaller;
  c->pc = kF;
}

void BM_VsyncQueryInterpreted(benchmark::State& state) {
  CPUState* c = machine();
  for (auto _ : state) {
    entry(c);
    // One dispatch may return before the routine does, so the loop resumes from the current pc, at
    // most 16 times, until control reaches kCaller.
    for (int guard = 0; guard < 16 && c->pc != kCaller; ++guard)
      if (!dirty_ram_dispatch(c, c->pc, kCaller)) break;
    benchmark::DoNotOptimize(c->gpr[2]);
  }
}
BENCHMARK(BM_VsyncQueryInterpreted);

void BM_VsyncQueryReplaced(benchmark::State& state) {
  CPUState* c = machine();
  using namespace vsync_query_routine;
  for (auto _ : state) {
    entry(c);
    benchmark::DoNotOptimize(psx_vsync_query_hle_enter(c, kF, kCnt, kGpuPtr, kTimPtr, kCache));
  }
}
BENCHMARK(BM_VsyncQueryReplaced);

}  // namespace
