// Building the model from the program's game information with the demo disc, and listing a cycle's
// labels (which copies the whole model).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/session_start.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings_ops.h"

namespace {

// The program's own records, as the hand-off fills them for a start with the demo disc.
LauncherHandoffRecords& bench_records() {
  // Filled on the first call and then shared by the benchmarks that ask for it. Being static, it
  // keeps the settings, info and disc string valid for as long as a model may point at them.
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
    // The same model is initialised again on each pass, so its heap allocation stays outside the
    // measurement.
    launcher_model_init(m.get(), &r.settings, &r.info, r.disc.c_str());
    benchmark::DoNotOptimize(m->disc_verdict);
  }
  state.counters["sizeof_model"] = static_cast<double>(sizeof(LauncherModel));
}
BENCHMARK(BM_LauncherModelInit);

// Discards each label, leaving only the cost of producing them.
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

std::mutex s_hold_lock;
std::condition_variable s_hold;
bool s_released = false;

// A rebuild job that reports half progress once, then blocks until s_released is true and returns
// 0 without building anything.
int held_rebuild(const char*, char*, size_t, char*, size_t, KeshSetupProgressFn progress, void* job) {
  progress(job, "working", 0.5f);
  std::unique_lock<std::mutex> lock(s_hold_lock);
  s_hold.wait(lock, [] { return s_released; });
  return 0;
}

// The frame loop's poll while a job runs: one lock, no allocation.
void BM_LauncherPollWhileRunning(benchmark::State& state) {
  KeshLauncherCGameInfo info{};
  info.codegen_host = 1;
  // The generic function type only carries the pointer; it has to be cast back to the real
  // signature before the call.
  info.rebuild_game = reinterpret_cast<KeshLauncherCFn>(&held_rebuild);
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  lm_job_start(m.get(), kSetupJobRebuild, "/in", nullptr, "Building");
  for (auto _ : state) {
    launcher_model_poll_prepare_disc(m.get());
    benchmark::DoNotOptimize(m->job_pulse);
  }
  {
    std::lock_guard<std::mutex> lock(s_hold_lock);
    // Set under the mutex the waiter holds while testing the flag, so the wake-up cannot fall
    // between its test and its sleep. The inner block ends before the notify, so the woken thread
    // does not find the lock still taken. The last loop keeps polling until the job is no longer
    // busy, while the model still exists.
    s_released = true;
  }
  s_hold.notify_all();
  while (m->job_busy) launcher_model_poll_prepare_disc(m.get());
}
BENCHMARK(BM_LauncherPollWhileRunning);

}  // namespace
