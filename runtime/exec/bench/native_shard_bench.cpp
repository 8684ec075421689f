// Native shard dispatch: the cost of one dispatch hit that passes validation on the fast path, and
// guest instructions per second of the fixture fill routine run natively and interpreted.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/core/dirty_ram.h"
#include "runtime/exec/bench/fill_bench_machine.h"

namespace {

using namespace fillbench;

Machine& machine() { return fill_machine("good"); }

// Native hits of the fill routine until the state's iterations are done.
void run_hits(benchmark::State& state, Machine& m) {
  overlay_loader_set_native_exec(1);
  const uint64_t n0 = native_calls();
  for (auto _ : state) {
    set_args(m.cpu, 0);
    benchmark::DoNotOptimize(overlay_loader_dispatch(&m.cpu, kFill));
  }
  if (native_calls() - n0 != uint64_t(state.iterations())) state.SkipWithError("the routine did not run natively");
}

// One dispatch of an empty fill call: lookup, validation and the routine's few instructions.
void BM_NativeDispatchHit(benchmark::State& state) { run_hits(state, machine()); }

// The same hit for a routine of the game's own program: the host registers the program's text image,
// so the dispatcher asks the game-text question for the routine's words.
void BM_NativeDispatchHitGameText(benchmark::State& state) {
  Machine& m = machine();
  static std::vector<uint8_t> image(kFillCode.size() * 4);
  std::memcpy(image.data(), kFillCode.data(), image.size());
  dirty_ram_register_text_image(kFill & 0x1FFFFFFFu, image.data(), uint32_t(image.size()));
  run_hits(state, m);
}

void run_fill(benchmark::State& state, bool native) {
  Machine& m = machine();
  const uint32_t count = uint32_t(state.range(0));
  overlay_loader_set_native_exec(native ? 1 : 0);
  const uint64_t n0 = native_calls();
  for (auto _ : state) call_fill(m, count);
  const bool ran_native = native_calls() != n0;
  if (ran_native != native) state.SkipWithError(native ? "ran interpreted" : "ran natively");
  state.SetItemsProcessed(int64_t(state.iterations() * fill_insns(count)));
  overlay_loader_set_native_exec(1);
}

void BM_FillNative(benchmark::State& state) { run_fill(state, true); }
void BM_FillInterpreted(benchmark::State& state) { run_fill(state, false); }

}  // namespace

BENCHMARK(BM_NativeDispatchHit);
BENCHMARK(BM_FillNative)->Arg(16)->Arg(1024);
BENCHMARK(BM_FillInterpreted)->Arg(16)->Arg(1024);
BENCHMARK(BM_NativeDispatchHitGameText);  // last: the text image stays registered
