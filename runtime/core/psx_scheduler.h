// The run loop of the guest: picks the next guest address (the current BIOS thread's resume address,
// an address handed in by an escape, or pc) and dispatches it through the active BIOS back-end.
//
// Code deep inside guest execution that must abandon the host call stack escapes with a non-local
// jump back into the loop; the landing point resets what the abandoned stack owned. Anything that
// can be skipped by an escape is plain data. Emulator thread only.
//
// The loop, the BIOS back-end registry and the fibers are a library of their own below the core: what
// they ask of the core (the landing resets, the thread contexts, the interrupt check's resume address)
// goes through the table the core installs at set-up (scheduler_machine_install).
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

// What the loop and the registry ask of the machine around them. A slot is called per escape, thread
// switch, resume or activation, never per instruction. The idle table resets nothing, restores no
// context (the thread resumes at pc) and arms nothing.
struct PsxSchedulerMachine {
  uint32_t size;  // sizeof(PsxSchedulerMachine): a table of another size is refused
  // At the landing point: resets what the host stack an escape abandoned owned.
  void (*landing_reset)();
  // A resume at `pc` was requested: the compiled code's interrupt check resumes there.
  void (*resume_armed)(uint32_t pc);
  // The first dispatch after a restored resume: the interrupt edge check at its entry.
  void (*resume_entry_check)(CPUState* cpu, uint32_t pc);
  // Loads the thread's saved registers at `tcb` into cpu; returns its resume address.
  uint32_t (*restore_thread)(CPUState* cpu, uint32_t tcb);
  // A BIOS back-end was made active: the high-level BIOS calls start off for it.
  void (*backend_activated)();
};
// Null puts the idle table back; 0, keeping the installed one, when the table's size differs.
int psx_scheduler_machine_install(const PsxSchedulerMachine* machine);
extern const PsxSchedulerMachine* g_psx_scheduler_machine;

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
