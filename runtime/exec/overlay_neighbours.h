// Operations of other modules that the native shard loader calls. Each is defined by its owner
// (mods, online play, diagnostics, the interrupt check, the dispatcher entry); until the owner lands,
// the pending stubs define the least behaviour with these signatures.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

// Mods: a function-entry hook on the physical address (0 when no hooks are installed).
int psx_mod_function_entry_has_hook(uint32_t guest_address);
// Online play: 1 while frames are re-simulated (every load and rescan is then refused).
int psx_netplay_is_resimulating();
// Game-text queries (slot 42 and the per-word check of the dispatch decision).
int psx_game_text_native_ok();
int psx_game_text_native_ok_full(uint32_t guest_address);
// The side-effect-free predicate that lets native code skip the full interrupt check.
bool psx_interrupt_delivery_needed(CPUState* cpu);
// The call probe: kind 0 before a guest call from native code, 1 after it returned.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_address, int kind);
// Execution phase: 2 native code, 3 dispatching a guest call.
extern int g_exec_phase;
// Raised around interrupt checks made at a resume address inside the running native function.
extern int32_t g_idle_note_suppress;
