// The three doors a run leaves by (orderly exit, signal, fatal fault), each in a child in a temporary
// directory: the run report psx_last_run_report.json and the freeze dump they leave behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/parallel_run.h"
#include "debug/crash_trace.h"
#include "debug/debug_client.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/tests/debug_test_support.h"
#include "diag/diag_services.h"
#include "runtime/core/psx_abi.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/test_time.h"

namespace {

struct TempDir {
  TvTempDir tmp{"tv_exit"};
  std::string path = tmp.str();
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> list() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  int count_prefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& name : list()) n += name.rfind(prefix, 0) == 0;
    return n;
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

nlohmann::json report(const TempDir& dir) {
  return nlohmann::json::parse(slurp(dir.file("psx_last_run_report.json")));
}

// Runs `body` in a child whose working directory is `dir`, with the handlers installed.
TvChildResult in_child(const TempDir& dir, const std::function<int()>& body) {
  return tv_run_in_child({}, [&]() -> int {
    if (chdir(dir.path.c_str()) != 0) return 99;
    psx_diagnostics_install();
    return body();
  });
}

volatile bool g_never = false;

[[gnu::noinline]] int overflow_stack(int depth) {
  if (g_never) return 0;
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  return overflow_stack(depth + 1) + pad[0];
}

TEST(ExitPaths, OrderlyExitReportsAtexitWithUnknownOrigin) {
  TempDir dir;
  auto r = in_child(dir, []() -> int { std::exit(0); });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  const auto j = report(dir);
  EXPECT_EQ(j["reason"], "atexit");
  EXPECT_EQ(j["exit_origin"], "unknown");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"psx_last_run_report.json"});  // no dump, no temporary
}

