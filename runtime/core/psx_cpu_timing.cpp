/*
 * Moves guest time forward on the shared cycle counter and works out how long an instruction waits
 * for the multiply/divide unit or the GTE. Starting a multiply or divide stores an absolute ready
 * cycle; a later stall or read charges the difference. Each of these first commits the open batch,
 * since the counter alone lags behind by that amount.
 */
#include "runtime/core/psx_cpu_timing.h"

#include <bit>

#include "runtime/core/psx_cycles.h"

namespace {

// Indexed by leading zeros of (operand | 0x400): magnitudes below 0x800 take 7 cycles, below
// 0x100000 take 10, the rest 14.
constexpr uint8_t PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                        10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};


// A service cycle of 0 means a service is due at once.
inline bool service_due() { return psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle; }

}  // namespace

void psx_timing_charge_slow(uint32_t n) {
  if (g_psx_cyc_batch) {
    const uint32_t batch = g_psx_cyc_batch;
    // Cleared before any service or slow advance, so the same cycles are not counted twice.
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    // The sum would not fit 32 bits, so the batch is committed alone first: with n = 0xFFFFFFF8, a
    // batch of 16 exceeds the 7 left.
    if (batch > 0xFFFFFFFFu - n) {
      psx_cycle_count += batch;
      if (service_due() && !psx_in_device_service) psx_devices_service_to_now();
    } else {
      n += batch;
    }
  }
  if (n == 0) return;
  if ((g_psx_charge_rare & kPsxChargeRareCommit) != 0) [[unlikely]] {
    psx_advance_cycles_slow(n);
    return;
  }
  psx_cycle_count += n;
  if (!psx_in_device_service && service_due()) psx_devices_service_to_now();
}

// psx_timing_charge(0) without its overflow test: committing the batch alone cannot overflow.
void psx_timing_commit_batch() {
  const uint32_t batch = g_psx_cyc_batch;
  if (!batch) return;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if ((g_psx_charge_rare & kPsxChargeRareCommit) != 0) [[unlikely]] {
    psx_advance_cycles_slow(batch);
    return;
  }
  psx_cycle_count += batch;
  if (!psx_in_device_service && service_due()) psx_devices_service_to_now();
}

uint32_t psx_timing_scale(uint32_t n) {
  if (g_psx_gcs_recip_q16 == 0x10000u) return n;
  // 16.16 fixed point with the fraction carried over. At a factor of 0x8000, charging 3 twice from
  // a zero fraction gives 1, then 2: no half cycle is lost.
  const uint64_t t = uint64_t(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
  g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFF);
  return static_cast<uint32_t>(t >> 16);
}

void psx_timing_charge_scaled(uint32_t n) { psx_timing_charge(psx_timing_scale(n)); }

uint32_t psx_mult_latency_s(uint32_t x) {
  // Folds a negative operand onto its complement: -2048 becomes 0x7FF and takes 7 cycles, while
  // +2048 takes 10.
  const uint32_t mag = x ^ static_cast<uint32_t>(static_cast<int32_t>(x) >> 31);
  return PSX_MULT_TAB24[std::countl_zero(mag | 0x400u)];
}

uint32_t psx_mult_latency_u(uint32_t x) { return PSX_MULT_TAB24[std::countl_zero(x | 0x400u)]; }

void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
  psx_timing_commit_batch();
  cpu->muldiv_ready_cycle = psx_cycle_count + psx_timing_scale(latency);
}

void psx_muldiv_stall(CPUState* cpu) {
  psx_timing_commit_batch();
  const uint64_t now = psx_cycle_count, ready = cpu->muldiv_ready_cycle;
  if (now >= ready) return;
  // One cycle short is hidden by the issue of the move itself.
  if (ready == now + 1) {
    cpu->muldiv_ready_cycle = now;
    return;
  }
  const uint64_t d = ready - now;
  // The wait also uses up this register's absorb count, down to 0: a count of 5 becomes 2 after
  // waiting 3 cycles.
  uint8_t& a = cpu->read_absorb[cpu->read_absorb_which <= PSX_CPU_NO_REG ? cpu->read_absorb_which : PSX_CPU_NO_REG];
  a = d >= a ? 0 : static_cast<uint8_t>(a - d);
  // Not scaled again, because the latency was scaled when the ready cycle was set.
  psx_timing_charge(static_cast<uint32_t>(d));
}

void psx_gte_stall(CPUState* cpu) {
  psx_timing_commit_batch();
  if (psx_cycle_count < cpu->gte_ready_cycle) psx_timing_charge(static_cast<uint32_t>(cpu->gte_ready_cycle - psx_cycle_count));
}

void psx_gte_read(CPUState* cpu, uint8_t dest_reg) {
  psx_timing_commit_batch();
  if (psx_cycle_count < cpu->gte_ready_cycle) {
    const uint32_t d = static_cast<uint32_t>(cpu->gte_ready_cycle - psx_cycle_count);
    cpu->ld_absorb = d;
    psx_timing_charge(d);
  } else {
    // Without a wait the field is reset, so an earlier read's value does not linger.
    cpu->ld_absorb = 0;
  }
  cpu->ld_which = dest_reg;
}
