// The program's start: host time from process start to the guest's first instruction (the line the
// machine stage prints just before the scheduler runs), headless, on HomeBIOS and the demo disc,
// with the BIOS module already cached. Goal 30 ms.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Seconds until the line appeared (negative on failure); the run is then ended.
double start_to_guest() {
  int p[2];
  if (pipe(p) != 0) return -1;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    execl(TESSIVANE_BIN, TESSIVANE_BIN, "--headless", "--bios", HOMEBIOS_BIN, "--disc", DEMO_CUE,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  std::string out;
  char buf[4096];
  double seconds = -1;
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
    if (out.find("tessivane runtime: executing from PC=") != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
  }
  kill(pid, SIGTERM);
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return seconds;
}

void BM_TessivaneStartToGuest(benchmark::State& state) {
  // The first start prepares the BIOS module; the timed ones find it cached.
  if (start_to_guest() < 0) return state.SkipWithError("tessivane did not reach the guest");
  for (auto _ : state) {
    const double s = start_to_guest();
    if (s < 0) return state.SkipWithError("tessivane did not reach the guest");
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_TessivaneStartToGuest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