TEST(ExitPaths, RecordedOriginIsReportedAndNullKeepsIt) {
  TempDir dir;
  auto r = in_child(dir, []() -> int {
    psx_crash_trace_set_exit_origin("menu_quit");
    psx_crash_trace_set_exit_origin(nullptr);
    std::exit(0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(report(dir)["exit_origin"], "menu_quit");
}

TEST(ExitPaths, SoftSignalsExitZeroThroughTheExitHook) {
  const std::pair<int, const char*> cases[] = {
      {SIGTERM, "signal_sigterm"}, {SIGINT, "signal_sigint"}, {SIGUSR1, "signal_soft"}};
  for (const auto& [sig, origin] : cases) {
    TempDir dir;
    auto r = in_child(dir, [sig = sig] {
      kill(getpid(), sig);
      for (;;) pause();
      return 3;
    });
    ASSERT_TRUE(r.exited) << origin << " signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0) << origin;
    const auto j = report(dir);
    EXPECT_EQ(j["reason"], "atexit") << origin;
    EXPECT_EQ(j["exit_origin"], origin);
    EXPECT_EQ(dir.count_prefix("psx_freeze_dump_"), 0) << origin;
  }
}

TEST(ExitPaths, FatalSignalsWriteOneReportAndOneDumpThenDieBySignal) {
  struct Case {
    const char* what;
    int sig;
    std::function<int()> body;
  } cases[] = {
      {"raised SIGSEGV", SIGSEGV, [] { raise(SIGSEGV); return 0; }},
      {"stack overflow", SIGSEGV,
       [] {
         rlimit limit{8u << 20, 8u << 20};
         setrlimit(RLIMIT_STACK, &limit);
         return overflow_stack(0);
       }},
      {"abort", SIGABRT, [] { std::abort(); return 0; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto r = in_child(dir, c.body);
    ASSERT_FALSE(r.exited) << c.what << ": " << r.err;
    EXPECT_EQ(r.signal, c.sig) << c.what;
    const auto j = report(dir);
    EXPECT_EQ(j["reason"], "signal_" + std::to_string(c.sig)) << c.what;
    EXPECT_EQ(dir.count_prefix("psx_freeze_dump_"), 1) << c.what;
    EXPECT_EQ(dir.list().size(), 2u) << c.what;  // no temporaries left
    for (const auto& name : dir.list())
      if (name.rfind("psx_freeze_dump_psx-runtime_", 0) == 0) {
        const auto dump = nlohmann::json::parse(slurp(dir.file(name)));
        EXPECT_EQ(dump["wedge_kind"], 4);
        EXPECT_EQ(dump["wedge_kind_name"], "fatal");
        EXPECT_EQ(dump["frame_history"], nlohmann::json::array()) << "no stdio ring bodies in a signal";
      }
  }
}

TEST(ExitPaths, FatalHaltWithTheServerDownExitsOne) {
  TempDir dir;
  auto r = in_child(dir, []() -> int { psx_fatal_halt("gpu \"wedged\"\nnow"); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "FATAL: gpu \"wedged\"\nnow\n");
  const auto j = report(dir);
  EXPECT_EQ(j["reason"], "gpu \"wedged\"now");  // quote escaped, newline dropped, exit hook wrote no second
  EXPECT_EQ(dir.count_prefix("psx_freeze_dump_psx-runtime_"), 1);
  const std::string raw = slurp(dir.file("psx_last_run_report.json"));
  EXPECT_NE(raw.find("\"reason\": \"gpu \\\"wedged\\\"now\""), std::string::npos);
}

// The installed fatal services, watched: the second halt starts once the first one serves, and the
// file "second_serving" appears when the second halt has got as far as serving too.
const PsxFatalServices* g_real_services = nullptr;
std::atomic<bool> g_first_serving{false};
thread_local bool t_second_halt = false, t_second_marked = false;
const PsxFatalServices kWatchedServices = {
    [](const char* reason) { g_real_services->write_reports(reason); },
    [] { return g_real_services->listening_port(); },
    [](const char* error) { g_real_services->end_command(error); },
    [] {
      if (!t_second_halt) g_first_serving = true;
      else if (!std::exchange(t_second_marked, true)) std::ofstream("second_serving") << "1";
      g_real_services->serve();
    },
};

TEST(ExitPaths, FatalHaltWhileListeningKeepsServing) {
  TempDir dir;
  const int port = tv_free_loopback_port();
  TvChildResult r;
  std::thread child([&] {
    r = in_child(dir, [&]() -> int {
      std::ofstream(dir.file("pid")) << getpid();
      g_real_services = psx_fatal_services();
      if (!g_real_services) return 2;
      psx_fatal_set_services(&kWatchedServices);
      debug_server_init(port);
      std::thread([] {
        while (!g_first_serving) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t_second_halt = true;
        psx_fatal_halt("second");
      }).detach();
      psx_fatal_halt("first");
    });
  });
  // Each wait is for its event, with a limit only a fault reaches.
  const int fault_only_ms = 1000 * static_cast<int>(tv_test_seconds(120));
  std::string reply;
  const bool answered = tv_wait_until(
      [&] {
        return debug_client_request(port, "frame", fault_only_ms, &reply) &&
               reply.find("\"ok\":true") != std::string::npos;
      },
      240, 20);
  EXPECT_TRUE(answered) << reply;
  // The server can answer before the first halt has written its report; once the second halt serves,
  // the first one has written it. No throw here: it would leave the child thread unjoined.
  const bool second = tv_wait_until([&] { return access(dir.file("second_serving").c_str(), F_OK) == 0; }, 240, 10);
  EXPECT_TRUE(second) << "the second halt never reached its service loop";
  EXPECT_TRUE(debug_client_request(port, "frame", fault_only_ms, &reply)) << "still serving after the second halt";
  const nlohmann::json written = nlohmann::json::parse(slurp(dir.file("psx_last_run_report.json")), nullptr, false);
  EXPECT_EQ(written.is_object() ? written.value("reason", "") : "", "first") << "no report written";
  kill(std::stoi(slurp(dir.file("pid"))), SIGKILL);
  child.join();
  EXPECT_EQ(r.signal, SIGKILL) << r.err;
  size_t lines = 0;
  for (size_t at = 0; (at = r.err.find("FATAL: ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << r.err;
  EXPECT_NE(r.err.find("FATAL: first \xE2\x80\x94 emulation halted; TCP debug server stays live on port " +
                       std::to_string(port)),
            std::string::npos);
  EXPECT_EQ(dir.count_prefix("psx_freeze_dump_"), 1);
}

TEST(ExitPaths, FatalHaltInsideACommandEndsItWithAnError) {
  g_debug_in_command = 1;
  debug_server_end_command_with_error("bad gte op");
  EXPECT_EQ(g_debug_in_command, 0);
  ASSERT_NE(g_debug_reply.buf, nullptr);
  const std::string text(g_debug_reply.buf, g_debug_reply.len);
  EXPECT_NE(text.find("\"ok\":false"), std::string::npos) << text;
  EXPECT_NE(text.find("bad gte op"), std::string::npos) << text;
  g_debug_reply.len = 0;
}

TEST(ExitPaths, SigtermToManyBusyChildrenAlwaysExitsZeroWithAReport) {
#if defined(__SANITIZE_ADDRESS__)
  // Under ASan, many forked children spinning in the instrumented allocator are too slow to
  // finish their exit; the single-child soft-signal cases above cover the path there.
  GTEST_SKIP() << "stress case not run under AddressSanitizer";
#endif
  // Enough children to keep every core busy several times over, so signals land in the middle of malloc
  // and printf; scaled with the cores this process may use (a CI machine's two, or a pinned run's), so
  // a small machine runs the same case with fewer processes.
  const int kChildren = std::clamp(static_cast<int>(psx::usable_cores()) * 8, 16, 200);
  const pid_t parent = getpid();
  TempDir root;
  std::vector<pid_t> pids;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(stdout);
  for (int i = 0; i < kChildren; ++i) {
    const std::string dir = root.file(std::to_string(i));
    mkdir(dir.c_str(), 0755);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      // Orphans die with the test instead of on a wall-clock alarm, which a loaded machine can outrun.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(96);
      if (chdir(dir.c_str()) != 0) _exit(98);
      psx_diagnostics_install();
      const char byte = 1;
      std::vector<void*> keep;
      for (unsigned n = 0;; ++n) {
        keep.push_back(std::malloc(16 + n % 4000));
        std::printf("busy %u %p\n", n, keep.back());
        if (n == 1000 && write(ready[1], &byte, 1) != 1) _exit(97);  // well inside the loop
        if (keep.size() > 256) {
          for (void* p : keep) std::free(p);
          keep.clear();
        }
      }
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  for (int n = 0; n < kChildren;) {
    char bytes[64];
    const ssize_t got = read(ready[0], bytes, sizeof bytes);
    if (got <= 0) break;
    n += static_cast<int>(got);
  }
  close(ready[0]);  // every child is busy in malloc and printf
  for (pid_t pid : pids) kill(pid, SIGTERM);
  // A child that never leaves its handler is a fault, not a slow machine: it gets minutes, then is
  // killed and reported, instead of hanging the suite.
  const auto reap = [&](pid_t pid) {
    int status = 0;
    if (!tv_wait_until([&] { return waitpid(pid, &status, WNOHANG) != 0; }, 120, 5)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    return status;
  };
  int clean = 0;
  for (int i = 0; i < kChildren; ++i) {
    const int status = reap(pids[i]);
    const bool zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    bool parsed = false;
    try {
      parsed = nlohmann::json::parse(slurp(root.file(std::to_string(i) + "/psx_last_run_report.json")))["exit_origin"] ==
               "signal_sigterm";
    } catch (...) {
    }
    EXPECT_TRUE(zero) << "child " << i << " status " << status;
    EXPECT_TRUE(parsed) << "child " << i;
    clean += zero && parsed;
  }
  EXPECT_EQ(clean, kChildren);
}

}  // namespace
