// The least behaviour of the modules the scheduler, the dispatcher and the interpreter call before
// those modules exist. Each section goes away when its owner lands. Nothing here records calls.
#include "runtime/core/interrupts.h"
#include "runtime/core/irq_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/exec/exec_neighbours.h"
#include "debug/debug_services.h"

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

// The compiled-in BIOS back-ends: none in the first-run build (generated code supplies the list).
#include "runtime/core/psx_bios_registry.h"
extern "C" const PsxBiosBackend* const psx_bios_builtin_registry[1] = {nullptr};
extern "C" const uint32_t psx_bios_builtin_registry_count = 0;

// Services the interrupt check, exception delivery, traps and threads ask of subsystems not built
// yet: no mod context or diagnostic record exists.
int psx_mod_function_entry_active() { return 0; }
