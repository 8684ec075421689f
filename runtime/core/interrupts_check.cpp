// The interrupt check and exception delivery: a delivered interrupt runs the guest handler as a
// nested dispatch inside the check, under a jump point that escapes land on.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/event_ring.h"
#include "diag/guest_trace.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/interrupts_boundary.h"
#include "runtime/core/interrupts_check.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/traps.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

// Holds the EPC handed to the handler, either a real address or the sentinel. The exit part of
// deliver compares the pc the handler left with against it, ignoring segment bits, to tell a
// return to the interrupted code from a jump elsewhere.
uint32_t g_exception_real_epc = 0;
// 0 while no escape is noted, 1 once psx_rfe_mark_escape has run inside a handler, 3 while the
// handler returns to the sentinel because no resume address was valid. The exit part of deliver
// chooses by this value whether registers are put back.
uint32_t g_exc_escape_reason = 0;
uint32_t g_rfe_escape_pending = 0;
uint32_t g_psx_irq_delivering = 0;
uint32_t g_async_rfe_resume_pc = 0;
int32_t g_psx_dispatch_depth = 0;
uint64_t g_irq_deliver_count = 0;
uint64_t g_vblank_deliver_count = 0;
uint64_t g_cdrom_deliver_count = 0;
uint64_t g_exc_setjmp_epoch = 0;
int32_t g_pending_exception_longjmp = 0;
// The fiber whose stack holds the innermost dispatch_in_frame. A longjmp is only valid on that
// stack, so an escape raised on another fiber must switch here first.
PsxFiber* g_exception_owner_fiber = nullptr;
uint64_t g_psx_bail_anomaly = 0;
IrqCtxEntry g_irqctx_ring[kIrqCtxRingSize];
uint64_t g_irqctx_seq = 0;
uint64_t g_exc_exits_total = 0, g_exc_cycles_total = 0;
uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
uint32_t g_irq_last_check_pc = 0;
// The all-ones cycle stands for "no check yet": the running cycle count does not reach it, so
// psx_irq_checked_now cannot mistake the first check for one already done.
uint64_t g_irq_last_check_cycle = ~0ull;
uint32_t g_irq_defer_switch_pending = 0;
uint32_t g_irq_fast_maintenance = 0;
uint64_t g_irq_path_entry = 0, g_irq_path_fast_none = 0, g_irq_path_quiet = 0;

namespace {

constexpr uint32_t kSrIec = 1u, kSrIm2 = 0x400u, kSrBev = 0x00400000u;
constexpr uint32_t kGameWordAddress = 0x80079D44u;

// The delay slot an interrupt is about to be taken in. All three words zero means no slot;
// cause_bits is already placed for the Cause register, with bit 31 for the delay slot, bit 30 for
// a taken branch and bits 29-28 for the coprocessor number.
struct SourceIrqSlot {
  uint32_t slot_pc, jump_target, cause_bits;
};

int32_t exception_nest_depth = 0;
// An absolute cycle before which no new delivery starts, or 0 for no cooldown. It is set when a
// handler returns and cleared by the first evaluation that finds it expired.
uint64_t post_exception_cooldown_until = 0;
uint32_t s_compiled_interrupt_resume_pc = 0;
SourceIrqSlot source_irq_slot = {};
uint32_t s_defer_switch_from = 0, s_defer_switch_target = 0;
uint32_t s_changethread_in_handler_switch = 0;
int32_t s_snapshot_host_call_depth = 0;
int32_t dispatch_count = 0;
uint32_t s_resume_timing_from_state = 0;
PsxIrqResumeTiming s_resume_timing = {};

uint64_t total_checks = 0, exception_entries_total = 0, exception_reentry_blocks = 0;
uint64_t s_irq_path_fast_sr = 0, s_irq_path_eval = 0;
uint64_t s_need_defer = 0, s_need_irq = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0, s_skip_nested = 0;
uint32_t s_last_refusal = 0;
uint32_t s_last_eval_istat = 0;

// There is one buffer for all nesting levels. Each delivery copies the enclosing contents to its
// own stack and puts them back afterwards, so an escape always lands in the innermost frame.
jmp_buf exception_jmpbuf;

int s_clear_resume_latch = -1;
int s_same_thread_restore = -2;
int s_defer_switch_env = -1;

// The interpreter's address wins over the one armed by compiled code. A result of 0 means that no
// address is known to resume at, which deliver handles with the sentinel.
inline uint32_t resume_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }
// Dropping the top three bits makes the cached, uncached and physical views of a location equal:
// 0x80010000, 0xA0010000 and 0x00010000 all match.
inline bool same29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// Only a change of reason reaches the event ring, as 1 to 4 for 0x201 to 0x204. A line refused for
// the same reason at check after check therefore leaves one event and does not flood the ring.
void set_refusal(uint32_t reason) {
  if (reason != s_last_refusal && reason >= 0x201 && reason <= 0x204)
    event_ring_record(2, static_cast<int>(reason - 0x200));
  s_last_refusal = reason;
}

__attribute__((noinline)) void host_polls(CPUState* cpu, uint32_t pc) {
  psx_safe_points_run(cpu, pc);
  machine_debug().poll();
}

inline void fast_maintenance(CPUState* cpu) {
  if (++g_irq_fast_maintenance % 0x4000u == 0 || g_psx_savestate_pending) [[unlikely]]
    host_polls(cpu, s_compiled_interrupt_resume_pc);
}

// A negative value means the setting has not been read. The in-line exit for "nothing pending"
// demands exactly 0, so until this has run, such a check takes the slow path.
void resolve_idle_skip() {
  if (g_idle_skip_enabled < 0) g_idle_skip_enabled = psx_idle_skip_is_enabled();
}

// The pc and the cycle must be set together, since psx_irq_checked_now skips a check only when
// both match.
void latch_check(uint32_t pc) {
  g_irq_last_check_pc = pc;
  g_irq_last_check_cycle = psx_get_cycle_count();
}

// Read once and then cached. An unset or empty variable gives 1, a value of 0 turns the clearing
// off, and any other number counts as 1.
int clear_resume_latch() {
  if (s_clear_resume_latch < 0) {
    const char* v = psx_env_get("PSX_EXC_CLEAR_RESUME_LATCH");
    s_clear_resume_latch = (v && v[0]) ? static_cast<int>(psx_env_int("PSX_EXC_CLEAR_RESUME_LATCH", 1, -0x7FFFFFFF, 0x7FFFFFFF)) != 0 : 1;
  }
  return s_clear_resume_latch;
}

