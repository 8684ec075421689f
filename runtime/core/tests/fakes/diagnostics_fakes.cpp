// The diagnostics rings and reports the devices, the interrupt check and the interpreter call, idle
// for the device tests (which link the core without the whole machine): nothing is recorded.
#include <cstdint>

#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/event_ring.h"
#include "diag/frame_diagnostics.h"
#include "diag/parity_trace.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

// Answers the core's diagnostic calls with constants: the recording functions have empty bodies,
// the queries return 0, and both armed flags start at 0. fakes.cpp defines some of the same
// symbols with recording bodies, among them g_parity_trace_armed and card_data_writes_check, so
// one program must link one of these two files and not both.
int g_parity_trace_armed = 0;
int g_card_data_writes_armed = 0;
void event_ring_record(int, int) {}
void event_ring_record_aux(int, int, uint32_t) {}
void device_trace_note(int, int) {}
void gpu_timeline_note(int, uint32_t, uint32_t) {}
int card_data_writes_check(uint32_t, uint32_t, uint32_t) { return 0; }
// Agrees with g_parity_trace_armed above; a change to one needs the same change to the other, or
// code that asks both ways gets two answers.
int parity_trace_is_armed() { return 0; }
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
// The function pointer is never called, so a caller's read callback has no side effects here.
void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t (*)(uint32_t)) {}
uint32_t crash_trace_dispatch_ring_get(uint64_t) { return 0; }
uint64_t crash_trace_dispatch_seq_get() { return 0; }
void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
int psx_publish_note(int, uint32_t, uint32_t) { return 0; }
int fntrace_is_game_started() { return 0; }
void fntrace_maybe_mark_game_started(CPUState*, uint32_t) {}
int psx_game_text_native_ok() { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }
int psx_text_source_mismatch(const uint8_t*, uint32_t, uint32_t, const uint32_t*, uint32_t, uint32_t, uint32_t,
                             uint32_t*, uint32_t, uint32_t* first_page) {
  // Written before returning 0 so that the caller finds a defined page number; null is accepted.
  // The unnamed output pointer before it is left untouched.
  if (first_page) *first_page = 0;
  return 0;
}
