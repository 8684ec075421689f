#include "runtime/core/tests/fakes/mod_context_fake.h"

#include "runtime/core/guest_hooks.h"
#include "runtime/core/irq_neighbours.h"
#include "runtime/exec/exec_neighbours.h"

namespace mod_context_fake {
std::vector<Restore> restores;
int saves = 0;

namespace {

void save(ModFunctionEntryContext* out) {
  ++saves;
  if (out) *out = ModFunctionEntryContext{};
}

void restore(const ModFunctionEntryContext* saved) { restores.push_back({saved, g_psx_dispatch_depth, g_psx_call_bail}); }

const GuestHooks kHooks = [] {
  GuestHooks t = guest_hooks_idle();
  t.context_save = save;
  t.context_restore = restore;
  return t;
}();

}  // namespace

void reset() {
  restores.clear();
  saves = 0;
  guest_hooks_install(&kHooks);
}
}  // namespace mod_context_fake
