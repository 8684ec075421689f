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

// A context handle that is never the all-zero one, so a restore of a saved context shows.
void mod_runtime_function_entry_context_save(void** out) {
  ++mod_context_fake::saves;
  static int s_token;
  if (out) *out = &s_token;
}

void mod_runtime_function_entry_context_restore(void* saved) {
  mod_context_fake::restores.push_back({saved, g_psx_dispatch_depth, g_psx_call_bail});
}
