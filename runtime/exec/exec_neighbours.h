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

// Interrupt check and exception delivery.
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
bool psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t jump_target, bool taken,
                                     uint32_t slot_word);
bool psx_interrupts_checked_at_current_cycle(uint32_t pc);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
bool psx_irq_opcode_eligible(uint32_t pc);
int psx_defer_switch_pending();
void psx_snapshot_host_call_reset();
[[noreturn]] void psx_exception_longjmp();
void psx_rfe_escape_check(CPUState* cpu);
uint32_t psx_rfe_mark_escape();
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_async_rfe_resume_pc;  // latched return-from-exception resume address, 0 = none
extern int32_t g_psx_dispatch_depth;

// Traps.
int psx_syscall(CPUState* cpu, uint32_t code);
[[noreturn]] void psx_break(CPUState* cpu, uint32_t code, uint32_t address);
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t address);
void psx_bail_record(uint32_t site_return, uint32_t site_sp, uint32_t wild_address, uint32_t guest_sp);
extern int32_t g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;

// CPU timing model (multiply/divide and GTE interlocks).
void psx_muldiv_stall(CPUState* cpu);
void psx_muldiv_set(CPUState* cpu, uint32_t latency_cycles);
uint32_t psx_mult_latency_s(uint32_t rs_value);
uint32_t psx_mult_latency_u(uint32_t rs_value);
void psx_gte_read(CPUState* cpu, uint8_t dest_reg);
void psx_gte_stall(CPUState* cpu);

// Cycle-timed loads.
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t target_reg, uint32_t dep_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t target_reg, uint32_t dep_mask);
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t target_reg, uint32_t dep_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address);
int psx_load_delay_enabled();

// Precise geometry: a GTE word stored by SWC2.
void gte_precision_store_word(uint32_t address, uint32_t data_reg);

// Native shadow diff: the state an escape to the scheduler abandons.
void overlay_loader_shadow_scheduler_escape_fixup();

// Mods and guest function overrides.
extern int g_psx_mod_instruction_hooks;
extern int g_psx_mod_function_entry_hooks;
extern int g_psx_mod_immediate_live;
int psx_mod_function_entry(CPUState* cpu, uint32_t address);
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t value);
typedef int (*PsxFuncOverrideHook)(CPUState* cpu, uint32_t physical_target);
extern PsxFuncOverrideHook g_psx_func_override_hook;

// Precise interrupt runs.
extern int32_t g_precise_mode;
extern uint64_t g_slice_irq_taken;
extern int32_t g_interp_boundary_in_progress;
int precise_irq_deliverable(CPUState* cpu);

// Instruction cache and instruction-boundary hooks.
typedef void (*PsxStepBoundaryCallback)(CPUState* cpu, uint32_t pc, uint64_t cycle);
extern PsxStepBoundaryCallback g_psx_cpu_step_boundary_callback;
extern int g_input_instruction_histogram_active;
extern int g_psx_icache_active;
void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc);
void input_instruction_histogram_sample(uint32_t pc);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);

// Guest threads, the high-level BIOS hook, rollback and diagnostics.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
void psx_bios_hle_configure(int calls, int boot_skip);
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* resume_pc);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t address);
void debug_server_wait_if_paused();