// A setting of 0 to 3 forces that policy. The default of -1 is cached, but the choice behind it is
// made afresh on each call, because netplay or a self-check may start or stop during the run:
// those use the stricter policy 3, other sessions policy 1.
int restore_policy() {
  if (s_same_thread_restore == -2)
    s_same_thread_restore = static_cast<int>(psx_env_int("PSX_SAME_THREAD_RESTORE", -1, -1, 3));
  if (s_same_thread_restore >= 0) return s_same_thread_restore;
  return (machine_session().netplay_active() || machine_session().selfcheck_enabled()) ? 3 : 1;
}

bool defer_switch_on() {
  if (s_defer_switch_env < 0) {
    const char* v = psx_env_get("PSX_DEFER_SWITCH");
    s_defer_switch_env = (v && v[0] == '0') ? 0 : 1;
  }
  return s_defer_switch_env != 0;
}

// The word at 0x108 points to a header whose first word is the current thread's block. A zero
// header gives 0, which later comparisons treat as "thread unknown", not as a match.
uint32_t current_thread(CPUState* cpu) {
  const uint32_t header = cpu->read_word(0x108);
  return header ? cpu->read_word(header) : 0;
}

// Leaves the innermost frame with a code, on the fiber that opened it.
[[noreturn]] void deferred_exception_longjmp(int code) {
  overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  PsxFiber* const here = psx_fiber_current();
  // Jumping into a frame on another fiber's stack would be undefined. The code is parked instead
  // and the owner fiber resumed; there psx_exception_take_pending_longjmp performs the jump.
  // Control must not come back here, hence the halt after the switch.
  if (g_exception_owner_fiber && here && here != g_exception_owner_fiber) {
    g_pending_exception_longjmp = code;
    psx_fiber_switch(g_exception_owner_fiber);
    psx_fatal_halt("exception escape: owner fiber resumed this fiber again");
  }
  longjmp(exception_jmpbuf, code);
}

// The handler runs here; an escape lands back in this frame with its code.
__attribute__((noinline)) int dispatch_in_frame(CPUState* cpu, uint32_t vector) {
  // setjmp sits in a function of its own because locals changed after it are indeterminate once a
  // longjmp lands. The loop state and saved registers in deliver belong to the caller's frame and
  // keep their values. The buffer is valid only until this function returns.
  const int code = setjmp(exception_jmpbuf);
  if (code != 0) return code;
  cpu->pc = vector;
  psx_dispatch(cpu, vector);
  return 0;
}

// Whether a deferred switch step ended the check (the shadow run asked to bail).
bool deferred_switch_step(CPUState* cpu) {
  // Carries out a thread switch that deliver put off. It waits until a check has a usable pc, then
  // saves the old thread there and escapes to the target.
  if (!g_irq_defer_switch_pending || !psx_hle_scheduler_enabled()) return false;
  const uint32_t from = s_defer_switch_from, target = s_defer_switch_target, pc = g_irq_last_check_pc;
  if (from != 0 && target != 0 && psx_sched_current_tcb(cpu) == from) {
    // An unusable pc, or a check made from a pump site, leaves the request pending so that a later
    // check can try again. If the current thread is no longer the one that asked, the request is
    // dropped at the end instead.
    if (pc == 0 || (pc & 3) || g_cosim_dirty_pump_site != 0 || !psx_is_dispatchable(pc)) return false;
    if (overlay_loader_shadow_native_thread_switch_bail()) return true;
    // The request is cleared before the escape, which leaves this function, so the next check does
    // not apply the same switch a second time.
    g_irq_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
    psx_sched_save_context(cpu, from, pc);
    psx_sched_set_current_tcb(cpu, target);
    guest_trace_thread(cpu, 32, from, target, pc);
    g_dirty_interp_active = 0;
    s_compiled_interrupt_resume_pc = 0;
    psx_scheduler_escape(kSchedThreadSwitched, target, 0);
  }
  g_irq_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
  guest_trace_thread(cpu, 33, from, target, pc);
  return false;
}

void deliver(CPUState* cpu);

}  // namespace

// ---------------------------------------------------------------------------------------------
// The check.

