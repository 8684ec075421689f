// Checking native code against the interpreter: a diffed call of the fill routine beside its native
// and interpreted calls, one lockstep access recorded and replayed, and a slice decision that keeps
// a block native.
#include <benchmark/benchmark.h>

#include "runtime/exec/bench/fill_bench_machine.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace {

using namespace fillbench;

// The exact shard (instruction fetches included), so every diff passes once an interpreted call
// has settled the load-timing fields the shard does not model.
Machine& machine() {
  static bool settled = false;
  Machine& m = fill_machine("diff0");
  if (!settled) {
    settled = true;
    overlay_loader_set_native_exec(0);
    call_fill(m, 1);
    overlay_loader_set_native_exec(1);
  }
  return m;
}

void fill(benchmark::State& state, bool native, bool diffed) {
  Machine& m = machine();
  const uint32_t count = uint32_t(state.range(0));
  overlay_loader_set_native_exec(native ? 1 : 0);
  overlay_loader_set_diff_mode(diffed ? 1 : 0);
  overlay_loader_set_diff_addr(diffed ? kFill : 0);  // diffed on every call
  uint64_t calls0 = 0, divs0 = 0, calls1 = 0, divs1 = 0;
  overlay_loader_get_shadow_summary(&calls0, &divs0, nullptr);
  for (auto _ : state) call_fill(m, count);
  overlay_loader_get_shadow_summary(&calls1, &divs1, nullptr);
  if (diffed && (calls1 - calls0 != uint64_t(state.iterations()) || divs1 != divs0))
    state.SkipWithError("the calls were not all diffed cleanly");
  overlay_loader_set_diff_mode(0);
  overlay_loader_set_diff_addr(0);
  overlay_loader_set_native_exec(1);
  state.SetItemsProcessed(int64_t(state.iterations() * fill_insns(count)));
}

void BM_FillDiffed(benchmark::State& state) { fill(state, true, true); }
void BM_FillNativeExact(benchmark::State& state) { fill(state, true, false); }
void BM_FillInterpretedExact(benchmark::State& state) { fill(state, false, false); }

// Per access: the bus hook recording a store, then replaying it against the trace.
void BM_LockstepAccess(benchmark::State& state) {
  constexpr uint32_t kAccesses = 4096;
  for (auto _ : state) {
    ls_shadow_record_begin();
    for (uint32_t k = 0; k < kAccesses; ++k) ls_write_hook(kData + 4 * k, 4, k);
    ls_shadow_record_end(nullptr, nullptr);
    ls_shadow_replay_begin();
    for (uint32_t k = 0; k < kAccesses; ++k) ls_write_hook(kData + 4 * k, 4, k);
    if (!ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) state.SkipWithError("mismatch");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kAccesses);
}

// Slices on, no faithful GPU model, a block far from the next event.
void BM_SliceDecisionNative(benchmark::State& state) {
  Machine& m = machine();
  g_psx_precise_slice = 1;
  for (auto _ : state) benchmark::DoNotOptimize(psx_slice_block_impl(&m.cpu, kFill, 11, 0));
  if (g_slice_fired != 0) state.SkipWithError("a block ran precisely");
  g_psx_precise_slice = 0;
}

}  // namespace

BENCHMARK(BM_FillDiffed)->Arg(16)->Arg(256);
BENCHMARK(BM_FillNativeExact)->Arg(16)->Arg(256);
BENCHMARK(BM_FillInterpretedExact)->Arg(16)->Arg(256);
BENCHMARK(BM_LockstepAccess);
BENCHMARK(BM_SliceDecisionNative);
