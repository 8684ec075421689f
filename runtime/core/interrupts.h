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

// 1 while the CPU runs an exception handler this runtime delivered (0 until delivery exists).
int psx_get_in_exception();

