// Interpreted guest instructions per second on three loop shapes, with every hook off; and the ALU
// loop with the CPU timing model (timed loads, instruction cache) forced off and on, for its cost.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/core/bios_hle.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace {

// Programs are written and entered at this address. The jump words in kAlu and kLoadStore encode
// it as (kCode >> 2) & 0x03FFFFFF = 0x00040000, so moving the constant moves the loops with it.
constexpr uint32_t kCode = 0x80100000u;

// Register-form word with opcode 0. The operands go rs, rt, rd, so r(0x21, 8, 9, 8) is 0x01094021,
// r8 = r8 + r9. The shift amount stays 0, and a shift ORs it in at bit 6.
uint32_t r(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) { return rs << 21 | rt << 16 | rd << 11 | fn; }
// The mask keeps a negative immediate out of the register fields: -6 becomes 0xFFFA.
uint32_t i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }

// Loops run until the instruction guard ends the dispatch.
const std::vector<uint32_t> kAlu = {
    r(0x21, 8, 9, 8), r(0x26, 8, 10, 11), i(0x09, 12, 12, 3), r(0x25, 11, 12, 13), r(0x2B, 13, 8, 14),
    r(0x00, 0, 13, 15) | (3 << 6), r(0x23, 15, 9, 16), 0x08000000u | ((kCode >> 2) & 0x03FFFFFF), r(0x24, 16, 8, 17)};
// r20 is the data base that run_loop sets. The word after the jump sits in its delay slot, so that
// last load still runs on every pass.
const std::vector<uint32_t> kLoadStore = {
    i(0x23, 20, 8, 0), i(0x09, 8, 8, 1), i(0x2B, 20, 8, 4), i(0x21, 20, 9, 2), i(0x29, 20, 9, 8),
    i(0x20, 20, 10, 5), i(0x28, 20, 10, 12), 0x08000000u | ((kCode >> 2) & 0x03FFFFFF), i(0x23, 20, 11, 16)};
// Branch offsets count from the delay slot. The first branch, at index 2, goes to 3 + 2 = 5 and
// skips the r10 increment when r8 is even, so it alternates between taken and not taken. The
// second, at index 5, goes back to 6 - 6 = 0.
const std::vector<uint32_t> kBranchy = {
    i(0x09, 8, 8, 1), i(0x0C, 8, 9, 1), i(0x04, 9, 0, 2), 0, i(0x09, 10, 10, 1), i(0x05, 8, 0, (uint32_t)-6), 0};

enum class Timing { kDefault, kOff, kOn };

// Each iteration is one dispatch from kCode. The item count comes from the interpreter's own
// instruction counter, so the rate holds however many instructions a dispatch runs.
void run_loop(benchmark::State& state, const std::vector<uint32_t>& program, Timing timing = Timing::kDefault) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  if (timing != Timing::kDefault) {
    const int on = timing == Timing::kOn ? 1 : 0;
    psx_icache_reset();
    g_psx_icache_active = on;
    g_psx_load_delay = on;
  }
  CPUState cpu{};
  psx_cpu_state_create(&cpu, psx_bus_callbacks());
  memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  g_overlay_region_floor = 0;
  for (size_t k = 0; k < program.size(); ++k) psx_host_write_word(kCode + 4 * uint32_t(k), program[k]);
  // 512 KiB above kCode, so the stores of kLoadStore do not touch the program.
  cpu.gpr[20] = 0x80180000u;
  const uint64_t start = g_dirty_ram_insns_run;
  for (auto _ : state) dirty_ram_dispatch(&cpu, kCode, 0);
  state.SetItemsProcessed(int64_t(g_dirty_ram_insns_run - start));
  // Both pointers lead into the local cpu, so they are dropped before it goes out of scope.
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  if (timing != Timing::kDefault) {
    // Back to unresolved: the next case reads the environment again.
    g_psx_icache_active = -1;
    g_psx_load_delay = -1;
  }
}

void BM_InterpAluLoop(benchmark::State& s) { run_loop(s, kAlu); }
void BM_InterpLoadStoreLoop(benchmark::State& s) { run_loop(s, kLoadStore); }
void BM_InterpBranchyLoop(benchmark::State& s) { run_loop(s, kBranchy); }
void BM_InterpAluLoopTimingOff(benchmark::State& s) { run_loop(s, kAlu, Timing::kOff); }
void BM_InterpAluLoopTimingOn(benchmark::State& s) { run_loop(s, kAlu, Timing::kOn); }

}  // namespace

BENCHMARK(BM_InterpAluLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpLoadStoreLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpBranchyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpAluLoopTimingOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpAluLoopTimingOn)->Unit(benchmark::kMillisecond);
