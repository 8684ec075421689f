#include "runtime/core/load_accel.h"

#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "gpu/source_gpu_runtime.h"
#include "runtime/core/dma.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/mmio_drive.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"

int g_psx_load_delay = -1;

namespace {

enum Width : uint32_t { kByte = 0, kHalf = 1, kWord = 2, kCop = 3 };

int s_mmio_wait = -1;        // pipeline model: 1 on, 0 off
int s_poll_proof = -1;       // pipeline model: extra cycles per RAM load
int s_src_mmio_wait = -1;    // faithful model: the decimal value, 0 off
int s_src_poll_proof = -1;

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
inline bool in_ram_region(uint32_t a) { return phys(a) < 0x00800000u; }
inline bool in_scratchpad(uint32_t a) { return phys(a) - 0x1F800000u < 0x400u; }
inline bool in_io(uint32_t a) { return phys(a) - 0x1F801000u < 0x2000u; }
constexpr bool in(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }

int env_off_with_zero(const char* name) {
  const char* v = psx_env_get(name);
  return (v && v[0] == '0') ? 0 : 1;
}

int mmio_wait_on() {
  if (s_mmio_wait < 0) s_mmio_wait = env_off_with_zero("PSX_MMIO_WAIT");
  return s_mmio_wait;
}

int poll_proof() {
  if (s_poll_proof < 0) s_poll_proof = static_cast<int>(psx_env_int("PSX_POLL_PROOF", 0, 0, 0x7FFFFFFF));
  return s_poll_proof;
}

// I/O wait states per device, by access width (byte, half, word, coprocessor load).
enum WaitClass : uint8_t { kWaitNone, kWaitOne, kWaitCd, kWaitSpu };
constexpr uint8_t kWaitStates[4][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {6, 12, 24, 24}, {16, 16, 36, 36}};

constexpr WaitClass wait_class(uint32_t p) {
  if (in(p, 0x1F801C00u, 0x1F801FFFu)) return kWaitSpu;
  if (in(p, 0x1F801800u, 0x1F80180Fu)) return kWaitCd;
  if (in(p, 0x1F801810u, 0x1F801817u) || in(p, 0x1F801820u, 0x1F801827u) || in(p, 0x1F801000u, 0x1F801023u) ||
      in(p, 0x1F801040u, 0x1F80105Fu) || in(p, 0x1F801070u, 0x1F801077u) || in(p, 0x1F801080u, 0x1F80113Fu))
    return kWaitOne;
  return kWaitNone;
}

// Every device range starts and ends on a word, so one class per word of the first 4 KiB of I/O.
struct WaitClassTable {
  uint8_t v[0x400] = {};
  constexpr WaitClassTable() {
    for (uint32_t i = 0; i < 0x400; ++i) v[i] = wait_class(0x1F801000u + 4 * i);
  }
};
constexpr WaitClassTable kWaitClass;

inline uint32_t device_wait(uint32_t p, Width w) {
  const uint32_t i = p - 0x1F801000u;
  return i < 0x1000u ? kWaitStates[kWaitClass.v[i >> 2]][w] : 0;
}

inline uint8_t& absorb_slot(CPUState* cpu, uint32_t which) {
  return cpu->read_absorb[which <= PSX_CPU_NO_REG ? which : PSX_CPU_NO_REG];
}

inline uint32_t fudge(const CPUState* cpu) { return (cpu->read_fudge & 0x20) ? 2 : 0; }

// Dependency clears and retirement of the load in flight; returns the issue cycle still to be
// charged (0 when a stall absorbed it). Nothing here reads the timeline.
__attribute__((always_inline)) inline uint32_t retire_for_issue(CPUState* cpu, uint32_t target, uint32_t dep_mask) {
  // The record's fields read first: the entries' byte stores would make each later read a load again.
  const uint32_t which = cpu->read_absorb_which;
  const uint8_t left = static_cast<uint8_t>(cpu->ld_absorb);
  uint32_t w = cpu->ld_which;
  uint8_t& a = absorb_slot(cpu, which);
  uint32_t issue = 1;
  if (a != 0) {
    --a;
    issue = 0;
  }
  for (uint32_t m = dep_mask & ~1u; m; m &= m - 1) cpu->read_absorb[__builtin_ctz(m)] = 0;
  if (w == target) w = 0;
  absorb_slot(cpu, w) = left;
  cpu->read_fudge = static_cast<uint8_t>(w);
  cpu->ld_which = PSX_CPU_NO_REG;
  absorb_slot(cpu, static_cast<uint8_t>(which | (w & 31))) = 0;
  cpu->read_absorb_which = 0;
  return issue;
}

// Issue cycle, dependency clears, and retirement of the load in flight.
__attribute__((always_inline)) inline void issue_and_retire(CPUState* cpu, uint32_t target, uint32_t dep_mask) {
  if (retire_for_issue(cpu, target, dep_mask)) psx_cyc_charge(1);
}

// psx_cyc_charge(issue) followed by psx_timing_charge(n). Where the issue cycle would only grow the
// batch (below its limit, or a new batch with room for it) and the commit takes its common case,
// both are one commit with the same end state; otherwise the two charges run as they stand.
__attribute__((always_inline)) inline void charge_issue_then(uint32_t issue, uint32_t n) {
  const uint32_t batch = g_psx_cyc_batch;
  const uint64_t now = psx_cycle_count, next = psx_next_service_cycle;
  const bool quiet = (g_psx_charge_rare | psx_in_device_service) == 0;
  const bool grows = issue == 0 || (batch != 0 ? batch + 1 < g_psx_cyc_batch_limit : next > now && next - now > 1);
  if (!quiet || !grows || batch + issue > ~n) [[unlikely]] {
    if (issue) psx_cyc_charge(1);
    psx_timing_charge(n);
    return;
  }
  if ((batch | issue) != 0) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  n += batch + issue;
  if (n == 0) return;
  psx_cycle_count = now + n;
  if (now + n >= next) psx_devices_service_to_now();
}

void poll_proof_charge(uint32_t n) {
  if (n == 0 || g_ls_replay_active) return;
  if (g_psx_gcs_recip_q16 == 0x10000u) {
    const uint64_t c = psx_cycle_count;
    if (!g_event_step_conservative && g_psx_cycle_fast_limit != 0 && c + n >= c && c + n <= g_psx_cycle_fast_limit) {
      psx_cycle_count = c + n;
      return;
    }
    psx_timing_charge(n);
    return;
  }
  psx_timing_charge_scaled(n);
}

inline bool ram_direct_ok(uint32_t a) {
  return g_ls_mode == 0 && !g_ls_replay_active && g_dma_exec_depth == 0 && a <= 0xBFFFFFFFu && g_ds_recording == 0 &&
         !g_ram_read_watch_active;
}

// A read outside main RAM.
inline uint32_t bus_read_other(uint32_t a, Width w) {
  switch (w) {
    case kByte: return psx_read_byte(a);
    case kHalf: return psx_read_half(a);
    default: return psx_read_word(a);
  }
}

// An I/O register read: what bus_read_other reaches through the bus's decode when no recording
// hooks the load, taken directly.
inline uint32_t io_read(uint32_t a, Width w) {
  if ((g_ls_mode | g_ds_recording) != 0 || a >= 0xC0000000u) [[unlikely]]
    return bus_read_other(a, w);
  switch (w) {
    case kByte: return mmio_drive_byte(phys(a)) ? mmio_drive_read8(phys(a)) : mmio_read8(phys(a));
    case kHalf: return mmio_read16(phys(a));
    default: return mmio_read32(phys(a));
  }
}

inline uint32_t bus_read(uint32_t a, Width w) {
  if (w == kByte && in_ram_region(a) && ram_direct_ok(a)) return memory_get_ram_ptr()[phys(a) & g_psx_ram_mask];
  return bus_read_other(a, w);
}

// The pipeline model for word, half-word and byte loads; timing_only skips the read. One copy per
// entry point, so the width and the read are known where it runs.
template <Width w, bool timing_only>
__attribute__((always_inline)) inline uint32_t pipeline_load(CPUState* cpu, uint32_t a, uint32_t target,
                                                             uint32_t dep_mask) {
  if (!psx_load_delay_enabled()) return timing_only ? 0 : bus_read(a, w);
  const uint32_t issue = retire_for_issue(cpu, target, dep_mask);
  if (in_scratchpad(a)) {
    if (issue) psx_cyc_charge(1);
    cpu->ld_absorb = 0;
    cpu->ld_which = static_cast<uint8_t>(target);
    return timing_only ? 0 : bus_read_other(a, w);
  }
  const uint32_t penalty = g_dma_cpu_read_wait;
  uint32_t lat, after = 0;
  const bool ram = in_ram_region(a);
  if (ram)
    lat = penalty + 5;
  else if (in_io(a)) {
    lat = penalty + 2 + (mmio_wait_on() ? device_wait(phys(a), timing_only ? kWord : w) : 0);
    after = timing_only ? 0 : 2;
  } else
    lat = penalty + 2;
  cpu->ld_absorb = lat;
  charge_issue_then(issue, lat + fudge(cpu) - after);
  cpu->ld_which = static_cast<uint8_t>(target);
  if (ram) poll_proof_charge(static_cast<uint32_t>(poll_proof()));
  if (timing_only) return 0;
  const uint32_t v = ram ? bus_read(a, w) : after ? io_read(a, w) : bus_read_other(a, w);
  if (after) psx_timing_charge(after);
  return v;
}

// A held answer's load latency at physical I/O address p, the DMA read wait apart.
inline uint32_t held_io_latency(uint32_t p, Width w) { return 2 + (s_mmio_wait ? device_wait(p, w) : 0); }

// A byte or aligned word load from an I/O register whose held answer (mmio_held.h) stands through the
// whole access, as pipeline_load and the I/O decode take it there: the pipeline step, the answer and
// the access's charges, worked out before anything is changed. The answer with bit 32 set; 0: nothing
// done (no answer held, a charge would reach the service cycle, or anything either tests is on).
template <Width w>
__attribute__((always_inline)) inline uint64_t held_io_load(CPUState* cpu, uint32_t a, uint32_t target,
                                                            uint32_t dep_mask) {
  const PsxMmioHeld& h = g_psx_mmio_held;
  if (h.before == 0 || !in_io(a) || a >= 0xC0000000u) return 0;
  // The switches unread yet are the general path's to read.
  if ((static_cast<uint32_t>(g_psx_load_delay ^ 1) | g_psx_charge_rare | static_cast<uint32_t>(s_mmio_wait >> 1)) != 0 ||
      h.gen != g_psx_mmio_gen || psx_mmio_held_refused())
    return 0;
  const uint32_t p = phys(a);
  const uint32_t* held = psx_mmio_held_find(psx_mmio_held_key(p, w == kByte ? 1 : 4));
  if (!held) return 0;
  // The issue cycle unless a stall absorbs it, the latency with the retired load's fudge, then the two
  // cycles after the read; the batch commits with the first charge.
  const uint32_t batch = g_psx_cyc_batch;
  const uint32_t issue = absorb_slot(cpu, cpu->read_absorb_which) == 0 ? 1 : 0;
  const uint32_t retired = cpu->ld_which == target ? 0 : cpu->ld_which;
  const uint32_t lat = g_dma_cpu_read_wait + held_io_latency(p, w);
  const uint32_t n = lat + ((retired & 0x20) ? 2 : 0) - 2;
  const uint64_t t = psx_cycle_count + batch + issue + n;  // where the held answer is asked
  // charge_issue_then's common case (an empty batch grows, as t + 2 is below the service cycle), no
  // service in either charge, the answer standing at t.
  if ((issue != 0 && batch != 0 && batch + 1 >= g_psx_cyc_batch_limit) || batch + issue > ~n ||
      t + 2 >= psx_next_service_cycle || t >= h.before)
    return 0;
  retire_for_issue(cpu, target, dep_mask);
  cpu->ld_absorb = lat;
  if ((batch | issue) != 0) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  psx_cycle_count = t + 2;
  cpu->ld_which = static_cast<uint8_t>(target);
  psx_mmio_held_access();
  return uint64_t(1) << 32 | *held;
}

int src_mmio_wait() {
  if (s_src_mmio_wait < 0) {
    const char* v = psx_env_get("PSX_MMIO_WAIT");
    s_src_mmio_wait = (v && v[0]) ? static_cast<int>(psx_env_int("PSX_MMIO_WAIT", 1, 0, 0x7FFFFFFF)) : 1;
  }
  return s_src_mmio_wait;
}

int src_poll_proof() {
  if (s_src_poll_proof < 0) s_src_poll_proof = static_cast<int>(psx_env_int("PSX_POLL_PROOF", 0, 0, 0x7FFFFFFF));
  return s_src_poll_proof;
}

}  // namespace