// Everything past the two fast exits; the entry below keeps those to a few loads and branches.
__attribute__((noinline)) static void check_interrupts_slow(CPUState* cpu) {
  uint32_t* const c0 = cpu->cop0;

  // The labels order the work: step9 filters checks inside a handler, step10 services scheduled
  // events and a deferred switch, step11 goes straight on for a line already pending, and step12
  // decides on delivery. Steps 10 and 11 both latch the pc and cycle before anything else.
  if (in_exception) {
    ++g_irq_path_entry;
    resolve_idle_skip();
    goto step9;
  }
  if (g_psx_savestate_pending) machine_session().serve_request(cpu, resume_pc());
  ++g_irq_path_entry;
  // Serving the request can change the machine state, so the flag is tested again before the paths
  // meant for code outside a handler.
  if (in_exception) {
    resolve_idle_skip();
    goto step9;
  }
  // Fast SR exit: a pending line the CPU cannot take now.
  if (!g_irq_defer_switch_pending && (i_stat & i_mask) != 0 && (c0[PSX_COP0_SR] & (kSrIec | kSrIm2)) != (kSrIec | kSrIm2)) {
    ++s_irq_path_fast_sr;
    fast_maintenance(cpu);
    goto done;
  }
  resolve_idle_skip();
  // Neither a hardware line nor an unmasked software interrupt nor a deferred switch is waiting.
  // With idle skipping on, the note below may advance the machine far enough to raise a line, so
  // i_stat is read again and such a line is evaluated in this same check.
  if ((i_stat & i_mask) == 0 && (c0[PSX_COP0_SR] & c0[PSX_COP0_CAUSE] & 0x300u) == 0 && !g_irq_defer_switch_pending) {
    if (g_idle_skip_enabled > 0) {
      latch_check(resume_pc());
      psx_idle_note_check(cpu, g_irq_last_check_pc);
      if (i_stat & i_mask) {
        if (in_exception) goto step9;
        if (g_irq_defer_switch_pending) goto step10;
        goto step11;
      }
    }
    ++g_irq_path_fast_none;
    fast_maintenance(cpu);
    goto done;
  }
  // A deferred switch needs step10, where it is carried out, and a lone software interrupt goes
  // there as well. A pending hardware line skips the event service.
  if (g_irq_defer_switch_pending || (i_stat & i_mask) == 0) goto step10;
  goto step11;

step9:
  // With interrupts still disabled inside the handler nothing can be delivered, so neither events
  // are serviced nor the check latched.
  if (!(c0[PSX_COP0_SR] & kSrIec)) goto done;

step10: {
  latch_check(resume_pc());
  ++g_ls_suppress_record;
  if (++total_checks % 0x4000u == 0) machine_debug().poll();
  interrupts_service_scheduled_events();
  // The idle note is made only if servicing the events raised no line; otherwise there is
  // something to deliver.
  if ((i_stat & i_mask) == 0) psx_idle_note_check(cpu, g_irq_last_check_pc);
  if (!in_exception) {
    psx_safe_points_run(cpu, g_irq_last_check_pc);
    if (deferred_switch_step(cpu)) goto done;
    if (!in_exception) ++dispatch_count;
  }
  if (i_stat != s_last_eval_istat) {
    event_ring_record_aux(4, 0, i_stat);
    s_last_eval_istat = i_stat;
  }
  goto step12;
}

step11:
  latch_check(resume_pc());
  ++g_ls_suppress_record;
  if (++total_checks % 0x4000u == 0 || g_psx_savestate_pending) host_polls(cpu, g_irq_last_check_pc);

step12: {
  ++s_irq_path_eval;
  // Bits 8 and 9 are the software interrupts, which count only where both SR and Cause have them
  // set. Hardware lines are gathered separately from i_stat and i_mask, as they need the IM2 bit
  // as well.
  const uint32_t sr = c0[PSX_COP0_SR];
  const uint32_t sw = sr & c0[PSX_COP0_CAUSE] & 0x300u;
  const uint32_t p = i_stat & i_mask;
  if (sw == 0 && p == 0) {
    set_refusal(0);
    goto done;
  }
  if (in_exception) {
    // A handler that re-enabled interrupts may be interrupted once more.
    uint64_t* gate = exception_nest_depth >= 2  ? &g_nestgate_depth
                     : g_rfe_escape_pending     ? &g_nestgate_rfepend
                     : g_exc_escape_reason != 0 ? &g_nestgate_escreason
                     : !(sr & kSrIec)           ? &g_nestgate_iec
                                                : nullptr;
    // The first condition that holds names the counter, so one blocked attempt is counted once by
    // cause and once in total. The line stays pending and is looked at again by a later check.
    if (gate) {
      ++*gate;
      ++exception_reentry_blocks;
      set_refusal(0x201);
      goto done;
    }
  }
  if (post_exception_cooldown_until != 0) {
    if (psx_get_cycle_count() < post_exception_cooldown_until) {
      set_refusal(0x202);
      goto done;
    }
    post_exception_cooldown_until = 0;
  }
  if (!in_exception && !(sr & kSrIec)) {
    set_refusal(0x203);
    goto done;
  }
  // Software bits were already masked with SR above, so only a hardware line still has to pass
  // IM2. With SR 0x001 and a line pending, the check is refused here as 0x204; with SR 0x401 it
  // goes on.
  if (sw == 0 && !(p != 0 && (sr & kSrIm2))) {
    set_refusal(0x204);
    goto done;
  }
  // The path returns without passing "done" because deliver lowers the suppress count itself,
  // before any thread switch that would not come back here.
  deliver(cpu);
  return;
}

done:
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

namespace {

// The batch is committed first: a device served by the commit may raise a line.
__attribute__((always_inline)) inline void commit_batch() {
  if (g_psx_cyc_batch && !psx_cyc_commit_in_line()) psx_timing_commit_batch();
}

// The check after the commit: the two fast exits in line, everything else out of line.
__attribute__((always_inline)) inline void check_committed(CPUState* cpu) {
  // One combined test covers the three rare states. A line that SR blocks, for example with SR
  // 0x400, only counts here, while SR 0x401 lets it fall through to the slow check. With nothing
  // pending, idle skipping must be known to be off, since otherwise the slow check has to note the
  // idle loop.
  if ((in_exception | g_psx_savestate_pending | g_irq_defer_switch_pending) == 0) {
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if (i_stat & i_mask) {
      if ((sr & (kSrIec | kSrIm2)) != (kSrIec | kSrIm2)) {
        ++g_irq_path_entry;
        ++s_irq_path_fast_sr;
        fast_maintenance(cpu);
        return;
      }
    } else if (g_idle_skip_enabled == 0 && (sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) == 0) {
      ++g_irq_path_entry;
      ++g_irq_path_fast_none;
      fast_maintenance(cpu);
      return;
    }
  }
  check_interrupts_slow(cpu);
}

}  // namespace

// Frozen guest time returns before the commit, so the open batch is left as it is.
void psx_check_interrupts(CPUState* cpu) {
  if (g_psx_guest_time_frozen) return;
  commit_batch();
  check_committed(cpu);
}

// The pc and site are in force only during the check and are put back afterwards, because a
// handler run inside the check can come through here again with its own values. Returns at once if
// this pc was already checked at this cycle.
void psx_check_interrupts_boundary(CPUState* cpu, uint32_t pc, int site) {
  if (psx_irq_checked_now(pc) || g_psx_guest_time_frozen) return;
  const uint32_t saved_resume = g_dirty_safe_resume_pc;
  const int saved_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = pc;
  g_cosim_dirty_pump_site = site;
  commit_batch();
  check_committed(cpu);
  g_dirty_safe_resume_pc = saved_resume;
  g_cosim_dirty_pump_site = saved_site;
}

// The counterpart for compiled code: it sets the second-choice resume address, which counts only
// while g_dirty_safe_resume_pc is 0.
void psx_check_interrupts_at(CPUState* cpu, uint32_t pc) {
  const uint32_t saved = s_compiled_interrupt_resume_pc;
  s_compiled_interrupt_resume_pc = pc;
  psx_check_interrupts(cpu);
  s_compiled_interrupt_resume_pc = saved;
}

bool psx_interrupts_checked_at_current_cycle(uint32_t pc) { return psx_irq_checked_now(pc); }

void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return;
  psx_check_interrupts_at(cpu, pc);
}

