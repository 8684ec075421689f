/*
 * Stores guest thread contexts in TCBs in guest RAM and carries out ChangeThread. psx_changethread
 * picks one of three paths: inside an exception handler, under the high-level scheduler, or on
 * host fibers. The usual pattern is to store the running context in the current TCB, make the
 * target current through the pointer at 0x108, then continue from the target's TCB. The threads
 * take turns on the CPUState, so a context must reach its TCB before another is loaded. A refused
 * target falls back to reload, which continues from the current TCB. Saves and restores made by
 * the two context functions are logged in g_thread_ctx_ring.
 */
#include "runtime/core/psx_threads.h"

#include <cstdio>
#include <cstring>

#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/guest_trace.h"
#include "diag/parity_trace.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/traps.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

PsxThreadCtxEntry g_thread_ctx_ring[256];
uint64_t g_thread_ctx_ring_seq = 0;

namespace {

// Ties a TCB to the host fiber its code runs on. owned marks fibers that may be destroyed here,
// which excludes the main one. finished means the fiber no longer holds a usable thread, so the
// next switch to that TCB makes a new fiber.
struct HostThread {
  uint32_t tcb;
  PsxFiber* fiber;
  PsxFiber* return_fiber;
  uint32_t return_tcb;
  CPUState* cpu;
  int in_use, owned, finished;
};

HostThread s_host_threads[kPsxHostThreadSlots];
PsxFiber* s_main_fiber = nullptr;

struct HandlerStats {
  uint32_t switches, same_thread, refused, first_epc, first_target, first_frame;
} s_handler_stats = {};

// Saturates, so switches cannot wrap to 0 and make changethread_in_handler record its first_
// fields again.
inline void bump(uint32_t& c) {
  if (c != 0xFFFFFFFFu) ++c;
}

[[noreturn]] void sentinel_halt(uint32_t tcb, const char* where) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                kPsxExceptionSentinel, tcb, where);
  trap_crash(msg);
}

void ring_note(CPUState* cpu, uint8_t op, uint32_t tcb, uint32_t resume, uint32_t sr) {
  // The low eight bits of the sequence pick the entry, so note 256 overwrites note 0.
  PsxThreadCtxEntry& e = g_thread_ctx_ring[g_thread_ctx_ring_seq & 0xFF];
  e = {static_cast<uint32_t>(g_thread_ctx_ring_seq), static_cast<uint32_t>(s_frame_count), op, tcb, resume,
       cpu->gpr[29], cpu->gpr[31], sr, cpu->cop0[PSX_COP0_EPC]};
  ++g_thread_ctx_ring_seq;
}

bool tcb_valid(CPUState* cpu, uint32_t tcb) {
  return psx_sched_tcb_valid(tcb, cpu->read_word(0x110), cpu->read_word(0x114)) != 0;
}

uint32_t tcb_status(CPUState* cpu, uint32_t tcb) { return cpu->read_word(tcb); }

// Registers from the current TCB, r26 included; the caller continues at pc.
void reload(CPUState* cpu) {
  const uint32_t header = cpu->read_word(0x108);
  const uint32_t x = header ? cpu->read_word(header) : 0;
  if (x) {
    cpu->pc = cpu->read_word(x + 136);
    for (uint32_t r = 1; r < 32; ++r) cpu->gpr[r] = cpu->read_word(x + 8 + 4 * r);
    cpu->hi = cpu->read_word(x + 140);
    cpu->lo = cpu->read_word(x + 144);
    cpu->cop0[PSX_COP0_SR] = psx_sr_exception_return(cpu->read_word(x + 148));
  } else {
    // With no current TCB there is no context to load: SR is popped and execution continues at
    // EPC, without the longjmp even inside an exception.
    cpu->cop0[PSX_COP0_SR] = psx_sr_rfe(cpu->cop0[PSX_COP0_SR]);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    return;
  }
  // Inside an exception the handler's host frames must not continue, so the longjmp leaves them
  // behind instead of returning to the caller.
  if (!in_exception) return;
  g_exc_escape_reason = 2;
  g_rfe_escape_pending = 0;
  psx_exception_longjmp();
}

