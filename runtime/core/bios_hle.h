// The high-level BIOS hook: recompiled BIOS code asks it before every A0/B0/C0 kernel call and at
// the shell entry. Selected event services run here as host code, and the boot intro can be
// skipped. Every call is logged into a ring the debug server reads. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

typedef int (*PsxBiosHleHook)(CPUState* cpu, uint32_t vector);
// Null: the BIOS always runs its own code. BIOS modules receive its address.
extern PsxBiosHleHook g_psx_bios_hle_hook;

constexpr uint32_t kHleRingEntries = 16384;

enum : uint8_t { kHlePassed = 0, kHleHandled = 1, kHleShellSkipped = 2 };

struct PsxHleRingEntry {
  uint64_t seq;
  uint64_t first_cycle;
  uint64_t last_cycle;
  uint32_t vector;  // 0xA0, 0xB0, 0xC0 or the shell entry address
  uint32_t function;
  uint32_t a[4];
  uint32_t ra;
  uint32_t result;
  uint32_t repeat;
  uint32_t tcb;
  uint8_t outcome;
  uint8_t in_exception;
};

// 1: handled (the BIOS returns to its caller with v0 as set here); 0: the BIOS runs its own code.
int bios_hle_dispatch(CPUState* cpu, uint32_t vector);
void psx_bios_hle_configure(int calls, int boot_skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
int psx_bios_hle_boot_turbo_active();
const char* psx_bios_hle_backend_name();
uint64_t psx_hle_ring_seq();
const PsxHleRingEntry* psx_hle_ring_entry(uint64_t seq);
