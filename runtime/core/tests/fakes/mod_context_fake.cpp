/*
 * Replaces two entries of the idle hook table with functions that count saves and append one
 * record per restore, sampling the dispatch depth and bail globals at that moment. A test calls
 * reset() first, since that is what installs the table.
 */
#include "runtime/core/tests/fakes/mod_context_fake.h"

#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace mod_context_fake {
std::vector<Restore> restores;
int saves = 0;

namespace {

void save(ModFunctionEntryContext* out) {
  // Counted even when out is null; a non-null out receives an empty context.
  ++saves;
  if (out) *out = ModFunctionEntryContext{};
}

// The saved pointer is kept only as an address and never read through.
void restore(const ModFunctionEntryContext* saved) { restores.push_back({saved, g_psx_dispatch_depth, g_psx_call_bail}); }

const GuestHooks kHooks = [] {
  // Starting from the idle table keeps the other hooks filled in.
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
