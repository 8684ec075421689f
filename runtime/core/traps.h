// Trap entries: SYSCALL, BREAK, overflow, unaligned access and jumps to addresses without code.
// On entry pc holds the trapping instruction; on return pc = 0 continues after it, any other pc is
// where to continue. Unrecoverable traps write psx_crash.txt and halt. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

// Why the last trap left pc = 0: 1 ChangeThread to the running thread, 2 a fiber switch came back,
// 3 a critical-section call, 4 an unknown dispatch survived.
extern int g_pc0_reason;
extern int32_t g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;

// Writes the message and a newline to psx_crash.txt, then halts.
[[noreturn]] void trap_crash(const char* message);

int psx_syscall(CPUState* cpu, uint32_t code);
int psx_guest_syscalls_active();
[[noreturn]] void psx_break(CPUState* cpu, uint32_t code, uint32_t address);
int psx_game_break(CPUState* cpu, uint32_t code, uint32_t address, int skip_vector);
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t address);
void psx_break_guest_vector_stats(uint32_t out[3]);
[[noreturn]] void psx_arith_overflow(CPUState* cpu);
[[noreturn]] void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t insn_address);
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t physical_target);

void psx_bail_record(uint32_t site_return, uint32_t site_sp, uint32_t wild_address, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site_return, uint32_t* wild_address, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* distinct);
void psx_ra_tripwire(CPUState* cpu, uint32_t previous_ra, uint32_t address, uint32_t site);