HostThread* slot_of(uint32_t tcb) {
  for (HostThread& h : s_host_threads)
    if (h.in_use && h.tcb == tcb) return &h;
  return nullptr;
}

HostThread* free_slot() {
  for (HostThread& h : s_host_threads)
    if (!h.in_use) {
      // Drops the old pointers but leaves in_use at 0. The caller must set it before asking for
      // another slot, or it gets the same one again.
      h = {};
      return &h;
    }
  trap_crash("BIOS thread fiber table full");
}

// First code on a new fiber: loads the thread's TCB and dispatches at its resume address until
// that returns. The fiber must not run off its end, so the thread is marked finished and control
// goes to return_fiber, with that thread's context loaded first if its TCB is valid.
void thread_fiber_entry(void* argument, PsxFiber*) {
  HostThread* h = static_cast<HostThread*>(argument);
  CPUState* cpu = h->cpu;
  g_pc0_reason = 0;
  psx_sched_set_current_tcb(cpu, h->tcb);
  const uint32_t tcb = h->tcb;
  const uint32_t r = psx_restore_context_from_tcb(cpu, tcb);
  if (r == kPsxExceptionSentinel) sentinel_halt(tcb, "thread_fiber_entry dispatch");
  if (r != 0) {
    cpu->pc = r;
    psx_dispatch(cpu, r);
  }
  h->finished = 1;
  if (h->return_fiber) {
    if (tcb_valid(cpu, h->return_tcb)) {
      psx_sched_set_current_tcb(cpu, h->return_tcb);
      psx_restore_context_from_tcb(cpu, h->return_tcb);
    }
    psx_fiber_switch(h->return_fiber);
  }
  trap_crash("BIOS thread fiber returned with no scheduler target");
}

void changethread_hle(CPUState* cpu, uint32_t c, uint32_t t) {
  if (!tcb_valid(cpu, c) || !tcb_valid(cpu, t)) return reload(cpu);
  if (t == c) {
    cpu->pc = 0;
    return;
  }
  if (tcb_status(cpu, t) != kPsxTcbOpen) return reload(cpu);
  // Checked before any context is stored, so a bail leaves both TCBs and the current pointer as
  // they were.
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  const uint32_t cs = tcb_status(cpu, c);
  // Resuming at r31 makes C continue as if the function that issued the SYSCALL had returned.
  if (cs == kPsxTcbOpen || cs == kPsxTcbClosed) psx_save_context_to_tcb(cpu, c, cpu->gpr[31]);
  psx_sched_set_current_tcb(cpu, t);
  psx_scheduler_set_return_tcb(c);
  if (parity_trace_is_armed()) parity_trace_record(3, cpu->pc, cpu->gpr[31], cpu->gpr[29], t, cpu->read_word);
  // Saving C and making T current come first, because the run loop has to find that state after
  // the escape.
  psx_scheduler_escape(kSchedThreadSwitched, t, 0);
}

