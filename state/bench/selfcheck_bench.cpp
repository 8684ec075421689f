// One determinism self-check window on the powered-on machine: the snapshot, the recorded frames, one
// warming and three counted re-runs (four loads) and a digest set per frame and run, at the default
// span of 32 frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/exec/fntrace.h"
#include "state/psx_selfcheck.h"
#include "state/psx_selfcheck_internal.h"
#include "state/tests/state_machine.h"

namespace {

void no_resume(uint32_t) {}

void BM_SelfcheckWindow(benchmark::State& st) {
  std::freopen("/dev/null", "w", stderr);  // the window's report lines
  setenv("PSX_RB_SELFCHECK", "1", 1);
  setenv("PSX_HLE_SCHEDULER", "1", 1);
  state_machine_power_on();
  state_machine_make_busy(3);
  psx_selfcheck_init(&g_state_cpu, kStateTestBios, kStateTestEntry);
  psx_selfcheck_set_resume(no_resume);
  fntrace_mark_game_started(&g_state_cpu);
  g_sc.frame = 899;
  for (auto _ : st) {
    psx_selfcheck_finish_frame(0);
    psx_selfcheck_poll(&g_state_cpu, kStateTestEntry);
    while (g_sc.phase >= 3) {
      if (g_sc.phase == 4) psx_selfcheck_flush_load();
      psx_selfcheck_finish_frame(0);
    }
    if (g_sc.phase != 1) st.SkipWithError("window did not run");
    g_sc.frame += g_sc.interval - 1;  // the next window opens at the next frame end
  }
}
BENCHMARK(BM_SelfcheckWindow)->Unit(benchmark::kMillisecond);

}  // namespace
