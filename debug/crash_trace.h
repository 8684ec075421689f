// How a run ends: the exit origin, the exit hook and signal handlers, the run report
// (psx_last_run_report.json, replaced at every exit) and the fatal freeze dump.
//
// Signal safety: SIGINT, SIGTERM and SIGUSR1 only note the signal and wake a watcher thread, which
// records the origin and calls exit(0) so the exit hooks run as for an orderly exit. SIGSEGV and
// SIGABRT write the report and the dump on an alternate stack from static buffers with raw
// open/write/rename, then re-raise; a fault inside that handler ends the process at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "diag/exit_origin.h"

// Installs the handlers and the exit hook once (later calls do nothing).
void psx_crash_trace_install_handlers();
// The folder the run report and freeze dumps go to (the program writes them into its data folder);
// unset, the working directory.
void psx_crash_trace_set_report_dir(const char* dir);
// What start-up calls: the handlers, the BIOS phase report, the freeze-dump label and the parity and
// device traces from their environment switches.
void psx_diagnostics_install();

// A running program's own orderly end for SIGINT, SIGTERM and SIGUSR1: the watcher records the
// signal's origin and calls `request` (from its thread), then ends the process itself only if the
// program has not within a few seconds. Null: the watcher ends the process at once.
void psx_crash_trace_set_soft_exit_request(void (*request)());
// True once the exit origin names a signal (an orderly end then keeps it).
bool psx_crash_trace_exit_origin_is_signal();

// Where the process decided to exit (the setter: diag/exit_origin.h).
const char* psx_crash_trace_exit_origin();
// Settings facts the run report prints.
void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored);

// The handlers themselves (installed by psx_crash_trace_install_handlers).
void psx_atexit_handler();
void psx_signal_handler(int signal_number);
void psx_soft_exit_handler(int signal_number);

// ---- Run report ----

// Builds the run report under `reason` and publishes psx_last_run_report.json atomically.
void psx_crash_trace_dump(const char* reason, int flags);
// The same from a fatal-signal handler, even when this thread's own exit hook was interrupted.
void psx_crash_trace_dump_in_signal(const char* reason);
// Builds the report into `out` without writing a file; returns its length (tests).
size_t psx_crash_trace_build(const char* reason, char* out, size_t size);
// Copies guest bytes (RAM or scratchpad) for the reports; returns the count copied.
size_t crash_peek_guest(uint32_t address, uint8_t* destination, size_t length);
// The target of the J or JAL 8 bytes before the (word-aligned) return address, or 0 when none.
uint32_t crash_jal_target(uint32_t return_address);

// ---- Freeze dump ----

enum {
  kWedgeNone = 0,
  kWedgeHardFreeze = 1,
  kWedgeReentryStorm = 2,
  kWedgeSlowFrames = 3,
  kWedgeFatal = 4,
  kWedgeSpinFreeze = 5,
};
const char* freeze_wedge_kind_name(int kind);

struct FreezeDumpPolicy {
  uint32_t dumps_written;
  uint32_t dumps_failed;
  uint32_t suppressed;
  uint32_t event_ticks;
  uint32_t current_kind;
  uint32_t pending_kind;
  uint32_t hard_failures;
  uint32_t general_failures;
  uint32_t hard_latched;
  uint32_t general_latched;
  uint32_t event_active;
  uint32_t healthy_ticks;
  uint32_t hard_rearmed;
  uint32_t general_rearmed;
};
struct FreezeDistinctSet {
  uint32_t values[9];
  uint32_t count;
};
struct FreezeSample {
  uint64_t t;
  uint64_t u;
  uint64_t state_a;
  uint64_t state_b;
};
static_assert(sizeof(FreezeSample) == 32);

void freeze_heartbeat_start(const char* label);
void freeze_heartbeat_set_paused(int paused);
// Writes the fatal freeze dump once per process; the reason is not written into the file.
void freeze_heartbeat_fatal_dump(const char* reason);
int freeze_dump_format_path(char* buffer, size_t size, const char* label, long long epoch_seconds, uint32_t sequence);
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, int kind, int suppress);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int written_ok);
int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value);
int freeze_window_fn_diversity(uint64_t start, uint64_t end, uint64_t lower_bound,
                               int (*fetch)(uint64_t index, uint32_t* function, int* skip));
int freeze_wedge_classify(const FreezeSample* samples, int count, int distinct_functions,
                          int (*check)(uint32_t span, int count, int distinct_minus_nine));

// Used by the fatal-signal handler: the dump writer in signal context (no stdio ring bodies).
void freeze_heartbeat_fatal_dump_in_signal(const char* reason);
