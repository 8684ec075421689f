// What the machine reports to the debug server's traces of guest execution: RAM and I/O accesses,
// function entries and returns, thread switches and exception escapes. Nothing is reported unless a client asked
// for that trace: the machine tests one word (or its dispatch hook word, for entries) where the event
// already happens, and calls through the recorder the server installs while it runs.
#pragma once

#include <cstdint>

typedef struct CPUState CPUState;

enum : uint32_t {
  kGuestTraceRamWrites = 1u << 0,   // every store into RAM, with the bytes it replaces
  kGuestTraceIoWrites = 1u << 1,    // stores to the I/O registers
  kGuestTraceIoReads = 1u << 2,     // loads from the I/O registers
  kGuestTraceThreads = 1u << 3,     // thread switches, context saves and restores, exception escapes
  // Function returns: each JR RA the interpreter runs (so its fast path steps aside while this is
  // on) and each call the machine ran whole coming back.
  kGuestTraceReturns = 1u << 4,
};

// The traces asked for; 0 while no recorder is installed. Written by the debug server on the emulator
// thread, read by the bus, the I/O decode and the thread code there.
extern uint32_t g_guest_trace_on;

struct GuestTraceRecorder {
  // A store of `width` bytes at RAM offset `offset`: `old_value` what it replaces, `value` the bytes.
  void (*ram_write)(uint32_t offset, uint32_t old_value, uint32_t value, uint32_t width);
  // An I/O register access at physical `address`; `write` 0 for a load.
  void (*io)(uint32_t address, uint32_t value, uint32_t width, int write);
  // A guest function entered at `target`: a call (`call` 1) or a dispatch of the address (0).
  void (*entry)(CPUState* cpu, uint32_t target, int call);
  // A thread event of `kind` (the thread ring's kinds) between threads `from` and `to` at `pc`.
  void (*thread)(CPUState* cpu, int kind, uint32_t from, uint32_t to, uint32_t pc);
  // An escape from or resumption into guest code of `kind` (1..4) at `pc`; `code` the jump code.
  void (*restore)(int kind, uint32_t pc, int code);
  // A function returned to `target`, its results in v0 and v1.
  void (*exit)(CPUState* cpu, uint32_t target);
};

// Installs `recorder` (null: none, and every trace off). The table must outlive its use.
void guest_trace_set_recorder(const GuestTraceRecorder* recorder);
// Sets the asked traces; ignored (left 0) while no recorder is installed.
void guest_trace_set(uint32_t traces);

// The reports, each called only after the caller's test of its trace (or of the dispatch hook).
void guest_trace_ram_write(uint32_t offset, uint32_t old_value, uint32_t value, uint32_t width);
void guest_trace_io(uint32_t address, uint32_t value, uint32_t width, int write);
void guest_trace_entry(CPUState* cpu, uint32_t target, int call);
void guest_trace_thread_report(CPUState* cpu, int kind, uint32_t from, uint32_t to, uint32_t pc);
void guest_trace_restore_report(int kind, uint32_t pc, int code);
void guest_trace_exit_report(CPUState* cpu, uint32_t target);

inline void guest_trace_thread(CPUState* cpu, int kind, uint32_t from, uint32_t to, uint32_t pc) {
  if (g_guest_trace_on & kGuestTraceThreads) [[unlikely]]
    guest_trace_thread_report(cpu, kind, from, to, pc);
}
inline void guest_trace_restore(int kind, uint32_t pc, int code) {
  if (g_guest_trace_on & kGuestTraceThreads) [[unlikely]]
    guest_trace_restore_report(kind, pc, code);
}
inline void guest_trace_exit(CPUState* cpu, uint32_t target) {
  if (g_guest_trace_on & kGuestTraceReturns) [[unlikely]]
    guest_trace_exit_report(cpu, target);
}
