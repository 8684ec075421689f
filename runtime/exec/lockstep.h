// Lockstep compare of native code against the interpreter: while native code (or, for the shadow
// diff, the interpreter) runs, every guest load and store the bus performs is recorded in a trace;
// afterwards the same stretch is replayed with loads answered from the trace and stores compared
// with it. Three clients share the trace: the shadow diff (record/replay calls), the block compare
// (leader to leader) and the function compare (a whole call, final registers too). Emulator thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/psx_abi.h"

constexpr uint32_t kLsTraceCap = 65536;
constexpr uint32_t kLsTraceKept = 48;

struct LsTraceEntry {
  uint8_t kind;  // 0 load, 1 store
  uint8_t size;  // bytes
  uint32_t address;
  uint32_t value;
};

// The first replay mismatch: kind 1 load, 2 store at the wrong place, 3 store with another value.
struct LsMismatch {
  int kind;
  uint32_t pc, address, expected, actual;
};

// Bus hooks (the bus calls them only while g_ls_mode is not 0).
uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_suppress_begin();
void ls_suppress_end();

// Shadow-owner calls of the shadow diff.
int ls_shadow_record_begin();
int ls_shadow_record_end(uint32_t* entries, int* saw_exception);
void ls_shadow_record_unreplayable();
int ls_shadow_replay_begin();
int ls_shadow_replay_end(uint32_t* position, int* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort();
void ls_note_exception_entry();

// Debug-server controls.
void ls_set_window(uint32_t first_frame, uint32_t last_frame);
void ls_set_record_only(int flag);
void ls_func_set_window(uint32_t first_frame, uint32_t last_frame);
void ls_func_set_record_only(int flag);
int ls_get_diverge_json(char* buffer, size_t size);
int ls_get_func_json(char* buffer, size_t size);

// Hooks for generated code.
void ls_at_leader(uint32_t block, CPUState* cpu);
void ls_func_enter(uint32_t entry, int enable);
void ls_func_exit(uint32_t entry, CPUState* cpu, int success);

// Tests only: everything back to its start-up state.
void ls_reset_for_tests();
