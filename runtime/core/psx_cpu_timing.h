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

// GTE busy cycles by command number; in line, since every command asks.
struct PsxGteLatencies {
  uint8_t v[64] = {};
  constexpr PsxGteLatencies() {
    constexpr uint8_t kCycles[][2] = {
        {0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},  {0x13, 18},
        {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16}, {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},
        {0x29, 7},  {0x2A, 16}, {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38},
    };
    for (const auto& e : kCycles) v[e[0]] = e[1];
  }
};
inline constexpr PsxGteLatencies kPsxGteLatencies;
inline uint32_t psx_gte_cmd_latency(uint32_t command_word) { return kPsxGteLatencies.v[command_word & 0x3F]; }

void psx_muldiv_set(CPUState* cpu, uint32_t latency_cycles);
void psx_muldiv_stall(CPUState* cpu);  // MFHI, MFLO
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
  if (((g_psx_charge_rare & kPsxChargeRareCommit) != 0) | (batch > ~cycles))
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

// A command's start: waits for the previous one, then marks the unit busy. In line, without a
// branch on the wait, for the common case: no cycle scale, no replay, conservative stepping or frozen
// time, and no device due by the start; an open batch is folded in as its commit would. Otherwise
// the stall and the scale as everywhere else.
inline void psx_gte_set(CPUState* cpu, uint32_t latency_cycles) {
  const uint64_t now = psx_cycle_count + g_psx_cyc_batch, ready = cpu->gte_ready_cycle;
  const uint64_t start = now < ready ? ready : now;
  if ((g_psx_charge_rare == 0) & (start < psx_next_service_cycle)) [[likely]] {
    psx_cycle_count = start;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    cpu->gte_ready_cycle = start + latency_cycles;
    return;
  }
  psx_gte_stall(cpu);
  cpu->gte_ready_cycle = psx_cycle_count + psx_timing_scale(latency_cycles);
}
