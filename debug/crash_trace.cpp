#include "debug/crash_trace.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "debug/debug_hooks.h"
#include "debug/report_text.h"

#include "debug/debug_server.h"
#include "debug/interp_report.h"
#include "diag/diag_services.h"
#include "diag/parity_trace.h"

namespace {

volatile sig_atomic_t s_soft_signal = 0;
int s_wake_pipe[2] = {-1, -1};
char s_signal_reason[64];
std::atomic<bool> s_installed{false};
alignas(64) char s_alt_stack[256 * 1024];

const char* soft_origin(int sig) {
  return sig == SIGINT ? "signal_sigint" : sig == SIGTERM ? "signal_sigterm" : "signal_soft";
}

std::atomic<void (*)()> s_soft_exit_request{nullptr};

void* soft_exit_watcher(void*) {
  for (;;) {
    char byte;
    const ssize_t n = read(s_wake_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    g_psx_exit_origin.store(soft_origin(s_soft_signal));
    // Exiting from this thread while the emulator thread runs would race its state and locks:
    // a running program ends itself, and only a program that does not gets ended from here.
    if (void (*request)() = s_soft_exit_request.load()) {
      request();
      struct timespec pause = {5, 0};
      while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
    }
    std::exit(0);
  }
}

void write_fatal_reports(const char* reason) {
  psx_crash_trace_dump(reason, 0);
  freeze_heartbeat_fatal_dump(psx_fatal_reason() ? psx_fatal_reason() : reason);
}

int listening_port() {
  int listening = 0, port = 0;
  debug_server_get_status(&listening, &port, nullptr);
  return listening ? (port > 0 ? port : 1) : 0;
}

const PsxFatalServices kFatalServices = {write_fatal_reports, listening_port, debug_server_end_command_with_error,
                                         debug_server_poll};

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void psx_crash_trace_set_soft_exit_request(void (*request)()) { s_soft_exit_request.store(request); }

bool psx_crash_trace_exit_origin_is_signal() {
  const char* origin = g_psx_exit_origin.load();
  return origin && std::strncmp(origin, "signal_", 7) == 0;
}

void psx_soft_exit_handler(int signal_number) {
  const int saved = errno;
  s_soft_signal = signal_number;
  const char byte = 1;
  if (s_wake_pipe[1] < 0 || write(s_wake_pipe[1], &byte, 1) != 1) {
    // No watcher thread could be started: write the report from here with the signal-safe writer
    // and leave at once, rather than swallow the signal.
    g_psx_exit_origin.store(soft_origin(signal_number));
    if (!psx_fatal_reason()) psx_crash_trace_dump_in_signal("atexit");
    _exit(0);
  }
  errno = saved;
}

void psx_signal_handler(int signal_number) {
  // SA_RESETHAND already gave the signal its default action back, so a fault in here ends the
  // process at once by that signal.
  ReportText reason(s_signal_reason, sizeof s_signal_reason);
  reason.put("signal_").i64(signal_number);
  psx_crash_trace_dump_in_signal(s_signal_reason);
  psx_fatal_reason_record(s_signal_reason);
  freeze_heartbeat_fatal_dump_in_signal(psx_fatal_reason());
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void psx_atexit_handler() {
  if (!psx_fatal_reason()) psx_crash_trace_dump("atexit", 0);
}

void psx_crash_trace_set_report_dir(const char* dir) { report_set_dir(dir); }

void psx_crash_trace_install_handlers() {
  if (s_installed.exchange(true)) return;
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = s_alt_stack;
  ss.ss_size = sizeof s_alt_stack;
  sigaltstack(&ss, nullptr);
  if (pipe2(s_wake_pipe, O_CLOEXEC) == 0) {
    pthread_t watcher;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The watcher must not take the soft signals itself: block them while it starts.
    sigset_t soft, old;
    sigemptyset(&soft);
    sigaddset(&soft, SIGINT);
    sigaddset(&soft, SIGTERM);
    sigaddset(&soft, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &soft, &old);
    if (pthread_create(&watcher, &attr, soft_exit_watcher, nullptr) != 0) {
      close(s_wake_pipe[0]);
      close(s_wake_pipe[1]);
      s_wake_pipe[0] = s_wake_pipe[1] = -1;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
  }
  const int fatal_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  install(SIGSEGV, psx_signal_handler, fatal_flags);
  install(SIGINT, psx_soft_exit_handler, SA_RESTART);
  install(SIGTERM, psx_soft_exit_handler, SA_RESTART);
  install(SIGUSR1, psx_soft_exit_handler, SA_RESTART);
  install(SIGABRT, psx_signal_handler, fatal_flags);
  psx_fatal_set_services(&kFatalServices);
  std::atexit(psx_atexit_handler);
}

void psx_diagnostics_install() {
  psx_crash_trace_install_handlers();
  bios_phase_report_install();
  freeze_heartbeat_start("psx-runtime");
  parity_trace_configure_from_env();
}
