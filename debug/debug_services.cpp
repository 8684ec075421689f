#include "debug/debug_services.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "runtime/core/bios_module_neighbours.h"
#include "runtime/core/irq_neighbours.h"
#include "runtime/exec/exec_neighbours.h"

uint64_t s_frame_count = 0;
CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
int g_ram_read_watch_active = 0;
uint32_t g_debug_server_running = 0;

namespace {

std::atomic<bool> s_fatal_entered{false};
std::atomic<const char*> s_fatal_reason{nullptr};
char s_fatal_reason_text[1024];
std::atomic<const PsxFatalServices*> s_fatal_services{nullptr};

}  // namespace

int psx_fatal_reason_record(const char* reason) {
  const char* none = nullptr;
  return reason && s_fatal_reason.compare_exchange_strong(none, reason) ? 1 : 0;
}

const char* psx_fatal_reason() { return s_fatal_reason.load(); }

void psx_fatal_set_services(const PsxFatalServices* services) { s_fatal_services.store(services); }

const PsxFatalServices* psx_fatal_services() { return s_fatal_services.load(); }

void psx_fatal_halt(const char* reason) {
  const PsxFatalServices* services = s_fatal_services.load();
  const bool first = !s_fatal_entered.exchange(true);
  if (first) {
    std::snprintf(s_fatal_reason_text, sizeof s_fatal_reason_text, "%s", reason ? reason : "(fatal)");
    psx_fatal_reason_record(s_fatal_reason_text);
    if (services && services->write_reports) services->write_reports(psx_fatal_reason());
  } else if (!services) {
    _exit(1);  // a fault while halting, with nothing to serve
  }
  const char* recorded = psx_fatal_reason() ? psx_fatal_reason() : "(fatal)";
  const int port = services && services->listening_port ? services->listening_port() : 0;
  if (port <= 0) {
    if (!first) _exit(1);  // already on the way out: exit must not run twice
    std::fprintf(stderr, "FATAL: %s\n", recorded);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(1);
  }
  // A halt inside a debug command would leave the server answering only ping: end that command.
  if (services->end_command) services->end_command(recorded);
  static std::atomic<bool> s_announced{false};
  if (!s_announced.exchange(true)) {
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 recorded, port);
    std::fflush(stderr);
  }
  for (;;) {
    if (services->serve) services->serve();
    usleep(1000);
  }
}

void psx_fatal_haltf(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  psx_fatal_halt(text);
}


// Hooks whose rings are not kept in this build: they return at once.
void debug_server_wait_if_paused() {}
void debug_server_log_probe(uint32_t, uint32_t) {}
void debug_server_trace_dispatch(CPUState*, uint32_t) {}
void debug_server_log_restore_event(int, uint32_t, int) {}
void debug_server_log_thread_event(CPUState*, int, uint32_t, uint32_t, uint32_t) {}
// The serial-port write trace is not kept.
void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_write_check() {}
void debug_server_log_call_entry_cpu() {}
void debug_server_cyc_observe() {}

// Programs that never start the debug server do not link it (tv_debug_server): for them the service
// point and the read watch have nothing to serve. Starting the server links the real ones.
__attribute__((weak)) void debug_server_poll() {}
__attribute__((weak)) void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
