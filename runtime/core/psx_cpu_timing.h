// CPU timing model: the multiply/divide unit and the GTE run beside the instruction stream; an
// instruction that needs their result early waits. Ready cycles are absolute guest cycles on the
// timeline counter. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

// Latency tables: multiply by operand magnitude, GTE busy cycles by command number.
uint32_t psx_mult_latency_s(uint32_t rs_value);
uint32_t psx_mult_latency_u(uint32_t rs_value);
uint32_t psx_gte_cmd_latency(uint32_t command_word);

void psx_muldiv_set(CPUState* cpu, uint32_t latency_cycles);
void psx_muldiv_stall(CPUState* cpu);  // MFHI, MFLO
void psx_gte_set(CPUState* cpu, uint32_t latency_cycles);
void psx_gte_stall(CPUState* cpu);                 // MTC2, CTC2, LWC2, SWC2
void psx_gte_read(CPUState* cpu, uint8_t dest_reg);  // MFC2, CFC2: a load in flight

// The timeline's commit path, shared with the timed loads: the deferred batch folded in, the slow
// path under replay, conservative stepping or frozen time, a device service when due. Unscaled.
void psx_timing_commit_batch();
void psx_timing_charge(uint32_t cycles);
// n guest cycles through the guest cycle scale, then charged as above.
void psx_timing_charge_scaled(uint32_t cycles);
uint32_t psx_timing_scale(uint32_t cycles);