// Checks for an interrupt between a branch and its delay slot. By MIPS rules EPC must then name
// the branch, so both resume addresses are set to slot_pc - 4 and the guest runs the branch again
// after the handler. Returns whether a handler ran.
bool psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t jump_target, bool taken,
                                     uint32_t slot_word) {
  // A GTE command in the slot gets no check at all while the source GPU runtime is active; deliver
  // likewise puts off an interrupt that would land on one.
  if ((slot_word >> 26) == 0x12 && source_gpu_runtime_active()) return false;
  // The low two bits of the opcode become the coprocessor number in bits 29-28. For a load word
  // 0x8C820000, shifting by 2 and masking gives 0x30000000, so a taken branch yields 0xF0000000
  // and an untaken one 0xB0000000.
  source_irq_slot = {slot_pc, jump_target, ((slot_word << 2) & 0x30000000u) | (taken ? 0xC0000000u : 0x80000000u)};
  const uint32_t branch = slot_pc - 4;
  cpu->pc = branch;
  const uint32_t saved_safe = g_dirty_safe_resume_pc, saved_latch = s_compiled_interrupt_resume_pc;
  g_dirty_safe_resume_pc = branch;
  psx_publish_note(3, branch, slot_pc);
  s_compiled_interrupt_resume_pc = branch;
  const uint64_t before = g_irq_deliver_count;
  psx_check_interrupts(cpu);
  g_dirty_safe_resume_pc = saved_safe;
  s_compiled_interrupt_resume_pc = saved_latch;
  source_irq_slot = {};  // emptied whole, so a stale target never reads as a live slot
  // The check returns nothing, so a delivery is recognised by the counter having moved. A pc of 0
  // after delivery names no place to go on from, and the branch address is used instead.
  const bool delivered = g_irq_deliver_count != before;
  if (delivered && cpu->pc == 0) cpu->pc = branch;
  return delivered;
}

// Predicts whether a check would have work, without running one: only the statistics change, and
// the open batch is not committed. It looks at deferred switches and hardware lines, testing SR,
// cooldown and nesting in the manner of the full check.
bool psx_interrupt_delivery_needed(CPUState* cpu) {
  if (g_psx_guest_time_frozen) return false;
  if (g_irq_defer_switch_pending) return ++s_need_defer, true;
  if ((i_stat & i_mask) == 0) return ++s_skip_none, false;
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  if ((sr & (kSrIec | kSrIm2)) != (kSrIec | kSrIm2)) return ++s_skip_sr, false;
  if (psx_interrupt_cooldown_active()) return ++s_skip_cooldown, false;
  if (in_exception && (exception_nest_depth >= 2 || g_rfe_escape_pending || g_exc_escape_reason != 0))
    return ++s_skip_nested, false;
  return ++s_need_irq, true;
}

bool psx_interrupt_cooldown_active() {
  return post_exception_cooldown_until != 0 && psx_get_cycle_count() < post_exception_cooldown_until;
}

bool interrupts_source_irq_slot_live() {
  return (source_irq_slot.slot_pc | source_irq_slot.jump_target | source_irq_slot.cause_bits) != 0;
}

// False only for a GTE command while the source GPU runtime is active. An address whose word
// cannot be read counts as eligible.
bool psx_irq_opcode_eligible(uint32_t pc) {
  if (!source_gpu_runtime_active()) return true;
  uint32_t w = 0;
  if (!memory_peek_instruction_word(pc, &w)) return true;
  return (w >> 26) != 0x12;
}

// A zero or misaligned pc is ignored and leaves the old address armed. The latched cycle is not
// touched, so if a check ran at the current cycle, this pc now counts as checked too.
void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
  if (pc == 0 || (pc & 3)) return;
  s_compiled_interrupt_resume_pc = pc;
  g_irq_last_check_pc = pc;
}

void psx_irq_clear_resume_latches() {
  s_compiled_interrupt_resume_pc = 0;
  g_irq_last_check_pc = 0;
  g_irq_last_check_cycle = ~0ull;
}

uint32_t psx_irq_resume_context_snapshot_pc() { return g_dirty_safe_resume_pc; }
int psx_irq_resume_context_snapshot_site() { return g_cosim_dirty_pump_site; }

// Without a pump site only an active entry hook or host call forbids a snapshot. At a pump site,
// nothing may be nested on the host stack and the resume address must be this pc; sites 1 to 4 and
// 6 qualify. The site is reported through pump_site even when the answer is false.
bool psx_irq_resume_context_snapshot_safe_at(uint32_t pc, int* pump_site) {
  const int site = g_cosim_dirty_pump_site;
  if (pump_site) *pump_site = site;
  if (guest_hooks().entry_active() || s_snapshot_host_call_depth > 0) return false;
  if (site == 0) return true;
  return g_psx_dispatch_depth <= 1 && pc != 0 && !in_exception && g_call_unit_depth == 0 && (pc & 3) == 0 &&
         g_dirty_safe_resume_pc != 0 && same29(g_dirty_safe_resume_pc, pc) && site >= 1 && site <= 6 && site != 5;
}

bool psx_irq_resume_context_snapshot_safe() { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc, nullptr); }

