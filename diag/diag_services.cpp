/*
 * Holds the state the diagnostics share, runs the fatal halt and passes on the machine's readings.
 * A halt keeps the first recorded reason, lets the installed services write their reports, then
 * either exits with status 1 or goes on serving debug requests without returning. Readings go
 * through a table pointer that falls back to zero readers, so callers need not check for a
 * machine.
 */
#include "diag/diag_services.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "diag/diag_machine.h"
#include "diag/exit_origin.h"

std::atomic<const char*> g_psx_exit_origin{"unknown"};

uint64_t s_frame_count = 0;
CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
int g_ram_read_watch_active = 0;
uint32_t g_debug_server_running = 0;
std::atomic<uint32_t> g_diag_trace_rings{0};

namespace {

std::atomic<bool> s_fatal_entered{false};
std::atomic<const char*> s_fatal_reason{nullptr};
char s_fatal_reason_text[1024];
std::atomic<const PsxFatalServices*> s_fatal_services{nullptr};

}  // namespace

int psx_fatal_reason_record(const char* reason) {
  const char* none = nullptr;
  // A failed exchange writes the recorded pointer into `none`, hence the local; the earlier reason
  // stays and the caller gets 0.
  return reason && s_fatal_reason.compare_exchange_strong(none, reason) ? 1 : 0;
}

const char* psx_fatal_reason() { return s_fatal_reason.load(); }

void psx_fatal_set_services(const PsxFatalServices* services) { s_fatal_services.store(services); }

const PsxFatalServices* psx_fatal_services() { return s_fatal_services.load(); }

void psx_fatal_halt(const char* reason) {
  const PsxFatalServices* services = s_fatal_services.load();
  // The exchange returns false to a single caller, so a fault raised inside write_reports comes
  // back here as a later halt and does not write the reports again.
  const bool first = !s_fatal_entered.exchange(true);
  if (first) {
    // The static copy outlives the caller's buffer, as the record requires; text past 1023
    // characters is cut. A reason recorded earlier still wins, so the reports are given
    // psx_fatal_reason() and not this text.
    std::snprintf(s_fatal_reason_text, sizeof s_fatal_reason_text, "%s", reason ? reason : "(fatal)");
    psx_fatal_reason_record(s_fatal_reason_text);
    if (services && services->write_reports) services->write_reports(psx_fatal_reason());
  } else if (!services) {
    _exit(1);  // a fault while halting, with nothing to serve
  }
  const char* recorded = psx_fatal_reason() ? psx_fatal_reason() : "(fatal)";
  // A positive port implies that `services` is set, so the code after the exit branch uses it
  // without a null check.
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

namespace {

uint64_t zero_cycle() { return 0; }
uint32_t zero_word() { return 0; }
int zero_flag() { return 0; }
int zero_dispatchable(uint32_t) { return 0; }
const DiagMachineReadings kNoMachine = {zero_cycle, zero_word, zero_word, zero_flag, zero_word, zero_flag,
                                        zero_dispatchable};
// Never null. An installed table needs all its readers set, because the forwarders below call them
// unchecked.
const DiagMachineReadings* s_machine = &kNoMachine;

}  // namespace

void diag_set_machine(const DiagMachineReadings* readings) { s_machine = readings ? readings : &kNoMachine; }

uint64_t diag_cycle() { return s_machine->cycle(); }
uint32_t diag_interrupt_status() { return s_machine->interrupt_status(); }
uint32_t diag_interrupt_mask() { return s_machine->interrupt_mask(); }
int diag_in_exception() { return s_machine->in_exception(); }
uint32_t diag_overlay_in_progress() { return s_machine->overlay_in_progress(); }
int diag_interpreting() { return s_machine->interpreting(); }
int diag_dispatchable(uint32_t pc) { return s_machine->dispatchable(pc); }