void changethread_fibers(CPUState* cpu, uint32_t c, uint32_t t) {
  ds_note_thread_switch();
  if (!tcb_valid(cpu, c) || !tcb_valid(cpu, t)) return reload(cpu);
  if (t == c) {
    g_pc0_reason = 1;
    cpu->pc = 0;
    return;
  }
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  if (!s_main_fiber) {
    s_main_fiber = psx_fiber_convert_thread();
    if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
  }
  PsxFiber* const here = psx_fiber_current();
  HostThread* hc = slot_of(c);
  if (!hc) hc = free_slot();
  hc->tcb = c;
  hc->fiber = here;
  hc->cpu = cpu;
  hc->in_use = 1;
  // The main fiber was converted from the host thread, not created here, so it must not be
  // destroyed with a slot.
  hc->owned = here != s_main_fiber;
  hc->finished = 0;
  const uint32_t cs = tcb_status(cpu, c);
  bool c_open = false;
  if (cs == kPsxTcbOpen || cs == kPsxTcbClosed) {
    psx_save_context_to_tcb(cpu, c, cpu->gpr[31]);
    c_open = cs == kPsxTcbOpen;
    // A closed thread is saved but its fiber is given up; if the TCB is opened and chosen again,
    // it starts on a new one.
    if (cs == kPsxTcbClosed) hc->finished = 1;
  }
  if (tcb_status(cpu, t) != kPsxTcbOpen) return reload(cpu);

  HostThread* ht = slot_of(t);
  if (!ht || !ht->fiber || ht->finished) {
    // A fiber cannot free the stack it is running on, hence the test against here.
    if (ht && ht->fiber && ht->finished && ht->owned && ht->fiber != here) psx_fiber_destroy(ht->fiber);
    if (!ht) ht = free_slot();
    *ht = {t, nullptr, nullptr, 0, cpu, 1, 1, 0};
    ht->fiber = psx_fiber_create(psx_fiber_thread_stack_bytes(), thread_fiber_entry, ht);
    if (!ht->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
  }
  // Refreshed on each switch, so a thread that ends goes back to the one that last switched to it.
  ht->return_tcb = c;
  ht->return_fiber = hc->fiber;
  psx_sched_set_current_tcb(cpu, t);
  psx_restore_context_from_tcb(cpu, t);
  // Returns when some fiber switches back to this one. Other threads have used the registers
  // meanwhile, which is why C is loaded again below.
  psx_fiber_switch(ht->fiber);

  // Back on C's fiber: some thread switched to C.
  if (c_open && tcb_valid(cpu, c)) {
    psx_sched_set_current_tcb(cpu, c);
    psx_restore_context_from_tcb(cpu, c);
  }
  psx_exception_take_pending_longjmp();
  g_pc0_reason = 2;
  cpu->pc = 0;
}

void changethread_in_handler(CPUState* cpu, uint32_t c, uint32_t t) {
  if (t == c) {
    bump(s_handler_stats.same_thread);
    return reload(cpu);
  }
  if (!tcb_valid(cpu, c) || !tcb_valid(cpu, t) || !psx_hle_scheduler_enabled() || psx_exception_nest_depth() != 1) {
    bump(s_handler_stats.refused);
    return reload(cpu);
  }
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  if (s_handler_stats.switches == 0) {
    s_handler_stats.first_epc = cpu->cop0[PSX_COP0_EPC];
    s_handler_stats.first_target = t;
    s_handler_stats.first_frame = static_cast<uint32_t>(s_frame_count);
  }
  bump(s_handler_stats.switches);
  // C resumes one instruction past pc, so it does not issue the same SYSCALL again.
  psx_save_context_to_tcb(cpu, c, cpu->pc + 4);
  // Replaces the exception code in bits 2 to 6 with 8, Syscall, since 8 << 2 is 0x20. The next
  // write gives C a saved v0 of 1.
  cpu->write_word(c + 152, (cpu->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x20u);
  cpu->write_word(c + 8 + 4 * 2, 1);
  psx_sched_set_current_tcb(cpu, t);
  psx_note_changethread_in_handler_switch();
  reload(cpu);
}

}  // namespace

void psx_save_context_to_tcb(CPUState* cpu, uint32_t t, uint32_t resume) {
  // Tested before the first write, so the TCB still holds its earlier context when the crash is
  // reported.
  if (resume == kPsxExceptionSentinel) sentinel_halt(t, "save_context_to_tcb");
  for (uint32_t r = 1; r < 32; ++r)
    if (r != 26) cpu->write_word(t + 8 + 4 * r, cpu->gpr[r]);
  cpu->write_word(t + 136, resume);
  cpu->write_word(t + 140, cpu->hi);
  cpu->write_word(t + 144, cpu->lo);
  // This push is undone by the pop in psx_restore_context_from_tcb. Storing a raw SR would lose
  // one level of interrupt enable bits.
  cpu->write_word(t + 148, psx_sr_exception_enter(cpu->cop0[PSX_COP0_SR]));
  cpu->write_word(t + 152, cpu->cop0[PSX_COP0_CAUSE]);
  ring_note(cpu, 0, t, resume, cpu->cop0[PSX_COP0_SR]);
  guest_trace_thread(cpu, 1, t, t, resume);
}

void psx_sched_save_context(CPUState* cpu, uint32_t t, uint32_t resume) { psx_save_context_to_tcb(cpu, t, resume); }

uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t t) {
  for (uint32_t r = 1; r < 32; ++r)
    if (r != 26) cpu->gpr[r] = cpu->read_word(t + 8 + 4 * r);
  cpu->hi = cpu->read_word(t + 140);
  cpu->lo = cpu->read_word(t + 144);
  cpu->cop0[PSX_COP0_SR] = psx_sr_exception_return(cpu->read_word(t + 148));
  cpu->cop0[PSX_COP0_CAUSE] = cpu->read_word(t + 152);
  // The stored Cause can carry an interrupt bit from the time of the save, so IP2 is brought up to
  // date after it is loaded.
  psx_irq_refresh_cause_ip2();
  const uint32_t resume = cpu->read_word(t + 136);
  cpu->gpr[26] = resume;
  if (resume == kPsxExceptionSentinel) sentinel_halt(t, "restore_context_from_tcb");
  ring_note(cpu, 1, t, resume, cpu->cop0[PSX_COP0_SR]);
  guest_trace_thread(cpu, 2, t, t, resume);
  return resume;
}

