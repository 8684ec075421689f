#include "runtime/core/tests/fakes/mod_context_fake.h"

#include "runtime/core/irq_neighbours.h"
#include "runtime/exec/exec_neighbours.h"

namespace mod_context_fake {
std::vector<Restore> restores;
int saves = 0;

void reset() {
  restores.clear();
  saves = 0;
}
}  // namespace mod_context_fake

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
  ++mod_context_fake::saves;
  if (out) *out = ModFunctionEntryContext{};
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* saved) {
  mod_context_fake::restores.push_back({saved, g_psx_dispatch_depth, g_psx_call_bail});
}
