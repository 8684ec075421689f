// The render-thread ring with a no-op executor: records per second at 32-byte payloads and bytes per
// second in 64 KiB records, producer to consumer (the final drain is inside the timing), and one
// acquire plus release.
#include <benchmark/benchmark.h>

#include <cstring>

#include "render/gl/render_thread.h"

namespace {

void noop_exec(void*, const RtCmdHeader*, const void*) {}
void noop_ctx(void*, int) {}

void start_ring() {
  const RtConfig cfg{32u << 20, 8, noop_exec, noop_ctx, nullptr, nullptr};
  rt_start(&cfg);
}

void write_records(benchmark::State& state, uint32_t payload) {
  start_ring();
  constexpr int kBatch = 4096;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      void* p = rt_cmd_begin(9, 0, payload);
      std::memset(p, i, payload);
      rt_cmd_commit();
    }
    rt_drain();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * (int64_t)payload);
  rt_stop();
}

void BM_RingRecords32(benchmark::State& state) { write_records(state, 32); }
BENCHMARK(BM_RingRecords32)->UseRealTime();

void BM_RingRecords64KiB(benchmark::State& state) { write_records(state, 64 << 10); }
BENCHMARK(BM_RingRecords64KiB)->UseRealTime();

void BM_RingAcquireRelease(benchmark::State& state) {
  start_ring();
  for (auto _ : state) {
    rt_acquire("bench");
    rt_release();
  }
  rt_stop();
}
BENCHMARK(BM_RingAcquireRelease)->UseRealTime();

}  // namespace
