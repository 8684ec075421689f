// The program's start: host time from process start to the guest's first instruction (the line the
// machine stage prints just before the scheduler runs), headless, on HomeBIOS and the demo disc,
// with the BIOS module already cached. Goal 30 ms. Then the time to the demo's title, tessivane's
// beside psxrun's: the two set the machine up through the same host code, so the program should
// reach the picture about as soon as the tool does. psxrun is given the program's memory cards:
// the boot talks to the cards before the title, which takes guest time that empty slots do not.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Seconds until `line` appeared on the program's output (negative on failure); the run is then ended.
double seconds_to_line(const std::vector<const char*>& argv, const char* line) {
  int p[2];
  if (pipe(p) != 0) return -1;
  std::vector<char*> args;
  for (const char* a : argv) args.push_back(const_cast<char*>(a));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  std::string out;
  char buf[4096];
  double seconds = -1;
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
    if (out.find(line) != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
  }
  kill(pid, SIGKILL);
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return seconds;
}

const std::vector<const char*> kTessivane = {TESSIVANE_BIN, "--headless", "--bios", HOMEBIOS_BIN, "--disc", DEMO_CUE};
const std::vector<const char*> kPsxrun = {PSXRUN_BIN, "--bios",   HOMEBIOS_BIN, "--entry",  "0xBFC00000",
                                          "--disc",   DEMO_CUE,   "--vblanks",  "2000",     "--headless-host",
                                          "--uncapped", "--card1",  CARD1,        "--card2",  CARD2,
                                          DEMO_EXE};

void time_to(benchmark::State& state, const std::vector<const char*>& argv, const char* line) {
  // The first start prepares the BIOS module; the timed ones find it cached.
  if (seconds_to_line(argv, line) < 0) return state.SkipWithError("the line never came");
  for (auto _ : state) {
    const double s = seconds_to_line(argv, line);
    if (s < 0) return state.SkipWithError("the line never came");
    state.SetIterationTime(s);
  }
}

void BM_TessivaneStartToGuest(benchmark::State& state) {
  time_to(state, kTessivane, "tessivane runtime: executing from PC=");
}
BENCHMARK(BM_TessivaneStartToGuest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TessivaneStartToTitle(benchmark::State& state) { time_to(state, kTessivane, "tty: demo: title"); }
BENCHMARK(BM_TessivaneStartToTitle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PsxrunStartToTitle(benchmark::State& state) { time_to(state, kPsxrun, "tty: demo: title"); }
BENCHMARK(BM_PsxrunStartToTitle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