void psx_save_critical_context(CPUState* cpu, uint32_t resume, int kind) {
  if (!cpu->read_word || !cpu->write_word) return;
  const uint32_t header = cpu->read_word(0x108);
  const uint32_t c = header ? cpu->read_word(header) : 0;
  if (!c || !tcb_valid(cpu, c)) return;
  const uint32_t s0 = cpu->cop0[PSX_COP0_SR];
  psx_save_context_to_tcb(cpu, c, resume);
  // The saved SR is already pushed, so the enable bit the thread gets back sits at bit 2, not bit
  // 0. SR 0x401 is stored as 0x404; entering clears bits 10 and 2 and leaves 0, leaving the
  // section sets both.
  const uint32_t sr = cpu->read_word(c + 148);
  if (kind == 1) {
    cpu->write_word(c + 148, sr & 0xFFFFFBFBu);
    // v0 becomes 1 if bit 0 and mask bit 10 were both set before the push. The other branch keeps
    // the saved v0.
    cpu->write_word(c + 8 + 4 * 2, (s0 & 0x401u) == 0x401u ? 1 : 0);
  } else {
    cpu->write_word(c + 148, sr | 0x404u);
  }
  // Clears the branch delay bit 31 as well, then sets exception code 8, Syscall.
  cpu->write_word(c + 152, (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x20u);
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
  const uint32_t header = cpu->read_word(0x108);
  if (header) cpu->write_word(header, tcb);
}

uint32_t psx_sched_current_tcb(CPUState* cpu) {
  const uint32_t header = cpu->read_word(0x108);
  return header ? cpu->read_word(header) : 0;
}

void psx_changethread_in_handler_stats(uint32_t out[6]) {
  if (!out) return;
  out[0] = s_handler_stats.switches;
  out[1] = s_handler_stats.same_thread;
  out[2] = s_handler_stats.refused;
  out[3] = s_handler_stats.first_epc;
  out[4] = s_handler_stats.first_target;
  out[5] = s_handler_stats.first_frame;
}

void psx_changethread(CPUState* cpu) {
  const uint32_t c = psx_sched_current_tcb(cpu), t = cpu->gpr[5];
  guest_trace_thread(cpu, 3, c, t, cpu->pc);
  // Tested first, because inside a handler neither of the other paths may run, whichever model is
  // enabled.
  if (in_exception) return changethread_in_handler(cpu, c, t);
  if (psx_hle_scheduler_enabled()) return changethread_hle(cpu, c, t);
  changethread_fibers(cpu, c, t);
}
