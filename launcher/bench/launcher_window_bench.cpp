// The launcher window from the run window's entry to its first presented frame on the software GL
// driver (target: under 500 ms). The script "quit" ends after the first frame, so one iteration is
// open, first frame and close: an upper bound of the first-frame time. Needs a display.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/psx_env.h"
#include "launcher/launcher_entry.h"

namespace {

void BM_LauncherFirstFrame(benchmark::State& state) {
  const char* display = psx_env_get("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no display");
    return;
  }
  // Before the first query of these switches in this process.
  setenv("LNG_SCRIPT", "quit", 1);
  setenv("LNG_TEST_HIDDEN", "1", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  for (auto _ : state) {
    char out[8] = "";
    const int verdict = kesh_launcher_run_window("bench", nullptr, nullptr, nullptr, nullptr, out, sizeof out);
    if (verdict != 1) {  // closed without playing
      state.SkipWithError("the launcher did not close after its first frame");
      return;
    }
  }
}
BENCHMARK(BM_LauncherFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
