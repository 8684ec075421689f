// Guest call memoisation (a replay verifying 1 KiB and writing back 256 bytes, a verify miss, the
// recording note per access), the override hook's miss, and the memory 64 held capture snapshots
// take at 2 and 8 MiB of RAM.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/tests/core_test_machine.h"
#include "runtime/core/traps.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace {

// The two areas lie 256 KiB apart, so even the 16 KiB read by the recording benchmark stays clear
// of kWrite.
constexpr uint32_t kRead = 0x80100000u, kWrite = 0x80140000u, kRet = 0x80010000u;

struct Machine {
  CPUState cpu{};
  Machine() {
    core_test_fresh_machine(&cpu);
    cpu.gpr[29] = 0x801FFF00u;
  }
  // A shard matches only when r4..r7 equal the recorded arguments, and a replay ends by setting pc
  // to r31. A replay also overwrites r1..r15, so this runs again before each call.
  void call_setup() {
    cpu.gpr[31] = kRet;
    cpu.gpr[4] = 1;
  }
};

// Records key 0x100: 1 KiB read, 256 bytes written.
void record_shard(Machine& m) {
  ds_set_enabled(1);
  m.call_setup();
  // With no matching shard, enter arms a recording, the notes stand in for the guest's accesses
  // and the return stores the shard. If an earlier run left a shard that still verifies, enter
  // replays it, and the notes and the return do nothing.
  psx_datashard_enter(&m.cpu, 0x100);
  for (uint32_t o = 0; o < 1024; o += 4) ds_note_read(kRead + o, 4);
  for (uint32_t o = 0; o < 256; o += 4) ds_note_write(kWrite + o, 4);
  psx_datashard_ret(&m.cpu);
}

// Each hit compares 1024 bytes and writes back 256 as 64 aligned word stores, then charges the
// recorded cycles.
void BM_DataShardReplayHit(benchmark::State& state) {
  Machine m;
  record_shard(m);
  for (auto _ : state) {
    m.call_setup();
    benchmark::DoNotOptimize(psx_datashard_enter(&m.cpu, 0x100));
  }
  if (ds_stats().replays == 0) state.SkipWithError("no replay");
}
BENCHMARK(BM_DataShardReplayHit);

// The timed path is longer than the failed compare: after the miss, enter arms a new recording,
// which the return then throws away.
void BM_DataShardVerifyMiss(benchmark::State& state) {
  Machine m;
  record_shard(m);
  psx_host_write_byte(kRead, 0x5A);  // the first recorded byte differs
  for (auto _ : state) {
    m.call_setup();
    benchmark::DoNotOptimize(psx_datashard_enter(&m.cpu, 0x100));
    ds_note_thread_switch();  // dropped at the return, so no new shard joins the bucket
    psx_datashard_ret(&m.cpu);
  }
}
BENCHMARK(BM_DataShardVerifyMiss);

void BM_DataShardRecordAccess(benchmark::State& state) {
  Machine m;
  ds_set_enabled(1);
  constexpr uint32_t kWords = 4096;  // 16 KiB of new bytes per recording
  for (auto _ : state) {
    state.PauseTiming();
    m.call_setup();
    psx_datashard_enter(&m.cpu, 0x200);
    state.ResumeTiming();
    // 4096 words cover 16 KiB, or four tracked pages. The flags are clear at the start of each
    // recording, so each note takes the path for a fresh aligned word.
    for (uint32_t o = 0; o < kWords * 4; o += 4) ds_note_read(kRead + o, 4);
    state.PauseTiming();
    // Poisoning makes the return discard the recording and clear its flags. The same addresses
    // then count as new in the next iteration, and no shard for this key exists to be replayed.
    ds_note_thread_switch();
    psx_datashard_ret(&m.cpu);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWords);
}
BENCHMARK(BM_DataShardRecordAccess);

int set_v0(CPUState* cpu) {
  cpu->gpr[2] = 1;
  return 1;
}

void BM_FuncOverrideHookMiss(benchmark::State& state) {
  Machine m;
  func_override_clear_for_test();
  for (uint32_t k = 0; k < 16; ++k) func_override_add("o", 0x80100000u + 0x100 * k, set_v0, 0);
  func_override_install();
  // Starts beyond the registered entries, whose physical addresses run from 0x00100000 to
  // 0x00100F00, and moves on by one instruction per call.
  uint32_t address = 0x00120000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_psx_func_override_hook(&m.cpu, address));
    address += 4;
  }
  func_override_clear_for_test();
}
BENCHMARK(BM_FuncOverrideHookMiss);

// The second field of statm is the resident size in pages. A failed open or parse gives 0.
uint64_t resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

// Resident memory of 64 snapshots, as many as the preserve queue holds.
void BM_HeldSnapshotsMemory(benchmark::State& state) {
  // Chosen before the machine is built; the marking loop and the snapshots below then go by
  // g_psx_ram_size.
  psx_mod_set_main_ram_8mb(state.range(0) == 8 ? 1 : 0);
  Machine m;
  for (uint32_t o = 0; o < g_psx_ram_size; o += 0x10000)
    g_dirty_ram_exec_pc_bitmap[o >> 7] |= 1;  // code in every 64 KiB
  double held = 0;
  for (auto _ : state) {
    const uint64_t before = resident_bytes();
    std::vector<OverlayCaptureSnapshot*> snaps;
    for (uint32_t k = 0; k < kPreserveQueueCap; ++k) snaps.push_back(overlay_capture_snapshot_take(0, g_psx_ram_size, 1));
    // Measured while all the snapshots are still alive; the deletes come after.
    held = double(resident_bytes() - before);
    for (OverlayCaptureSnapshot* s : snaps) delete s;
  }
  state.counters["held_MiB"] = held / (1024.0 * 1024.0);
  // Back to the smaller RAM, so that the 8 MiB case does not carry over into later benchmarks.
  psx_mod_set_main_ram_8mb(0);
}
// One iteration only: memory freed by a first round may stay resident and would raise the next
// round's baseline.
BENCHMARK(BM_HeldSnapshotsMemory)->Arg(2)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
