// Costs of the render passes' per-frame helpers: one dynamic-resolution controller sample (target
// under 100 ns, no allocation) and a projection replay of one RTPT inside a pass (under 200 ns).
#include <benchmark/benchmark.h>

#include "render/pass/dynamic_resolution.h"
#include "render/pass/projection_capture.h"
#include "runtime/core/gte.h"
#include "runtime/core/psx_cycles.h"

namespace {

void BM_DynresSample(benchmark::State& state) {
  DynresState s;
  dynres_init(&s, nullptr, 1, 8, 4);
  double now = 0;
  for (auto _ : state) {
    now += 1.0 / 60;
    const DynresSample x{1.0 / 60, 1.0 / 60, 0.5 / 60, 0};
    benchmark::DoNotOptimize(dynres_sample(&s, &x, now));
  }
}
BENCHMARK(BM_DynresSample);

void BM_DynrtSample(benchmark::State& state) {
  DynrtState s;
  dynrt_init(&s, nullptr, 1, 8, 4);
  double now = 0;
  for (auto _ : state) {
    now += 1.0 / 60;
    const DynrtSample x{1.0 / 60, 1.0 / 60, 1, 0.5 / 60, 0, 0, 0};
    benchmark::DoNotOptimize(dynrt_sample(&s, &x, now));
  }
}
BENCHMARK(BM_DynrtSample);

// 1000 RTPTs captured over two frames, then replayed one by one inside a pass.
void BM_ProjectionReplayRtpt(benchmark::State& state) {
  constexpr int kPrims = 1000;
  ProjectionHistory* h = psx_projection_create(kPrims);
  CPUState cpu{};
  gte_write_ctrl(&cpu, 0, 0x1000);
  gte_write_ctrl(&cpu, 2, 0x1000);
  gte_write_ctrl(&cpu, 4, 0x1000);
  gte_write_ctrl(&cpu, 26, 200);
  auto draw = [&](int32_t tx) {
    for (int i = 0; i < kPrims; ++i) {
      gte_write_ctrl(&cpu, 5, uint32_t(tx));
      gte_write_data(&cpu, 0, uint32_t(i));
      gte_write_data(&cpu, 1, 100);
      psx_hle_gte_execute(&cpu, 0x30 | 1u << 19);
    }
  };
  for (int32_t tx : {0, 64}) {
    psx_projection_capture_begin(h);
    draw(tx);
    psx_projection_capture_end(h, 1, 1e6);
  }
  g_psx_render_pass_active = 1;
  for (auto _ : state) {
    psx_projection_replay_begin(h, 0x8000);
    draw(64);
    psx_projection_replay_end(h);
  }
  g_psx_render_pass_active = 0;
  state.SetItemsProcessed(int64_t(state.iterations()) * kPrims);  // RTPTs replayed per second
  psx_projection_destroy(h);
}
BENCHMARK(BM_ProjectionReplayRtpt);

}  // namespace