int psx_load_delay_resolve() {
  g_psx_load_delay = env_off_with_zero("PSX_LOAD_DELAY");
  return g_psx_load_delay;
}

int psx_load_poll_proof() { return poll_proof(); }

uint32_t psx_cyc_load_word_ram_inline(CPUState* cpu, uint32_t a, uint32_t target, uint32_t dep_mask) {
  if (psx_load_delay_enabled()) {
    issue_and_retire(cpu, target, dep_mask);
    cpu->ld_absorb = 5;
    psx_timing_charge(5 + fudge(cpu));
    cpu->ld_which = static_cast<uint8_t>(target);
  }
  const uint32_t p = phys(a) & g_psx_ram_mask;
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + p, 4);
  if (g_ram_read_watch_active) machine_debug().ram_read_watch(p, v);
  return v;
}

uint32_t source_bus_load(CPUState* cpu, uint32_t a, uint32_t target, uint32_t dep_mask, uint32_t width,
                         int timing_only, int cop_load) {
  const Width w = width == 1 ? kByte : width == 2 ? kHalf : kWord;
  if (!cop_load) {
    if (!psx_load_delay_enabled()) return timing_only ? 0 : bus_read(a, w);
    issue_and_retire(cpu, target, dep_mask);
  }
  absorb_slot(cpu, cpu->read_absorb_which) = 0;
  cpu->read_absorb_which = 0;
  const uint32_t p = phys(a);
  if (in_scratchpad(a)) {
    cpu->ld_absorb = 0;
    cpu->ld_which = static_cast<uint8_t>(target);
    return timing_only ? 0 : bus_read(a, w);
  }
  uint32_t t;
  const bool io = in_io(a);
  if (in_ram_region(a))
    t = 7;
  else if (src_mmio_wait() == 0)
    t = 4;
  else if (in(p, 0x1F801800u, 0x1F80180Fu))
    t = 6 * width + 4;
  else if (in(p, 0x1F801C00u, 0x1F801FFFu))
    t = width == 4 ? 40 : 20;
  else if (in(p, 0x1F801000u, 0x1F801023u) || in(p, 0x1F801040u, 0x1F80105Fu) || in(p, 0x1F801070u, 0x1F801077u) ||
           in(p, 0x1F801080u, 0x1F80113Fu) || in(p, 0x1F801810u, 0x1F801817u) || in(p, 0x1F801820u, 0x1F801827u))
    t = 5;
  else
    t = 4;
  const uint32_t cop = cop_load ? 1 : 0;
  const uint32_t u = dma_cpu_read_penalty() + t - cop;
  cpu->ld_absorb = u - 2;
  const uint32_t b = cpu->read_fudge == PSX_CPU_NO_REG ? u : u - 2;
  uint32_t after = io ? 2 - cop : 0;
  bool split = false;
  if (a <= 0xBFFFFFFFu && !timing_only) {
    if (in(p, 0x1F801800u, 0x1F80180Fu) ||
        (!cop_load && (in(p, 0x1F801070u, 0x1F801077u) || in(p, 0x1F801080u, 0x1F8010FFu) ||
                       (width == 4 && in(p, 0x1F801810u, 0x1F801817u))))) {
      after = t - 2 - cop;
      split = true;
    }
  }
  psx_timing_charge(b - after);
  if (split) psx_devices_service_to_now();
  cpu->ld_which = static_cast<uint8_t>(target);
  const uint32_t n = static_cast<uint32_t>(src_poll_proof());
  if (in_ram_region(a) && n > 0 && !g_ls_replay_active) {
    if (g_event_step_conservative || psx_cycle_count + n > g_psx_cycle_fast_limit)
      psx_timing_charge(n);
    else
      psx_cycle_count += n;
  }
  const uint32_t v = timing_only ? 0 : bus_read(a, w);
  psx_timing_charge(after);
  return v;
}

