// Interrupt controller lines: I_STAT, I_MASK and the CPU's pending-interrupt bit (Cause IP2).
//
// Lines 0-10: 0 VBlank, 1 GPU, 2 CD-ROM, 3 DMA, 4-6 root counters 0-2, 7 pad and memory-card port,
// 8 serial port, 9 SPU, 10 lightpen. Raising never delivers; delivery waits for an interrupt check.
#pragma once

#include <cstdint>

constexpr uint32_t kPsxIrqLineMask = 0x7FFu;
constexpr uint32_t kPsxCauseIp2 = 1u << 10;

extern uint32_t i_stat;
extern uint32_t i_mask;

// I_STAT |= 1 << (line & 31), refresh IP2, note (line, detail) in the device trace.
void psx_irq_raise(int line, int detail);

// Cause bit 10 = (I_STAT & I_MASK & 0x7FF) != 0; other Cause bits kept. Nothing until the pointer
// is set.
void psx_irq_refresh_cause_ip2();

// Points at COP0 Cause of the one CPUState and refreshes IP2 at once.
void psx_irq_set_cause_ptr(uint32_t* cause);

// 1 while the CPU runs an exception handler this runtime delivered.
extern uint32_t in_exception;
int psx_get_in_exception();

#include "runtime/core/psx_abi.h"

// ---- The interrupt check: the one place pending lines become guest exceptions. ----
// The resume PC of a check is g_dirty_safe_resume_pc when non-zero, else the compiled-code latch.

// May not return: a delivery can end in an escape to the scheduler, and so can a deferred switch.
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
// As _at, but nothing when the last evaluated check ran at this cycle with the same pc.
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
bool psx_interrupts_checked_at_current_cycle(uint32_t pc);
// A boundary's check: nothing when this cycle was already checked at pc, else psx_check_interrupts
// with pc as the safe resume address and `site` as the boundary code for its duration.
void psx_check_interrupts_boundary(CPUState* cpu, uint32_t pc, int site);
// For an instruction in a branch delay slot: a delivery reports the branch as EPC with BD (and BT).
bool psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t jump_target, bool taken,
                                     uint32_t slot_word);
// Side-effect free apart from counters: whether a full check could deliver now.
bool psx_interrupt_delivery_needed(CPUState* cpu);
bool psx_interrupt_cooldown_active();
bool interrupts_source_irq_slot_live();
bool psx_irq_opcode_eligible(uint32_t pc);

void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches();
uint32_t psx_irq_resume_context_snapshot_pc();
int psx_irq_resume_context_snapshot_site();
bool psx_irq_resume_context_snapshot_safe_at(uint32_t pc, int* pump_site);
bool psx_irq_resume_context_snapshot_safe();
void psx_snapshot_host_call_begin();
void psx_snapshot_host_call_end();
void psx_snapshot_host_call_reset();
int psx_snapshot_host_call_depth();
void psx_snapshot_host_call_restore(int depth);

int psx_exception_nest_depth();
int psx_defer_switch_pending();
uint32_t psx_last_irq_check_pc();
uint32_t psx_compiled_irq_resume_pc();
uint64_t psx_last_irq_check_cycle();
uint64_t psx_interrupt_total_checks();
uint32_t psx_interrupt_fast_maintenance();
uint32_t psx_interrupt_last_refusal();  // 0, 0x100 delivered, 0x201-0x204 refusals
void psx_note_changethread_in_handler_switch();

// Diagnostic getters: each fills only the non-null outputs.
void psx_get_freeze_diag(uint64_t* total_checks, uint64_t* dispatch_count, uint64_t* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* eval, uint64_t* delivered);

struct PsxIrqResumeTiming {
  uint64_t cooldown_until;
  uint32_t last_sio_seq;
  uint64_t last_sio_progress_cycle;
  uint32_t defer_from, defer_target, defer_pending;
};
void interrupts_init();
void interrupts_resync_after_restore();
void interrupts_resume_timing_get(PsxIrqResumeTiming* out);
void interrupts_resume_timing_set(const PsxIrqResumeTiming* in);

// Interrupt check: the VBlank edge restarts its per-frame dispatch count; the interrupt timing
// snapshot section carries its cooldown, delay-slot record and deferred thread switch.
struct PsxIrqTimingFields {
  uint64_t cooldown_until;
  uint32_t slot_pc, jump_target, cause_bits;
  uint32_t defer_from, defer_target, defer_pending;
};
void interrupts_reset_dispatch_count();
void interrupts_timing_fields_get(PsxIrqTimingFields* out);
void interrupts_timing_fields_set(const PsxIrqTimingFields* in);


// ---- Exception delivery, escape and return. ----
constexpr uint32_t kPsxExceptionSentinel = 0x80000048u;

extern uint32_t g_exception_real_epc;
extern uint32_t g_exc_escape_reason;  // 0 normal, 1 RFE escape, 2 thread switch in handler, 3 sentinel EPC
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_psx_irq_delivering;
extern uint32_t g_async_rfe_resume_pc;
extern int32_t g_psx_dispatch_depth;
extern uint64_t g_irq_deliver_count;

uint32_t psx_rfe_mark_escape();
void psx_rfe_escape_check(CPUState* cpu);
[[noreturn]] void psx_exception_longjmp();
void psx_restore_state_escape();
uint64_t psx_exception_setjmp_epoch();
// The owner fiber of the innermost frame, resumed by a fiber switch: takes a pending escape (no
// return when one was pending and this fiber owns the frame).
void psx_exception_take_pending_longjmp();
void interrupts_log_last_vblank_irqctx(const char* label);

struct IrqCtxEntry {
  uint64_t seq, cyc;
  uint32_t frame, istat, imask, sr, game_word, cd_dma, vblank, dma_depth;
  uint32_t resume_pc, epc, exit_pc, reason, same_thr, restored;
  uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
  uint32_t restarts, sp, pump_site;
  uint64_t exit_cyc;
};
constexpr uint32_t kIrqCtxRingSize = 4096;
extern IrqCtxEntry g_irqctx_ring[kIrqCtxRingSize];
extern uint64_t g_irqctx_seq;

