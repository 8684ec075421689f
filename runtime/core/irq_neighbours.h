// Services the interrupt check, exception delivery, traps and guest threads ask of subsystems not
// built yet (idle skip, the native shadow diff, lockstep, the interpreter checkpoint, mods,
// diagnostics, call memoisation). Their owners define them; until then the pending stubs give the
// least behaviour with these signatures. Save states, netplay, the self-check and rewind are reached
// through the machine port (runtime/core/machine_port.h).
#pragma once

#include <cstdint>

#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"

// Idle skip: -1 until resolved.
extern int g_idle_skip_enabled;
int psx_idle_skip_is_enabled();
void psx_idle_note_check(CPUState* cpu, uint32_t pc);

// Native shadow diff, lockstep, the interpreter checkpoint.
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void ls_note_exception_entry();
void dirty_ram_checkpoint_enter(uint32_t pc, int in_slot, uint32_t jump_target, uint32_t taken);
void dirty_ram_checkpoint_leave();

// Mods: the function-entry context a handler must not clobber.
#include "runtime/core/guest_hooks.h"

// Diagnostics.
void psx_unknown_dispatch_record(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint64_t seq);
int parity_trace_is_armed();
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read_word)(uint32_t address));

// Guest-call memoisation.
void ds_note_thread_switch();
