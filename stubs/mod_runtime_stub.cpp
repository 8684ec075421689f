// What the guest side calls of the mod plug-ins before they run: no VBlank callbacks, and an empty
// function-entry context.
#include "runtime/core/irq_neighbours.h"
#include "stubs/pending.h"

void mod_runtime_on_vblank() {}

// The function-entry context (depths, active hook, active flag): with no hooks registered it is
// always the all-zero context, whose handle is null, and restoring any context leaves it so. Weak,
// so a recording fake or the mod runtime wins.
__attribute__((weak)) void mod_runtime_function_entry_context_save(void** out) {
  if (out) *out = nullptr;
}
__attribute__((weak)) void mod_runtime_function_entry_context_restore(void*) {}