void psx_snapshot_host_call_begin() { ++s_snapshot_host_call_depth; }
void psx_snapshot_host_call_end() {
  if (s_snapshot_host_call_depth > 0) --s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset() { s_snapshot_host_call_depth = 0; }
int psx_snapshot_host_call_depth() { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(int depth) { s_snapshot_host_call_depth = depth < 0 ? 0 : depth; }

int psx_exception_nest_depth() { return exception_nest_depth; }
int psx_defer_switch_pending() { return static_cast<int>(g_irq_defer_switch_pending); }
uint32_t psx_last_irq_check_pc() { return g_irq_last_check_pc; }
uint32_t psx_compiled_irq_resume_pc() { return s_compiled_interrupt_resume_pc; }
uint64_t psx_last_irq_check_cycle() { return g_irq_last_check_cycle; }
uint64_t psx_interrupt_total_checks() { return total_checks; }
uint32_t psx_interrupt_fast_maintenance() { return g_irq_fast_maintenance; }
uint32_t psx_interrupt_last_refusal() { return s_last_refusal; }
// Consumed by the exit part of the next delivery to finish, where it allows the switch without the
// thread status test and rules out deferring it.
void psx_note_changethread_in_handler_switch() { s_changethread_in_handler_switch = 1; }

// The cooldown is reported as cycles left, 0 once it has passed. Null outputs are skipped here and
// in the two functions below.
void psx_get_freeze_diag(uint64_t* tc, uint64_t* dc, uint64_t* ie, uint64_t* cl, uint64_t* en, uint64_t* rb) {
  const uint64_t now = psx_get_cycle_count();
  if (tc) *tc = total_checks;
  if (dc) *dc = static_cast<uint64_t>(dispatch_count);
  if (ie) *ie = in_exception;
  if (cl) *cl = post_exception_cooldown_until > now ? post_exception_cooldown_until - now : 0;
  if (en) *en = exception_entries_total;
  if (rb) *rb = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e, uint64_t* f) {
  if (a) *a = s_need_defer;
  if (b) *b = s_need_irq;
  if (c) *c = s_skip_none;
  if (d) *d = s_skip_sr;
  if (e) *e = s_skip_cooldown;
  if (f) *f = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e, uint64_t* f) {
  // Quiet exits are tallied in one counter in line, so they have to be added to both the entries
  // and the "nothing pending" exits for the totals to agree.
  if (a) *a = g_irq_path_entry + g_irq_path_quiet;
  if (b) *b = s_irq_path_fast_sr;
  if (c) *c = g_irq_path_fast_none + g_irq_path_quiet;
  if (d) *d = total_checks;
  if (e) *e = s_irq_path_eval;
  if (f) *f = g_irq_deliver_count;
}

// The VBlank edge restarts the per-frame dispatch count.
void interrupts_reset_dispatch_count() { dispatch_count = 0; }

// What the interrupt timing snapshot section carries of the check.
void interrupts_timing_fields_get(PsxIrqTimingFields* out) {
  out->cooldown_until = post_exception_cooldown_until;
  out->slot_pc = source_irq_slot.slot_pc;
  out->jump_target = source_irq_slot.jump_target;
  out->cause_bits = source_irq_slot.cause_bits;
  out->defer_from = s_defer_switch_from;
  out->defer_target = s_defer_switch_target;
  out->defer_pending = g_irq_defer_switch_pending;
}

// Takes effect at once, unlike interrupts_resume_timing_set, which keeps its values until the
// resync.
void interrupts_timing_fields_set(const PsxIrqTimingFields* in) {
  post_exception_cooldown_until = in->cooldown_until;
  source_irq_slot = {in->slot_pc, in->jump_target, in->cause_bits};
  s_defer_switch_from = in->defer_from;
  s_defer_switch_target = in->defer_target;
  g_irq_defer_switch_pending = in->defer_pending;
}

// Shared by start-up and state restore: no escape, deferred switch or resume address from the
// earlier run may survive, as they refer to host frames and guest code that no longer apply.
static void clear_escape_state() {
  g_irq_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
  g_exception_real_epc = 0;
  g_exc_escape_reason = 0;
  g_rfe_escape_pending = 0;
  g_pending_exception_longjmp = 0;
  psx_irq_clear_resume_latches();
  g_irq_fast_maintenance = 0;
  g_dirty_safe_resume_pc = 0;
  g_cosim_dirty_pump_site = 0;
}

void interrupts_init() {
  dispatch_count = 0;
  in_exception = 0;
  exception_nest_depth = 0;
  s_changethread_in_handler_switch = 0;
  g_psx_dispatch_depth = 0;
  total_checks = 0;
  post_exception_cooldown_until = 0;
  exception_entries_total = 0;
  exception_reentry_blocks = 0;
  // The video timing's own start-up already zeroed the phase; setting it again would read as a
  // state restore to the raster field model, which refuses those without its raster section.
  if (interrupts_get_cycles_since_vblank() != 0) interrupts_set_cycles_since_vblank(0);
  i_stat = 0;
  i_mask = 0;
  psx_mmio_held_forget();
  g_vblank_raise_count = 0;
  source_irq_slot = {};
  clear_escape_state();
}

// Resets the check after a state was loaded. The timing handed in beforehand is used once, its
// flag being cleared first, and is written back only after clear_escape_state, which would
// otherwise wipe the deferred switch again.
void interrupts_resync_after_restore() {
  const bool keep = s_resume_timing_from_state != 0;
  const PsxIrqResumeTiming kept = s_resume_timing;
  s_resume_timing_from_state = 0;
  dispatch_count = 0;
  post_exception_cooldown_until = 0;
  in_exception = 0;
  exception_nest_depth = 0;
  s_changethread_in_handler_switch = 0;
  clear_escape_state();
  total_checks = 0;
  g_ls_suppress_record = 0;
  gpu_vblank_clear_deferred_present();
  if (keep) {
    post_exception_cooldown_until = kept.cooldown_until;
    s_defer_switch_from = kept.defer_from;
    s_defer_switch_target = kept.defer_target;
    g_irq_defer_switch_pending = kept.defer_pending ? 1 : 0;
  }
}

// Starts from the last stored structure, so fields without a live counterpart here pass through
// unchanged, and then overwrites the cooldown and the deferred switch with their current values.
void interrupts_resume_timing_get(PsxIrqResumeTiming* out) {
  if (!out) return;
  *out = s_resume_timing;
  out->cooldown_until = post_exception_cooldown_until;
  out->defer_from = s_defer_switch_from;
  out->defer_target = s_defer_switch_target;
  out->defer_pending = g_irq_defer_switch_pending;
}

void interrupts_resume_timing_set(const PsxIrqResumeTiming* in) {
  if (!in) return;
  s_resume_timing = *in;
  s_resume_timing_from_state = 1;
}

// ---------------------------------------------------------------------------------------------
// Delivery and return.

namespace {

// Delivers one interrupt from start to finish: charges the interrupted fetch, builds Cause, SR and
// EPC, runs the handler in a nested frame, then judges how it returned. Depending on that,
// registers are put back, or control moves to another thread and does not come back to the caller.
void deliver(CPUState* cpu) {
  uint32_t* const c0 = cpu->cop0;
  const uint32_t R = resume_pc();
  const bool slot = source_irq_slot.slot_pc != 0;
  // The address of the instruction being interrupted: the slot itself, not its branch, when a
  // delay slot is live. The pc register is used only when the scheduler resumes at top level.
  const uint32_t F = slot ? source_irq_slot.slot_pc : R ? R : (psx_scheduler_top_level_resume_active() ? cpu->pc : 0);
  const bool faithful = source_gpu_runtime_active() != 0;
  uint32_t ce = 0;
  if (faithful && F) {
    uint32_t w = 0;
    // An interrupt on a GTE command is put off: nothing is delivered, and the line stays pending
    // for a later check. The suppress count has to be lowered here, as the caller does not do it
    // after deliver.
    if (memory_peek_instruction_word(F, &w) && (w >> 26) == 0x12) {
      if (g_ls_suppress_record > 0) --g_ls_suppress_record;
      return;
    }
    const uint32_t p = F & 0x1FFFFFFFu;
    // Only an aligned address in RAM or in the 512 KiB BIOS ROM is fetched. The fetch and its
    // cycle are committed before the pending lines are sampled below, so a line raised by that
    // commit belongs to this delivery.
    if ((F & 3) == 0 && (p < memory_get_ram_bytes() || (p >= 0x1FC00000u && p <= 0x1FC7FFFFu))) {
      if (!slot && memory_peek_instruction_word(F, &w)) ce = (w << 2) & 0x30000000u;
      g_psx_irq_delivering = 1;
      dirty_ram_checkpoint_enter(F, slot, slot ? source_irq_slot.jump_target : 0,
                                 slot ? (source_irq_slot.cause_bits >> 30) & 1 : 0);
      psx_icache_fetch(cpu, F);
      dirty_ram_checkpoint_leave();
      g_psx_irq_delivering = 0;
      // A nonzero absorb count takes up the cycle of this instruction: 2 becomes 1 and nothing is
      // charged, while 0 charges one cycle. The index is clamped so that it stays inside the
      // array.
      uint8_t& a = cpu->read_absorb[cpu->read_absorb_which <= PSX_CPU_NO_REG ? cpu->read_absorb_which : PSX_CPU_NO_REG];
      if (a != 0)
        --a;
      else
        psx_cyc_charge(1);
      psx_cpu_retire_load(cpu);
      psx_timing_commit_batch();
    }
  }

  // Sampled once for the accounting at the exit, since the handler will acknowledge lines. Zero
  // here means that a software interrupt alone brought us in.
  const uint32_t pend_entry = i_stat & i_mask;
  s_last_refusal = 0x100;
  event_ring_record_aux(1, 0, R);
  ++g_irq_deliver_count;
  if (pend_entry & 1) ++g_vblank_deliver_count;
  if (pend_entry & 4) ++g_cdrom_deliver_count;

  // The entry is filled in two stages, here and after the handler returns. The sequence number
  // moves on at once, so a nested delivery writes the next entry and not this one.
  IrqCtxEntry& rec = g_irqctx_ring[g_irqctx_seq % kIrqCtxRingSize];
  rec = {};
  rec.seq = g_irqctx_seq++;
  rec.cyc = psx_get_cycle_count();
  rec.frame = static_cast<uint32_t>(s_frame_count);
  rec.istat = i_stat;
  rec.imask = i_mask;
  rec.sr = c0[PSX_COP0_SR];
  rec.game_word = cpu->read_word(kGameWordAddress);
  rec.cd_dma = static_cast<uint32_t>(dma_cdrom_transfer_active());
  rec.vblank = pend_entry & 1;
  rec.dma_depth = static_cast<uint32_t>(g_dma_exec_depth);

  ls_note_exception_entry();

  // The previous flag is kept and put back at the exit. N being 0 marks the outermost delivery,
  // the only one allowed to switch threads.
  const uint32_t N = in_exception;
  in_exception = 1;
  ++exception_nest_depth;
  ++exception_entries_total;
  const uint32_t S0 = i_stat;

  // Only the interrupt bits 8-15 are kept; the exception code becomes 0, which stands for an
  // interrupt. The slot is emptied before the handler runs, so a nested interrupt is not taken for
  // one in a delay slot.
  uint32_t cause = c0[PSX_COP0_CAUSE] & 0xFF00u;
  if (slot) {
    cause |= source_irq_slot.cause_bits;
    c0[PSX_COP0_BPC_TARGET] = source_irq_slot.jump_target;
    source_irq_slot = {};
  } else if (faithful) {
    cause |= ce;
  }
  c0[PSX_COP0_CAUSE] = cause;
  psx_irq_refresh_cause_ip2();

  g_rfe_escape_pending = 0;
  const uint32_t sr_entry = c0[PSX_COP0_SR];
  c0[PSX_COP0_SR] = psx_sr_exception_enter(sr_entry);

  uint32_t E0 = R;
  if (E0 == 0 && psx_scheduler_top_level_resume_active()) E0 = cpu->pc;
  const uint32_t p0 = E0 & 0x1FFFFFFFu;
  // A ROM address must also be dispatchable, whereas an aligned RAM address is enough. Otherwise
  // EPC becomes the sentinel.
  const bool valid = E0 != 0 && (E0 & 3) == 0 &&
                     (p0 < g_psx_ram_size || (p0 >= 0x1FC00000u && p0 <= 0x1FC7FFFFu && psx_is_dispatchable(E0)));
  uint32_t Y;
  if (valid) {
    Y = E0;
    g_exc_escape_reason = 0;
  } else {
    // No resume address: the handler returns to a no-op at the sentinel, which ends it.
    psx_host_write_word(kPsxExceptionSentinel, 0);
    Y = kPsxExceptionSentinel;
    g_exc_escape_reason = 3;
  }
  c0[PSX_COP0_EPC] = Y;
  g_exception_real_epc = Y;
  rec.resume_pc = R;
  rec.epc = Y;
  rec.sp = cpu->gpr[29];
  rec.pump_site = static_cast<uint32_t>(g_cosim_dirty_pump_site);

  // A load still in its delay has to reach its register before the copy is made, or restoring the
  // registers would lose the loaded value.
  psx_cpu_commit_delayed_load(cpu);
  uint32_t saved_gpr[32];
  std::memcpy(saved_gpr, cpu->gpr, sizeof saved_gpr);
  const uint32_t saved_hi = cpu->hi, saved_lo = cpu->lo;
  const uint32_t T0 = current_thread(cpu);

  uint32_t V;
  if (sr_entry & kSrBev) {
    V = 0xBFC00180u;
  } else {
    // The RAM vector is a LUI/ADDIU pair loading the handler address, then a jump: evaluated, not run.
    const uint32_t w1 = cpu->read_word(0x80000080u), w2 = cpu->read_word(0x80000084u);
    // ADDIU sign-extends its half, so it may subtract: halves 0x8001 and 0xFFF0 give 0x80010000 -
    // 0x10 = 0x8000FFF0. The register the pair would have loaded gets the address too, except
    // register 0. The copy above was made earlier and keeps the interrupted value.
    V = (w1 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w2 & 0xFFFF)));
    const uint32_t reg = (w2 >> 16) & 31;
    if (reg) cpu->gpr[reg] = V;
  }

  // Enclosing frame.
  PsxFiber* const outer_owner = g_exception_owner_fiber;
  const int32_t outer_pending = g_pending_exception_longjmp;
  g_exception_owner_fiber = psx_fiber_current();
  g_pending_exception_longjmp = 0;
  // A bail request left over from the interrupted code must not end the handler's own calls, so it
  // is counted and dropped.
  if (g_psx_call_bail) {
    ++g_psx_bail_anomaly;
    g_psx_call_bail = 0;
  }
  const int saved_interp_active = g_dirty_interp_active;
  g_dirty_interp_active = 0;
  const uint32_t L = g_dirty_safe_resume_pc;
  const bool clear_latch = clear_resume_latch() != 0;
  // Otherwise checks inside the handler that set no address of their own would take the
  // interrupted code's address as theirs.
  if (clear_latch) g_dirty_safe_resume_pc = 0;
  const int saved_phase = g_exec_phase;
  g_exec_phase = 3;
  jmp_buf outer_jb;
  std::memcpy(outer_jb, exception_jmpbuf, sizeof outer_jb);
  const int32_t saved_depth = g_psx_dispatch_depth;
  g_psx_dispatch_depth = 0;
  ModFunctionEntryContext mod_ctx;
  guest_hooks().context_save(&mod_ctx);
  const int32_t saved_host_calls = s_snapshot_host_call_depth;
  ++g_exc_setjmp_epoch;

  uint32_t vector = V;
  // Code 0 is an ordinary return and 1 an escape that ends the handler. Code 2 means the guest
  // restored a saved state: dispatch starts again at the new pc within this same delivery. After
  // any escape the hook context and host call depth are reset, because the abandoned calls never
  // unwound them.
  for (;;) {
    const int code = dispatch_in_frame(cpu, vector);
    if (code == 0) break;
    guest_hooks().context_restore(&mod_ctx);
    s_snapshot_host_call_depth = saved_host_calls;
    if (code == 2) {
      g_psx_dispatch_depth = 0;
      ++rec.restarts;
      guest_trace_restore(3, cpu->pc, 2);
      vector = cpu->pc;
      continue;
    }
    if (code == 1) {
      g_psx_dispatch_depth = 0;
      guest_trace_restore(4, cpu->pc, 1);
    }
    break;
  }

  // The enclosing frame comes back before the return is judged, so an escape raised from here on
  // lands in the outer delivery and not in the frame that has just ended.
  std::memcpy(exception_jmpbuf, outer_jb, sizeof outer_jb);
  g_pending_exception_longjmp = outer_pending;
  g_exception_owner_fiber = outer_owner;
  g_exec_phase = saved_phase;
  g_dirty_interp_active = saved_interp_active;
  g_psx_dispatch_depth = saved_depth;
  if (clear_latch) g_dirty_safe_resume_pc = L;

  // Return.
  const int M = restore_policy();
  const uint32_t E = g_exc_escape_reason, X = g_exception_real_epc;
  const uint32_t T1 = current_thread(cpu);
  const uint32_t P = cpu->pc;
  const bool same_thread = T0 != 0 && T1 == T0;
  const bool e12 = E == 1 || E == 2;
  bool S = false;
  // Decides whether the handler came back to the interrupted code. Policy 1 asks that the pc equal
  // EPC, 2 also that the thread be the same, 3 only for an RFE escape on the same thread, and 0
  // never restores by itself.
  switch (M) {
    case 1: S = E != 3 && X != 0 && same29(P, X); break;
    case 2: S = E != 3 && X != 0 && same29(P, X) && same_thread; break;
    case 3: S = e12 && same_thread; break;
    default: S = false; break;
  }
  bool K = S;
  uint32_t Z = P;
  // The handler left by RFE although it had been given only the sentinel. Its pc cannot be
  // compared with anything, so execution goes on at the latched address during a top-level resume,
  // or with pc 0 otherwise.
  if (same29(X, kPsxExceptionSentinel) && same_thread && e12) {
    S = K = true;
    if (psx_scheduler_top_level_resume_active()) {
      const uint32_t latch = s_compiled_interrupt_resume_pc ? s_compiled_interrupt_resume_pc : g_irq_last_check_pc;
      Z = latch ? latch : P;
      if (latch) cpu->pc = Z;
    } else {
      cpu->pc = 0;
      Z = 0;
    }
  }
  bool U = false;
  // Looks for an RFE that stayed on the thread but went to an address other than EPC. If the pc
  // equals the word at offset 0x88 of the thread block, the handler resumed that stored context; U
  // then keeps the handler's registers and hands control to the scheduler further down.
  if (N == 0 && L == 0 && e12 && !same29(Y, kPsxExceptionSentinel) && same_thread && Z != 0 && !same29(Z, Y)) {
    uint32_t Q = 0;
    if (psx_scheduler_can_resume_at(Z) && psx_peek_word(T1 + 0x88, &Q)) {
      Z = P;
      if (!same29(P, Q)) {
        U = false;
      } else if (!same29(P, Y + 4)) {
        U = true;
      } else {
        uint32_t w = 0;
        // An RFE to EPC + 4 over a GTE command is the handler's ordinary skip of that command.
        U = !(psx_peek_word(Y, &w) && (w & 0xFE000000u) == 0x4A000000u);
      }
    } else {
      Z = P;
    }
    if (U) S = K = false;
  }
  // With the sentinel there was no interrupted address to compare, so the registers are put back
  // whatever the policy says.
  if (E == 3) K = true;

  const uint64_t now = psx_get_cycle_count();
  rec.exit_pc = Z;
  rec.reason = E;
  rec.same_thr = S;
  rec.restored = K;
  rec.v0_exit = cpu->gpr[2];
  rec.v0_saved = saved_gpr[2];
  rec.v1_exit = cpu->gpr[3];
  rec.v1_saved = saved_gpr[3];
  rec.ra_exit = cpu->gpr[31];
  rec.ra_saved = saved_gpr[31];
  rec.exit_cyc = now;
  const uint64_t spent = now - rec.cyc;
  g_exc_cycles_total += spent;
  ++g_exc_exits_total;
  if (pend_entry == 0) {
    ++g_exc_src_deliveries[11];
    g_exc_src_cycles[11] += spent;
  }
  for (int line = 0; line <= 10; ++line)
    if (pend_entry & (1u << line)) {
      ++g_exc_src_deliveries[line];
      g_exc_src_cycles[line] += spent;
    }

  // Under policy 1 a plain return to EPC leaves k0, register 26, as the handler left it. A raster
  // comparison keeps both k0 and k1.
  const bool keep_k0 = M == 1 && K && g_exc_escape_reason == 1 && N == 0 && same_thread &&
                       !same29(Y, kPsxExceptionSentinel) && same29(P, Y) && same29(Y, g_exception_real_epc);
  if (K) {
    const bool raster = interrupts_raster_comparison_active();
    for (int r = 0; r < 32; ++r) {
      if ((keep_k0 || raster) && r == 26) continue;
      if (raster && r == 27) continue;
      cpu->gpr[r] = saved_gpr[r];
    }
    cpu->hi = saved_hi;
    cpu->lo = saved_lo;
  }

  g_rfe_escape_pending = 0;
  const uint32_t H = s_changethread_in_handler_switch;
  s_changethread_in_handler_switch = 0;
  g_exc_escape_reason = 0;
  // If interrupts are already enabled again, SR is left alone, since a second return step would
  // shift its enable bits once too often.
  if (!(c0[PSX_COP0_SR] & kSrIec)) c0[PSX_COP0_SR] = psx_sr_exception_return(c0[PSX_COP0_SR]);
  in_exception = N;
  if (exception_nest_depth > 0) --exception_nest_depth;

  // Holds off the next delivery so that the interrupted code makes progress: returning at cycle
  // 1000 with the same lines still set blocks until 9192, ordinarily until 1128. Bit 7, the
  // controller port, is exempt once acknowledged or raised again, as its bytes follow closely.
  if ((i_stat & i_mask) != 0 && i_stat == S0)
    post_exception_cooldown_until = now + 8192;  // the handler acknowledged nothing
  else if (((S0 & 0x80) && !(i_stat & 0x80)) || (i_stat & i_mask & 0x80))
    post_exception_cooldown_until = 0;
  else
    post_exception_cooldown_until = now + 128;

  if (g_ls_suppress_record > 0) --g_ls_suppress_record;

  // The batch is committed and the compiled resume address dropped first, because the scheduler
  // goes on in another context where neither would belong.
  if (U) {
    if (overlay_loader_shadow_native_thread_switch_bail()) return;
    psx_timing_commit_batch();
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_rfe_resume(cpu, cpu->pc, Y);
  }

  // The handler changed the current thread. Only the outermost delivery acts on it, and only if
  // the new thread's status word is 0x4000 or a ChangeThread inside the handler was noted.
  if (N == 0 && psx_hle_scheduler_enabled() && T0 != 0 && T1 != 0 && T1 != T0) {
    uint32_t status = 0;
    const bool t1_open = psx_peek_word(T1, &status) && status == 0x4000u;
    if (t1_open || H != 0) {
      if (overlay_loader_shadow_native_thread_switch_bail()) return;
      // With dispatches still open on the host stack the switch is put off, provided the
      // interrupted address can be resumed. Addresses in the first 64 KiB do not qualify:
      // 0x80010000 passes, 0x8000C000 does not.
      const bool defer = defer_switch_on() && !H && (g_psx_dispatch_depth != 0 || g_call_unit_depth != 0) &&
                         (X & 0x1FFF0000u) != 0 && (X & 3) == 0 && X != kPsxExceptionSentinel && psx_is_dispatchable(X);
      if (defer) {
        // Makes the interrupted thread whole again, with its registers, SR, pc and place as
        // current thread, so that it runs on as if not switched until deferred_switch_step finds a
        // good point.
        std::memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
        cpu->hi = saved_hi;
        cpu->lo = saved_lo;
        c0[PSX_COP0_SR] = sr_entry;
        cpu->pc = X;
        psx_sched_set_current_tcb(cpu, T0);
        s_defer_switch_from = T0;
        s_defer_switch_target = T1;
        g_irq_defer_switch_pending = 1;
        s_compiled_interrupt_resume_pc = 0;
        guest_trace_thread(cpu, 31, T0, T1, cpu->pc);
        return;
      }
      guest_trace_thread(cpu, 30, T0, T1, cpu->pc);
      s_compiled_interrupt_resume_pc = 0;
      g_dirty_interp_active = 0;
      psx_scheduler_escape(kSchedThreadSwitched, T1, 0);
    }
  }
}

}  // namespace