namespace {

// The timed loads but for a held answer: out of line, so that the held one needs no frame.
template <Width w>
[[gnu::noinline]] uint32_t cyc_load_general(CPUState* cpu, uint32_t a, uint32_t target, uint32_t dep_mask) {
  if (source_gpu_runtime_active()) [[unlikely]]
    return source_bus_load(cpu, a, target, dep_mask, w == kByte ? 1 : w == kHalf ? 2 : 4, 0, 0);
  return pipeline_load<w, false>(cpu, a, target, dep_mask);
}

}  // namespace

// Held answers are never left while the faithful model's bus timing runs (psx_mmio_held_keep), which
// starts only on a cold machine.
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t a, uint32_t target, uint32_t dep_mask) {
  if (const uint64_t held = held_io_load<kWord>(cpu, a, target, dep_mask)) return static_cast<uint32_t>(held);
  return cyc_load_general<kWord>(cpu, a, target, dep_mask);
}

uint32_t psx_held_io_load_latency(uint32_t physical_address, uint32_t width) {
  if ((s_mmio_wait >> 1) != 0 || !in_io(physical_address) || (width != 1 && width != 4)) return 0;
  return held_io_latency(physical_address, width == 1 ? kByte : kWord);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t a, uint32_t target, uint32_t dep_mask) {
  return cyc_load_general<kHalf>(cpu, a, target, dep_mask);
}

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t a, uint32_t target, uint32_t dep_mask) {
  if (const uint64_t held = held_io_load<kByte>(cpu, a, target, dep_mask)) return static_cast<uint32_t>(held);
  return cyc_load_general<kByte>(cpu, a, target, dep_mask);
}

