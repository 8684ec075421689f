// The least behaviour of the modules the scheduler, the dispatcher and the interpreter call before
// those modules exist. Each section goes away when its owner lands. Nothing here records calls.
#include "runtime/core/interrupts.h"
#include "runtime/core/irq_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/exec/exec_neighbours.h"
#include "debug/debug_services.h"

// Precise geometry.
void gte_precision_store_word(uint32_t, uint32_t) {}

// Shadow diff (not built): nothing to fix up after a scheduler escape.
void overlay_loader_shadow_scheduler_escape_fixup() {}

// Mods and guest function overrides: none registered.
int g_psx_mod_instruction_hooks = 0;
int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_immediate_live = 0;
// Weak so that a test can stand in a mod runtime that claims addresses.
__attribute__((weak)) int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
__attribute__((weak)) int psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}
uint32_t psx_mod_immediate_patch(uint32_t, uint32_t word) { return word; }
uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t value) { return value; }
PsxFuncOverrideHook g_psx_func_override_hook = nullptr;

// Precise interrupt runs.
int32_t g_precise_mode = 0;
uint64_t g_slice_irq_taken = 0;
int32_t g_interp_boundary_in_progress = 0;
int precise_irq_deliverable(CPUState*) { return 0; }

// The compiled-in BIOS back-ends: none in the first-run build (generated code supplies the list).
#include "runtime/core/psx_bios_registry.h"
extern "C" const PsxBiosBackend* const psx_bios_builtin_registry[1] = {nullptr};
extern "C" const uint32_t psx_bios_builtin_registry_count = 0;

// Services the interrupt check, exception delivery, traps and threads ask of subsystems not built
// yet: no self-check request is ever queued; idle skip is off; no shadow run,
// lockstep, interpreter checkpoint, mod context or diagnostic record exists.
void psx_selfcheck_poll(CPUState*, uint32_t) {}
int psx_selfcheck_enabled() { return 0; }
int g_idle_skip_enabled = -1;
int psx_idle_skip_is_enabled() { return 0; }
void psx_idle_note_check(CPUState*, uint32_t) {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
void overlay_loader_shadow_escape_fixup(uint64_t) {}
void ls_note_exception_entry() {}
void dirty_ram_checkpoint_enter(uint32_t, int, uint32_t, uint32_t) {}
void dirty_ram_checkpoint_leave() {}
int psx_mod_function_entry_active() { return 0; }
void ds_note_thread_switch() {}
