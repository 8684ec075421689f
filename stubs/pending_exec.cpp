// The least behaviour of the modules the scheduler, the dispatcher and the interpreter call before
// those modules exist. Each section goes away when its owner lands. Nothing here records calls.
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/exec/exec_neighbours.h"
#include "debug/debug_services.h"

// Interrupt check and exception delivery: nothing is ever delivered.
uint32_t g_rfe_escape_pending = 0;
uint32_t g_async_rfe_resume_pc = 0;
int32_t g_psx_dispatch_depth = 0;
void psx_check_interrupts(CPUState*) {}
void psx_check_interrupts_at(CPUState*, uint32_t) {}
void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t) {}
bool psx_check_interrupts_delay_slot(CPUState*, uint32_t, uint32_t, bool, uint32_t) { return false; }
bool psx_interrupts_checked_at_current_cycle(uint32_t) { return false; }
void psx_irq_arm_compiled_resume_pc(uint32_t) {}
bool psx_irq_opcode_eligible(uint32_t) { return true; }
int psx_defer_switch_pending() { return 0; }
void psx_snapshot_host_call_reset() {}
void psx_exception_longjmp() { psx_fatal_halt("exception escape without an exception frame"); }
void psx_rfe_escape_check(CPUState*) { g_rfe_escape_pending = 0; }
uint32_t psx_rfe_mark_escape() {
  g_rfe_escape_pending = 1;
  return static_cast<uint32_t>(psx_get_in_exception());
}

// Traps: no system-call service and no guest break vector yet.
int32_t g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
int psx_syscall(CPUState* cpu, uint32_t) {
  cpu->pc = 0;
  return 0;
}
void psx_break(CPUState*, uint32_t code, uint32_t address) {
  psx_fatal_haltf("BREAK 0x%05X at 0x%08X", code, address);
}
int psx_break_enter_guest_vector(CPUState*, uint32_t) { return 0; }
void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}

// CPU timing model: no stalls.
void psx_muldiv_stall(CPUState*) {}
void psx_muldiv_set(CPUState*, uint32_t) {}
uint32_t psx_mult_latency_s(uint32_t) { return 0; }
uint32_t psx_mult_latency_u(uint32_t) { return 0; }
void psx_gte_read(CPUState*, uint8_t) {}
void psx_gte_stall(CPUState*) {}

// Cycle-timed loads: plain bus loads, no wait states.
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t a, uint32_t, uint32_t) { return cpu->read_byte(a); }
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t a, uint32_t, uint32_t) { return cpu->read_half(a); }
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t a, uint32_t, uint32_t) { return cpu->read_word(a); }
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t a) { return cpu->read_word(a); }
int psx_load_delay_enabled() { return 0; }

// Precise geometry.
void gte_precision_store_word(uint32_t, uint32_t) {}

// Shadow diff (not built): nothing to fix up after a scheduler escape.
void overlay_loader_shadow_scheduler_escape_fixup() {}

// Mods and guest function overrides: none registered.
int g_psx_mod_instruction_hooks = 0;
int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_immediate_live = 0;
int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
int psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}
uint32_t psx_mod_immediate_patch(uint32_t, uint32_t word) { return word; }
uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t value) { return value; }
PsxFuncOverrideHook g_psx_func_override_hook = nullptr;

// Precise interrupt runs.
int32_t g_precise_mode = 0;
uint64_t g_slice_irq_taken = 0;
int32_t g_interp_boundary_in_progress = 0;
int precise_irq_deliverable(CPUState*) { return 0; }

// Instruction cache and boundary hooks: cache model off, no callbacks.
PsxStepBoundaryCallback g_psx_cpu_step_boundary_callback = nullptr;
int g_input_instruction_histogram_active = 0;
int g_psx_icache_active = 0;
void psx_cpu_step_boundary_fn(CPUState*, uint32_t) {}
void input_instruction_histogram_sample(uint32_t) {}
void psx_icache_fetch_miss(CPUState*, uint32_t) {}

// Guest threads: no thread table is read before the thread module exists.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t) { return cpu->pc; }

// High-level BIOS hook, rollback and diagnostics.
void psx_bios_hle_configure(int, int) {}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
void fntrace_maybe_mark_game_started(CPUState*, uint32_t) {}
void debug_server_wait_if_paused() {}

// The compiled-in BIOS back-ends: none in the first-run build (generated code supplies the list).
#include "runtime/core/psx_bios_registry.h"
extern "C" const PsxBiosBackend* const psx_bios_builtin_registry[1] = {nullptr};
extern "C" const uint32_t psx_bios_builtin_registry_count = 0;
