// The run loop of the guest: picks the next guest address (the current BIOS thread's resume address,
// an address handed in by an escape, or pc) and dispatches it through the active BIOS back-end.
//
// Code deep inside guest execution that must abandon the host call stack escapes with a non-local
// jump back into the loop; the landing point resets what the abandoned stack owned. Anything that
// can be skipped by an escape is plain data. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

constexpr uint32_t kPsxSchedulerSnapshotBytes = 16;

// Escape request kinds.
enum : uint32_t {
  kSchedRunNormally = 0,
  kSchedThreadSwitched = 1,
  kSchedResumeAt = 2,
  kSchedStopped = 3,
  kSchedReturnToLobby = 4,
  kSchedStructuredFatal = 5,
};

struct PsxSchedEscape {
  uint32_t kind;
  uint32_t target_tcb;  // informational: the thread an escape switched to
  uint32_t resume_pc;
};

extern PsxSchedEscape g_sched_escape;
extern int g_in_scheduler_run;

// Returns when nothing is left to run (kind 3) or a return to the lobby was requested (kind 4).
void psx_scheduler_run(CPUState* cpu);

// Escapes to the loop and resumes at pc; a non-dispatchable pc is fatal.
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
// The same request for a loop not yet started: 1, or 0 (nothing changed) for 0 or the sentinel.
int psx_scheduler_arm_resume(uint32_t pc);
int psx_scheduler_can_resume_at(uint32_t pc);
// After a return from exception into another thread than the host stack's.
[[noreturn]] void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t note);
// Sets the request and jumps to the landing point (thread switches, traps, the interrupt check).
[[noreturn]] void psx_scheduler_escape(uint32_t kind, uint32_t target_tcb, uint32_t resume_pc);

int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();
uint32_t psx_scheduler_return_tcb();
void psx_scheduler_set_return_tcb(uint32_t tcb);

void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled();

void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();

// 0 and the exception-return sentinel 0x80000048 are never dispatched nor resumed at.
int psx_is_dispatchable(uint32_t pc);

// A TCB address inside the array described by the kernel words at 0x110 (base) and 0x114 (size).
int psx_sched_tcb_valid(uint32_t tcb, uint32_t base, uint32_t size);

// Snapshot section: u32 return TCB, then 12 zero bytes.
void psx_scheduler_snapshot_write(uint8_t* buffer, uint32_t size);
int psx_scheduler_snapshot_validate(const uint8_t* section, uint32_t size, const uint8_t* ram_image);
int psx_scheduler_snapshot_read(const uint8_t* section, uint32_t size, CPUState* cpu);
