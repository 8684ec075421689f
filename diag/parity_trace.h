// Parity trace (guest dispatches and kernel thread events with one watched thread and up to six
// watched RAM words and their last writers) and the device trace (every interrupt raised).
#pragma once

#include <cstdint>

struct ParityEntry {
  uint64_t seq;
  uint32_t frame, kind;
  uint64_t cycle;
  uint32_t cur_tcb, pc, ra, sp, epc, state, target;
  uint32_t w[6], wwpc[6];
  uint64_t wwcy[6];
  uint32_t wwf[6], wwt[6];
};
struct DeviceTraceEntry {
  uint64_t seq, cycle;
  uint32_t frame, source, detail;
};

constexpr uint32_t kParityRing = 131072;
constexpr uint32_t kDeviceTraceRing = 1048576;

extern int g_parity_trace_armed;  // read by the RAM write paths before calling the note

void parity_trace_config(uint32_t thread_block, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count);
void parity_trace_arm(int flag);
int parity_trace_is_armed();
int parity_trace_is_frozen();
uint64_t parity_trace_total();
void parity_trace_reset();
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read_word)(uint32_t address));
void parity_trace_note_write(uint32_t address, uint32_t length, uint32_t pc);
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);
int parity_trace_get(ParityEntry* out, int n);
int parity_trace_reads_get(ParityEntry* out, int n);
uint64_t parity_trace_reads_total();
const char* parity_kind_str(uint32_t kind);
// Start-up: with PSX_PARITY_TRACE on, PSX_PARITY_TCB, PSX_PARITY_TRIGGER and PSX_PARITY_WATCH (each
// with its default when unset or empty) configure the parity trace and it is armed; PSX_PARITY_TRACE
// or PSX_DEVTRACE arms the device trace. Answers what was armed, for the start-up lines.
struct ParityTraceStart {
  int parity_armed;
  uint32_t thread_block, trigger;
  int watch_count;
  int device_armed;
};
ParityTraceStart parity_trace_configure_from_env();

void device_trace_arm(int flag);
int device_trace_is_armed();
uint64_t device_trace_total();
void device_trace_reset();
void device_trace_note(int source, int detail);
int device_trace_get(DeviceTraceEntry* out, int n);
const char* device_source_str(uint32_t source);
