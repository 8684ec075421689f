#include "runtime/core/scheduler_machine.h"

#include "runtime/core/bios_hle.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace {

// What the abandoned host stack owned, in this order: the mod context is restored while the depth
// counters still show the frames it came from.
void landing_reset() {
  psx_snapshot_host_call_reset();
  guest_hooks().context_restore(nullptr);  // the all-zero context
  overlay_loader_shadow_scheduler_escape_fixup();
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  g_precise_mode = 0;
  psx_in_device_service = 0;
  g_call_unit_depth = 0;
  g_psx_cyc_batch = 0;  // dropped, not charged
}

void backend_activated() { psx_bios_hle_configure(0, 0); }

constexpr PsxSchedulerMachine kCore = {sizeof(PsxSchedulerMachine), landing_reset, psx_irq_arm_compiled_resume_pc,
                                       psx_check_interrupts_dispatch_entry, psx_restore_context_from_tcb,
                                       backend_activated};

}  // namespace

void scheduler_machine_install() { psx_scheduler_machine_install(&kCore); }