void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t a, uint32_t target, uint32_t dep_mask) {
  if (source_gpu_runtime_active()) [[unlikely]] {
    source_bus_load(cpu, a, target, dep_mask, 4, 1, 0);
    return;
  }
  pipeline_load<kWord, true>(cpu, a, target, dep_mask);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t a) {
  if (source_gpu_runtime_active()) [[unlikely]]
    return source_bus_load(cpu, a, PSX_CPU_NO_REG, 0, 4, 0, 1);
  absorb_slot(cpu, cpu->read_absorb_which) = 0;
  cpu->read_absorb_which = 0;
  if (in_scratchpad(a)) {
    cpu->ld_which = PSX_CPU_NO_REG;
    cpu->ld_absorb = 0;
    return psx_read_word(a);
  }
  const bool ram = in_ram_region(a), io = in_io(a);
  const uint32_t d = ram ? 3 : io ? (mmio_wait_on() ? device_wait(phys(a), kCop) : 0) : 0;
  const uint32_t penalty = g_dma_cpu_read_wait;
  cpu->ld_absorb = penalty + d + 1;
  psx_timing_charge(penalty + d + 1 + fudge(cpu) - (io ? 1 : 0));
  cpu->ld_which = PSX_CPU_NO_REG;
  uint32_t v;
  if (ram) {
    poll_proof_charge(static_cast<uint32_t>(poll_proof()));
    const uint32_t idx = phys(a) & g_psx_ram_mask;
    if (ram_direct_ok(a) && idx + 4 <= g_psx_ram_mask + 1) {
      std::memcpy(&v, memory_get_ram_ptr() + idx, 4);
    } else {
      v = psx_read_word(a);
    }
  } else {
    v = psx_read_word(a);
  }
  if (io) psx_timing_charge(1);
  return v;
}
