// Interrupt-check fast paths and the timing-model entry points the interpreter calls per instruction.
#include <benchmark/benchmark.h>

#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"

namespace {

// The first call builds one static machine; later calls return it as the previous benchmark left
// it, so register and interrupt state carries over. Static storage also keeps the Cause pointer
// registered below valid after the call returns.
CPUState* machine() {
  static CPUState cpu;
  static bool ready = false;
  if (!ready) {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    psx_cpu_state_create(&cpu, psx_bus_callbacks());
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    interrupts_init();
    psx_icache_reset();
    ready = true;
  }
  return &cpu;
}

// Nothing pending: the fast none exit.
void BM_CheckNothingPending(benchmark::State& state) {
  CPUState* cpu = machine();
  // 0x401 sets the interrupt enable (bit 0) and the hardware line mask (bit 10), so SR would let
  // an interrupt through and the cleared i_stat is what holds it back.
  cpu->cop0[PSX_COP0_SR] = 0x401;
  i_stat = 0;
  for (auto _ : state) psx_check_interrupts(cpu);
}
BENCHMARK(BM_CheckNothingPending);

// A line pending while interrupts are off: the fast SR exit.
void BM_CheckMaskedBySr(benchmark::State& state) {
  CPUState* cpu = machine();
  cpu->cop0[PSX_COP0_SR] = 0x400;
  i_mask = 1;
  i_stat = 1;
  for (auto _ : state) psx_check_interrupts(cpu);
  // The machine is shared, so a line left pending here would reach later benchmarks.
  i_stat = i_mask = 0;
}
BENCHMARK(BM_CheckMaskedBySr);

void BM_TimedRamWordLoad(benchmark::State& state) {
  CPUState* cpu = machine();
  for (auto _ : state) benchmark::DoNotOptimize(psx_cyc_load_word_slow(cpu, 0x80010000, 8, 1u << 9));
}
BENCHMARK(BM_TimedRamWordLoad);

void BM_IcacheHitLoop(benchmark::State& state) {
  CPUState* cpu = machine();
  uint32_t pc = 0x80010000;
  for (auto _ : state) {
    psx_icache_fetch_miss(cpu, pc);
    // Wraps within 256 bytes: after 0x800100FC comes 0x80010000, so the same 64 instructions are
    // fetched again.
    pc = 0x80010000 + ((pc + 4) & 0xFF);
  }
}
BENCHMARK(BM_IcacheHitLoop);

void BM_MuldivStall(benchmark::State& state) {
  CPUState* cpu = machine();
  for (auto _ : state) {
    psx_muldiv_set(cpu, 7);
    psx_cyc_charge(8);
    psx_muldiv_stall(cpu);
  }
}
BENCHMARK(BM_MuldivStall);

}  // namespace
