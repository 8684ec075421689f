#include "host/message_box_child.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> s_open{0};
pid_t s_program = 0;

// In a child just forked (only async-signal-safe calls): while a box is up, die with the program,
// and at once if the program has already gone.
void tie_child_to_program() {
  if (s_open.load(std::memory_order_relaxed) == 0) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != s_program) _exit(1);
}

}  // namespace

void host_message_box_begin() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, tie_child_to_program); });
  s_program = getpid();
  s_open.fetch_add(1);
}

void host_message_box_end() { s_open.fetch_sub(1); }
