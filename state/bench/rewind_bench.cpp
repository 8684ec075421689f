// Rewind and digests: capture per captured frame (a few dirty VRAM rows) and amortised over the
// interval, restore, bytes held at depth 50-200 with 2 and 8 MiB of RAM, and a full digest set.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include "gpu/gpu_vram_dirty.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_scheduler.h"
#include "state/netplay_state_digest.h"
#include "state/psx_rewind.h"
#include "state/rbe_snap_ring.h"
#include "state/tests/state_machine.h"

namespace {

void power_on(int mib) {
  psx_mod_set_main_ram_8mb(mib == 8 ? 1 : 0);
  state_machine_power_on();
  state_machine_make_busy(1);
  gpu_vram_dirty_set_tracking(1);
}

void quiet_resume(uint32_t) {}

void configure(int interval, int depth) {
  psx_rewind_reset();
  psx_rewind_set_enabled(1);
  psx_rewind_set_interval(interval);
  psx_rewind_set_depth(depth);
  psx_rewind_configure(kStateTestBios, kStateTestEntry);
}

// One presented frame: a few VRAM rows change, then the interrupt check.
void frame() {
  for (int y = 100; y < 104; ++y) gpu_vram_dirty_mark_rows(y, 1);
  psx_rewind_note_frame();
  psx_rewind_poll(&g_state_cpu, g_state_cpu.pc);
}

// Arg: the capture interval in frames (1: every frame is a capture).
void BM_RewindFrame(benchmark::State& st) {
  power_on(2);
  configure(int(st.range(0)), 50);
  for (int i = 0; i < 60; ++i) frame();  // the ring's buffers exist
  for (auto _ : st) frame();
  psx_rewind_reset();
}
BENCHMARK(BM_RewindFrame)->Arg(1)->Arg(15)->Unit(benchmark::kMicrosecond);

void BM_RewindRestore(benchmark::State& st) {
  power_on(2);
  psx_hle_scheduler_set_default(1);
  configure(1, 50);
  psx_rewind_set_resume(quiet_resume);
  for (int i = 0; i < 10; ++i) frame();
  for (auto _ : st) {
    psx_rewind_request_restore(psx_rewind_frame());
    psx_rewind_poll(&g_state_cpu, g_state_cpu.pc);
  }
  psx_rewind_set_resume(nullptr);
  psx_rewind_reset();
}
BENCHMARK(BM_RewindRestore)->Unit(benchmark::kMillisecond);

// Bytes held by a full history (args: RAM MiB, depth); at 8 MiB and depth 200 the 1 GiB budget
// keeps fewer snapshots.
void BM_RewindBytesHeld(benchmark::State& st) {
  power_on(int(st.range(0)));
  configure(1, int(st.range(1)));
  for (auto _ : st)
    for (int i = 0; i < st.range(1); ++i) frame();
  st.counters["bytes_held"] = double(psx_rewind_snap_bytes());
  st.counters["snaps"] = psx_rewind_snap_count();
  psx_rewind_reset();
}
BENCHMARK(BM_RewindBytesHeld)->Args({2, 50})->Args({2, 200})->Args({8, 50})->Args({8, 200})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_DigestSet(benchmark::State& st) {
  power_on(int(st.range(0)));
  NetplayCoreDigestParts parts;
  uint32_t sink = 0;
  const auto set = [&] {
    netplay_core_digest_parts(&g_state_cpu, &parts);
    sink ^= parts.core ^ netplay_av_digest() ^ netplay_aux_digest() ^ netplay_baseline_ext_digest();
  };
  set();
  const size_t before = mallinfo2().uordblks;
  for (auto _ : st) set();
  st.counters["allocated_after_first"] = double(mallinfo2().uordblks - before);
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_DigestSet)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
