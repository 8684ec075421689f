// CPU timing model: the multiply/divide unit and the GTE run beside the instruction stream; an
// instruction that needs their result early waits. Ready cycles are absolute guest cycles on the
// timeline counter. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"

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
void psx_timing_charge_slow(uint32_t cycles);
// Charged by every timed load, so the common case stays in line: no replay, conservative stepping or
// frozen time and no overflow of the batch folded in; the device service stays a call.
inline void psx_timing_charge(uint32_t cycles) {
  const uint32_t batch = g_psx_cyc_batch;
  if (((g_ls_replay_active | g_event_step_conservative | g_psx_guest_time_frozen) != 0) | (batch > ~cycles))
    [[unlikely]] {
    psx_timing_charge_slow(cycles);
    return;
  }
  if (batch != 0) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    cycles += batch;
  }
  if (cycles == 0) return;
  const uint64_t t = psx_cycle_count + cycles;
  psx_cycle_count = t;
  if (!psx_in_device_service && t >= psx_next_service_cycle) psx_devices_service_to_now();
}
// n guest cycles through the guest cycle scale, then charged as above.
void psx_timing_charge_scaled(uint32_t cycles);
uint32_t psx_timing_scale(uint32_t cycles);
