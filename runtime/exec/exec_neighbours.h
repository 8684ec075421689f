// Operations of other modules that the scheduler, the dispatcher and the interpreter call.
//
// Each is defined by the module that owns it (interrupt check and exception delivery, traps, the
// CPU timing model, cycle-timed loads, the shadow diff, mods and function overrides, precise runs,
// the instruction cache, guest threads, the high-level BIOS hook, rollback, diagnostics); code-page
// tracking, kernel bless and the shard loader come through their own headers. Until a module lands,
// the pending stubs define the least behaviour; the owner replaces its section there and keeps
// these signatures.
#pragma once

#include <cstdint>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/overlay_loader.h"

// Interrupt check, exception delivery, traps, the CPU timing model and cycle-timed loads.
#include "runtime/core/interrupts.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/traps.h"

// Precise geometry: a GTE word stored by SWC2.
void gte_precision_store_word(uint32_t address, uint32_t data_reg);

// Native shadow diff: the state an escape to the scheduler abandons.
void overlay_loader_shadow_scheduler_escape_fixup();

// Mods: the hook counts and the guest hook table.
#include "runtime/core/guest_hooks.h"
// Guest function overrides.
typedef int (*PsxFuncOverrideHook)(CPUState* cpu, uint32_t physical_target);
extern PsxFuncOverrideHook g_psx_func_override_hook;

// Precise interrupt runs.
extern int32_t g_precise_mode;
extern uint64_t g_slice_irq_taken;
extern int32_t g_interp_boundary_in_progress;
int precise_irq_deliverable(CPUState* cpu);

// Instruction cache and instruction-boundary hooks.
#include "runtime/core/psx_icache.h"

// Guest threads, the high-level BIOS hook, rollback and diagnostics.
#include "runtime/core/psx_threads.h"
void psx_bios_hle_configure(int calls, int boot_skip);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t address);
