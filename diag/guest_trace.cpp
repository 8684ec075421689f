/*
 * Hands guest execution events to the callbacks of the one installed recorder table and owns the
 * trace word that callers test first; a report with no recorder, or with that callback left null,
 * does nothing.
 */
#include "diag/guest_trace.h"

uint32_t g_guest_trace_on = 0;

namespace {
const GuestTraceRecorder* s_recorder = nullptr;
}  // namespace

void guest_trace_set_recorder(const GuestTraceRecorder* recorder) {
  s_recorder = recorder;
  // Cleared even when a new recorder is installed, so traces asked of the previous one do not
  // carry over; guest_trace_set has to be called after this.
  g_guest_trace_on = 0;
}

void guest_trace_set(uint32_t traces) { g_guest_trace_on = s_recorder ? traces : 0; }

void guest_trace_ram_write(uint32_t offset, uint32_t old_value, uint32_t value, uint32_t width) {
  if (s_recorder && s_recorder->ram_write) s_recorder->ram_write(offset, old_value, value, width);
}

void guest_trace_io(uint32_t address, uint32_t value, uint32_t width, int write) {
  if (s_recorder && s_recorder->io) s_recorder->io(address, value, width, write);
}

void guest_trace_entry(CPUState* cpu, uint32_t target, int call) {
  if (s_recorder && s_recorder->entry) s_recorder->entry(cpu, target, call);
}

void guest_trace_thread_report(CPUState* cpu, int kind, uint32_t from, uint32_t to, uint32_t pc) {
  if (s_recorder && s_recorder->thread) s_recorder->thread(cpu, kind, from, to, pc);
}

void guest_trace_restore_report(int kind, uint32_t pc, int code) {
  if (s_recorder && s_recorder->restore) s_recorder->restore(kind, pc, code);
}

void guest_trace_exit_report(CPUState* cpu, uint32_t target) {
  if (s_recorder && s_recorder->exit) s_recorder->exit(cpu, target);
}