// Reason 3 is kept, so that the sentinel case stays recognisable until psx_rfe_escape_check sees
// where the handler really went. Returns whether a handler is running.
uint32_t psx_rfe_mark_escape() {
  g_rfe_escape_pending = 1;
  if (in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
  return in_exception;
}

void psx_rfe_escape_check(CPUState* cpu) {
  if (!g_rfe_escape_pending) return;
  if (in_exception) {
    // At the sentinel the handler ends by itself and needs no jump. On a fiber other than the
    // owner the jump would be invalid, so the mark stays set for a later call.
    if (cpu->pc == kPsxExceptionSentinel || psx_fiber_current() != g_exception_owner_fiber) return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    longjmp(exception_jmpbuf, 1);
  }
  g_rfe_escape_pending = 0;
  // An RFE outside any delivery matters only when calls are nested on the host stack. The
  // scheduler then takes over only if the pc matches the one stored in the current thread's block;
  // a word that cannot be read or a null pointer on the way leaves control where it is.
  if (g_psx_dispatch_depth <= 1 && g_call_unit_depth == 0) return;
  if (!psx_scheduler_can_resume_at(cpu->pc)) return;
  uint32_t header = 0, tcb = 0, q = 0;
  if (!psx_peek_word(0x108, &header) || header == 0 || !psx_peek_word(header, &tcb) || tcb == 0) return;
  if (!psx_peek_word(tcb + 0x88, &q) || !same29(q, cpu->pc)) return;
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  psx_timing_commit_batch();
  s_compiled_interrupt_resume_pc = 0;
  g_dirty_interp_active = 0;
  psx_scheduler_rfe_resume(cpu, cpu->pc, 0);
}

void psx_exception_longjmp() {
  guest_trace_restore(2, 0, 1);
  if (!in_exception) psx_fatal_halt("exception escape without an exception frame");
  deferred_exception_longjmp(1);
}

// Does nothing outside a handler, whereas psx_exception_longjmp halts there. Code 2 makes the
// delivery loop dispatch again from cpu->pc, so the restored pc must be in place before the call.
void psx_restore_state_escape() {
  if (!in_exception) return;
  guest_trace_restore(1, 0, 2);
  deferred_exception_longjmp(2);
}

uint64_t psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }

