// Frames per second of a captured run: psxrun plays a 120-frame route over the busy guest program
// with a capture directory and a checkpoint (PNG and JSON line) at every frame. Argument 0 runs the
// same route without capture (ended by a marker on its last frame), for the observer's share. Both
// include start-up, as a capture run pays it.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/run_command.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 120;

void BM_CapturedRunFrames(benchmark::State& state) {
  char t[] = "/tmp/tv_route_capture_bench_XXXXXX";
  const fs::path dir = mkdtemp(t);
  const std::string desc = (dir / "route.desc").string(), route = (dir / "route.bin").string();
  const bool capture = state.range(0) != 0;
  // Without capture a marker on the last frame ends the run there.
  std::ofstream(desc) << "format PSXRTI3\nlayout 1 1\nalt " << kFrames << " 0xFFFE 0xFFFD\n"
                      << (capture ? "" : "marker " + std::to_string(kFrames) + " 2\n");
  if (tv_run_command(std::string(ROUTETOOL_BIN) + " make " + desc + " " + route).status != 0) {
    state.SkipWithError("routetool make failed");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const fs::path out = dir / "capture";
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string env = capture ? "PSX_INPUT_ROUTE_CAPTURE_DIR=" + out.string() +
                                          " PSX_INPUT_ROUTE_CAPTURE_EVERY=1 PSX_INPUT_ROUTE_NEUTRAL_TAIL=0 "
                                    : "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1 ";
    const auto start = std::chrono::steady_clock::now();
    const TvCommandResult r = tv_run_command("PSX_HLE_SCHEDULER=1 " + env + PSXRUN_BIN + " --max-insns 4000000000" +
                                             " --route " + route + " " + STATE_BUSY_EXE + " >/dev/null");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) state.SkipWithError(("psxrun failed: " + r.out).c_str());
  }
  state.counters["frames_per_second"] = seconds > 0 ? double(kFrames) * state.iterations() / seconds : 0;
  fs::remove_all(dir);
}
BENCHMARK(BM_CapturedRunFrames)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
