// The common exit of a boundary's interrupt check, in line for the interpreter's transfers: most
// transfers find the cycle already checked, or nothing pending and no host poll due, and only count.
#pragma once

#include <cstdint>

#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

// Owned by the interrupt check (interrupts_check.cpp).
extern uint32_t g_irq_last_check_pc;      // the last evaluated check's pc and cycle
extern uint64_t g_irq_last_check_cycle;
extern uint32_t g_irq_defer_switch_pending;
extern uint32_t g_irq_fast_maintenance;  // fast exits taken; every 0x4000th polls the host
extern uint64_t g_irq_path_entry, g_irq_path_fast_none;
extern uint64_t g_irq_path_quiet;  // quiet exits: counted in both of the above when they are read

// The last evaluated check ran at this cycle (psx_get_cycle_count(), in line) with this pc.
inline bool psx_irq_checked_now(uint32_t pc) {
  return g_irq_last_check_cycle == psx_cycle_count + g_psx_cyc_batch && ((g_irq_last_check_pc ^ pc) & 0x1FFFFFFFu) == 0;
}

// What psx_check_interrupts_boundary_quiet found.
enum PsxIrqQuiet : int {
  kPsxIrqQuietNo = 0,       // nothing done; the full check must run
  kPsxIrqQuietDone = 1,     // the cycle was already checked, or time is frozen: nothing to do
  kPsxIrqQuietCounted = 2,  // nothing pending: the batch committed in line (or left open, see below) and
                            // the exit counted; no deferred switch is pending and nothing else changed
};

// Whether psx_check_interrupts_boundary_quiet would take its counted exit at a cycle after the last
// full check, as far as its tests of what only a call out changes go (the caller asks the batch and
// the host-poll count itself). Changes nothing.
[[gnu::always_inline]] inline bool psx_check_interrupts_boundary_would_count(const CPUState* cpu) {
  return (g_psx_guest_time_frozen | in_exception | g_psx_savestate_pending | g_irq_defer_switch_pending |
          (i_stat & i_mask) | static_cast<uint32_t>(g_idle_skip_enabled != 0) |
          (cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & 0x300u)) == 0;
}

// What psx_check_interrupts_boundary(cpu, pc, site) would do, done in line where that is only counting.
// keep_batch: a caller that commits the batch itself before anything reads the counter alone (a run
// that goes on charging) has the open batch left open where its commit would service nothing.
__attribute__((always_inline)) inline PsxIrqQuiet psx_check_interrupts_boundary_quiet(const CPUState* cpu, uint32_t pc,
                                                                                       bool keep_batch = false) {
  if (psx_irq_checked_now(pc)) return kPsxIrqQuietDone;
  if (g_psx_guest_time_frozen) return kPsxIrqQuietDone;
  // Inside a handler that keeps interrupts disabled the full check commits the batch and counts its
  // entry, whatever is pending: the same here (the batch committed as the full check commits it, also
  // for a caller that would keep it open), and nothing was called out.
  if (in_exception != 0 && (cpu->cop0[PSX_COP0_SR] & 1u) == 0 && g_idle_skip_enabled >= 0 && g_ls_suppress_record == 0) {
    if (g_psx_cyc_batch != 0 && !psx_cyc_commit_in_line()) return kPsxIrqQuietNo;
    ++g_irq_path_entry;
    return kPsxIrqQuietDone;
  }
  if ((in_exception | g_psx_savestate_pending | g_irq_defer_switch_pending | (i_stat & i_mask)) != 0 ||
      g_idle_skip_enabled != 0 || (cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) != 0 ||
      (g_irq_fast_maintenance + 1) % 0x4000u == 0)
    return kPsxIrqQuietNo;
  if (keep_batch ? !psx_cyc_batch_may_stay_open() : g_psx_cyc_batch != 0 && !psx_cyc_commit_in_line())
    return kPsxIrqQuietNo;
  ++g_irq_path_quiet;
  ++g_irq_fast_maintenance;
  return kPsxIrqQuietCounted;
}
