// Bus entry points on RAM and the charge fast path, with every hook off and the recording fakes idle.
#include <benchmark/benchmark.h>

#include "diag/event_ring.h"
#include "diag/parity_trace.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

namespace {

void bus_bench_init() {
  static bool done = false;
  if (done) return;
  done = true;
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  g_parity_trace_armed = g_card_data_writes_armed = 0;  // diagnostics off, as in a normal run
}

void BM_RamLoadWord(benchmark::State& st) {
  bus_bench_init();
  uint32_t a = 0x80010000, sum = 0;
  for (auto _ : st) {
    sum += psx_read_word(a);
    a = 0x80010000 | ((a + 4) & 0xFFFC);
  }
  benchmark::DoNotOptimize(sum);
  st.SetItemsProcessed(st.iterations());
}

void BM_RamStoreWord(benchmark::State& st) {
  bus_bench_init();
  uint32_t a = 0x80010000, v = 0;
  for (auto _ : st) {
    psx_write_word(a, v++);
    a = 0x80010000 | ((a + 4) & 0xFFFC);
  }
  st.SetItemsProcessed(st.iterations());
}

// The mix a game loop shows: three loads per store, bytes and half-words among them.
void BM_RamMixed(benchmark::State& st) {
  bus_bench_init();
  uint32_t a = 0x80010000, sum = 0;
  for (auto _ : st) {
    sum += psx_read_word(a);
    sum += psx_read_half(a + 2);
    sum += psx_read_byte(a + 1);
    psx_write_word(a + 4, sum);
    a = 0x80010000 | ((a + 8) & 0xFFF8);
  }
  benchmark::DoNotOptimize(sum);
  st.SetItemsProcessed(st.iterations() * 4);
}

void BM_CycleChargeFastPath(benchmark::State& st) {
  bus_bench_init();
  for (auto _ : st) psx_cyc_charge(2);
  benchmark::DoNotOptimize(psx_cycle_count);
  st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_RamLoadWord);
BENCHMARK(BM_RamStoreWord);
BENCHMARK(BM_RamMixed);
BENCHMARK(BM_CycleChargeFastPath);

}  // namespace
