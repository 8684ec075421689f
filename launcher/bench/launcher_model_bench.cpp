// Building the model from the program's game information with the demo disc, and listing a cycle's
// labels (which copies the whole model).
#include <benchmark/benchmark.h>

#include <memory>

#include "host/session_start.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings_ops.h"

namespace {

// The program's own records, as the hand-off fills them for a start with the demo disc.
LauncherHandoffRecords& bench_records() {
  static LauncherHandoffRecords r;
  static bool filled = false;
  if (!filled) {
    LauncherHandoffInputs in;
    in.argv0 = "/nonexistent/tessivane";
    in.title = "Demo - Launcher";
#ifdef DEMO_CUE
    in.disc_proposal = DEMO_CUE;
#endif
    launcher_handoff_records(in, false, &r);
    filled = true;
  }
  return r;
}

void BM_LauncherModelInit(benchmark::State& state) {
  LauncherHandoffRecords& r = bench_records();
  auto m = std::make_unique<LauncherModel>();
  for (auto _ : state) {
    launcher_model_init(m.get(), &r.settings, &r.info, r.disc.c_str());
    benchmark::DoNotOptimize(m->disc_verdict);
  }
  state.counters["sizeof_model"] = static_cast<double>(sizeof(LauncherModel));
}
BENCHMARK(BM_LauncherModelInit);

void emit_nothing(const char*, void*) {}

void BM_LauncherEachCycleLabel(benchmark::State& state) {
  LauncherHandoffRecords& r = bench_records();
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), &r.settings, &r.info, r.disc.c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_window_size,
                                                             launcher_model_window_size_label, emit_nothing, nullptr));
}
BENCHMARK(BM_LauncherEachCycleLabel);

}  // namespace
