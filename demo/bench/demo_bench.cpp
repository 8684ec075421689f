// The demo through HomeBIOS in the interpreter (psxrun, software rasteriser): host time from
// process start to the first scene frame, and guest frames per host second in the scene's loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Runs psxrun to `vblanks` VBlank edges and returns the host seconds it took (negative on failure).
double run_demo(int vblanks) {
  const std::string cmd = std::string("\"") + PSXRUN_BIN + "\" --bios \"" + HOMEBIOS_BIN + "\" --vblanks " +
                          std::to_string(vblanks) + " \"" + DEMO_EXE + "\" >/dev/null 2>&1";
  const auto t0 = std::chrono::steady_clock::now();
  const int status = std::system(cmd.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  return status == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

// The title stays up for 60 VBlanks; the scene's first frame follows.
void BM_DemoFirstSceneFrame(benchmark::State& state) {
  for (auto _ : state) {
    const double s = run_demo(62);
    if (s < 0) return state.SkipWithError("psxrun failed");
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_DemoFirstSceneFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Scene frames per host second: the difference between a long and a short run.
void BM_DemoSceneFramesPerSecond(benchmark::State& state) {
  constexpr int kShort = 62, kLong = 362;
  double fps = 0;
  for (auto _ : state) {
    const double a = run_demo(kShort), b = run_demo(kLong);
    if (a < 0 || b < 0 || b <= a) return state.SkipWithError("psxrun failed");
    fps = (kLong - kShort) / (b - a);
  }
  state.counters["guest_frames_per_host_second"] = fps;
  state.counters["times_real_time"] = fps / 60.0;
}
BENCHMARK(BM_DemoSceneFramesPerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
