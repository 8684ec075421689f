// Guest threads: thread-control-block (TCB) contexts in guest RAM and ChangeThread in both models,
// the high-level scheduler (save, make the target current, escape to the run loop) and host fibers
// (every BIOS thread parks on a fiber of its own). Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

constexpr uint32_t kPsxTcbBytes = 192;
constexpr uint32_t kPsxTcbOpen = 0x4000;
constexpr uint32_t kPsxTcbClosed = 0x1000;
constexpr uint32_t kPsxHostThreadSlots = 32;

// Registers except k0, resume address, HI, LO, SR with its stack pushed, Cause. A resume address of
// the exception sentinel is fatal.
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume);
// Restores registers (k0 receives the resume address), HI, LO, popped SR, Cause, then IP2; returns
// the resume address and leaves pc to the caller.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
// kind 1 enter / 2 exit critical section.
void psx_save_critical_context(CPUState* cpu, uint32_t resume, int kind);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_changethread_in_handler_stats(uint32_t out[6]);

// The SYSCALL with function 3 (target TCB in a1). pc = 0 continues after the SYSCALL; any other pc
// is where to continue. May escape to the scheduler or switch fibers.
void psx_changethread(CPUState* cpu);

struct PsxThreadCtxEntry {
  uint32_t seq, frame;
  uint8_t op;  // 0 save, 1 restore
  uint32_t tcb, resume, sp, ra, sr, epc;
};
extern PsxThreadCtxEntry g_thread_ctx_ring[256];
extern uint64_t g_thread_ctx_ring_seq;