// The owner fiber's half of an escape raised on another fiber. It has to run there after the
// switch; on any other fiber, or with nothing parked, it returns. The code is cleared before the
// jump so that it is used once.
void psx_exception_take_pending_longjmp() {
  if (!g_pending_exception_longjmp || psx_fiber_current() != g_exception_owner_fiber) return;
  const int code = g_pending_exception_longjmp;
  g_pending_exception_longjmp = 0;
  overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  longjmp(exception_jmpbuf, code);
}

// Walks back from the newest entry and prints the first one that had VBlank pending. The span is
// limited to the entries written so far, and nothing is printed if none of them qualifies.
void interrupts_log_last_vblank_irqctx(const char* label) {
  const uint64_t seq = g_irqctx_seq;
  const uint64_t span = seq < kIrqCtxRingSize ? seq : kIrqCtxRingSize;
  for (uint64_t k = 1; k <= span; ++k) {
    const IrqCtxEntry& e = g_irqctx_ring[(seq - k) % kIrqCtxRingSize];
    if (!e.vblank) continue;
    std::fprintf(stderr,
                 "tessivane: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                 "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 label ? label : "?", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cyc),
                 e.restored, e.same_thr, e.reason, e.exit_pc, e.epc, e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved);
    std::fflush(stderr);
    return;
  }
}
