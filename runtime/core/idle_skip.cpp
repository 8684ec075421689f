/*
 * Watches successive interrupt checks for a loop whose iterations differ at most by a counter
 * falling by one, then jumps guest time forward over several iterations at once. Each check
 * reaches psx_idle_note_check, which either restarts tracking or compares the iteration with the
 * last snapshot. Enough identical iterations in a row lead to skip, which bounds the jump by the
 * next observable event and lowers the counter to match. The tracking state belongs to one check
 * site at a time, and audited sites may also keep their counter in memory.
 */
#include <algorithm>

#include "common/psx_env.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "input/sio.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

int g_idle_skip_enabled = -1;
int g_idle_skip_ext = -1;
int32_t g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_quantum = 0;
uint32_t g_idle_skip_last_pc = 0;

namespace {

// Misaligned as a word address, so it can't be taken for a real counter store.
constexpr uint32_t kNoStore = 0xFFFFFFFFu;
constexpr uint32_t kMaxQuantum = 0x8000;
constexpr uint64_t kMaxSkipCycles = 1200000;
constexpr uint32_t kStreakToSkip = 4;
constexpr uint32_t kMaxEdges = 8;
// Distinct from kNoRegisterChange: this one means the registers fit no skippable pattern, the
// other that none of them moved. Values from 1 up name the counting register.
constexpr int kNoPattern = -2;
constexpr int kNoRegisterChange = -1;

// Tracking of one check site.
uint32_t s_idle_pc = 0;
bool s_idle_have_snap = false;
uint32_t s_idle_gpr[32];
uint32_t s_idle_hi = 0, s_idle_lo = 0;
uint32_t s_idle_store_addr = kNoStore;
uint32_t s_idle_store_val = 0;
// Edges are checks seen at other sites between two visits to the tracked one.
uint32_t s_idle_edges = 0, s_idle_iter_edges = 0;
uint32_t s_idle_streak = 0;
uint32_t s_idle_quantum = 0;
int s_idle_progress_reg = kNoPattern;
int32_t s_idle_progress_delta = 0;
int s_idle_mem_progress = 0;
uint64_t s_idle_last_cycle = 0, s_idle_last_stores = 0, s_idle_last_mmio = 0;

// Configuration.
int s_idle_audited_only = 0;
uint32_t s_idle_sites[16];
int s_idle_site_count = 0;
void (*s_idle_host_write)(uint32_t, uint32_t) = nullptr;
int32_t s_dummy_track = 0;
uint32_t s_dummy_addr = kNoStore, s_dummy_val = 0;
int32_t* s_track = &s_dummy_track;
uint32_t* s_last_addr = &s_dummy_addr;
uint32_t* s_last_val = &s_dummy_val;

void clear_pattern() {
  s_idle_quantum = 0;
  s_idle_progress_reg = kNoPattern;
  s_idle_progress_delta = 0;
  s_idle_mem_progress = 0;
}

void note_counters() {
  s_idle_last_cycle = psx_get_cycle_count();
  s_idle_last_stores = g_guest_store_count;
  s_idle_last_mmio = g_mmio_access_count;
}

void take_snapshot(const CPUState* cpu) {
  for (int r = 1; r < 32; ++r) s_idle_gpr[r] = cpu->gpr[r];
  s_idle_hi = cpu->hi;
  s_idle_lo = cpu->lo;
  s_idle_have_snap = true;
}

// Takes no snapshot: this visit only sets the baseline counters, and the next clean visit to the
// same site records the registers.
void restart(uint32_t pc) {
  s_idle_pc = pc;
  s_idle_streak = 0;
  clear_pattern();
  s_idle_have_snap = false;
  s_idle_store_addr = kNoStore;
  s_idle_edges = 0;
  note_counters();
}

// Site 0 means nothing is tracked, so the next check that gets through starts afresh.
void forget() {
  s_idle_pc = 0;
  s_idle_streak = 0;
  s_idle_have_snap = false;
  s_idle_edges = 0;
}

bool is_site(uint32_t pc) {
  for (int i = 0; i < s_idle_site_count; ++i)
    if (s_idle_sites[i] == pc) return true;
  return false;
}

void first_snapshot(const CPUState* cpu, uint32_t store_addr, uint32_t store_val) {
  take_snapshot(cpu);
  s_idle_store_addr = store_addr;
  s_idle_store_val = store_val;
  s_idle_iter_edges = s_idle_edges;
  s_idle_streak = 0;
  clear_pattern();
  s_idle_edges = 0;
  note_counters();
}

// Guest time over n iterations of q cycles, up to the event bound; the loop's counter follows.
void skip(CPUState* cpu, uint32_t pc, uint32_t q) {
  const bool edges = s_idle_iter_edges != 0;
  const bool mem = s_idle_mem_progress != 0;
  // The bound is counted from the devices' time, which the counter may be ahead of.
  uint64_t e = psx_idle_cycles_to_next_observable_event();
  const uint64_t lag = psx_get_cycle_count() - psx_devices_synced_cycle();
  if (lag >= e) return;
  e -= lag;
  if (q >= e) return;
  // Without edges the count rounds up, so the last iteration reaches the event; with edges it
  // stays short of it. For e = 100 and q = 30 that is 4 iterations (120 cycles) or 3 (90 cycles).
  uint64_t n = edges ? (e - 1) / q : (e + q - 1) / q;
  const int r = s_idle_progress_reg;
  if (r >= 1) {
    const uint32_t v = cpu->gpr[r];
    // Leaves the counter at 1 or more, so the guest itself runs the iteration that ends the loop:
    // a value of 5 allows at most 4 skipped iterations.
    n = std::min<uint64_t>(n, v <= 1 ? 0 : v - 1);
  }
  if (mem) {
    const int32_t v = static_cast<int32_t>(s_idle_store_val);
    n = std::min<uint64_t>(n, v <= 1 ? 0 : uint64_t(v) - 1);
  }
  // A jump over the limit is dropped whole, not shortened.
  if (n == 0 || n * q > kMaxSkipCycles) return;
  if (r >= 1) cpu->gpr[r] -= uint32_t(n);
  if (mem) s_idle_host_write(s_idle_store_addr, s_idle_store_val - uint32_t(n));
  g_idle_skip_last_quantum = q;
  ++g_idle_skip_count;
  g_idle_skip_cycles += n * q;
  g_idle_skip_last_pc = pc;
  // q is a difference of two cycle counter readings, so n * q is already in that counter's units.
  psx_cycles_commit_unscaled(uint32_t(n * q));
  // Four more matching iterations are needed before the next skip. The snapshot is retaken after
  // the counter was lowered, or the next comparison would see a drop of n + 1 instead of 1.
  s_idle_streak = 0;
  take_snapshot(cpu);
  if (mem)
    s_idle_store_val -= uint32_t(n);
  else
    s_idle_store_addr = kNoStore;
  note_counters();
}

// One more iteration at the tracked site: does it repeat the last one's pattern?
void compare(CPUState* cpu, uint32_t pc, bool stored, uint32_t store_addr, uint32_t store_val) {
  // Device registers can change by themselves or react to being read, so an iteration that touched
  // one can't stand for the next.
  if (g_mmio_access_count != s_idle_last_mmio) {
    restart(pc);
    return;
  }
  int changed = 0, k = 0;
  for (int r = 1; r < 32; ++r)
    if (cpu->gpr[r] != s_idle_gpr[r]) ++changed, k = r;
  int reg = kNoPattern;
  int32_t delta = 0;
  if (cpu->hi == s_idle_hi && cpu->lo == s_idle_lo) {
    if (changed == 0) {
      reg = kNoRegisterChange;
    } else if (changed == 1) {
      delta = static_cast<int32_t>(cpu->gpr[k] - s_idle_gpr[k]);
      // One changed register counts only when it fell by exactly 1; any other single change leaves
      // kNoPattern and breaks the streak.
      if (cpu->gpr[k] == s_idle_gpr[k] - 1) reg = k;
    }
  }
  bool broken = false;
  int mem = 0;
  if (stored) {
    // The store must hit the same address with a value one lower and still above 1, such as 9 and
    // then 8. If a register counts too, it must hold the stored value, so that skip can lower both
    // by the same n.
    if (store_addr == s_idle_store_addr && store_val == s_idle_store_val - 1 && store_val > 1 &&
        (reg < 1 || cpu->gpr[reg] == store_val))
      mem = 1;
    else
      broken = true;
  } else if (s_idle_store_addr != kNoStore) {
    broken = true;
  }
  const uint32_t q = static_cast<uint32_t>(psx_get_cycle_count() - s_idle_last_cycle);
  // A zero quantum would divide by zero in skip.
  if (q == 0 || q > kMaxQuantum || reg == kNoPattern) broken = true;
  if (broken) {
    s_idle_streak = 0;
    clear_pattern();
  } else if (q == s_idle_quantum && reg == s_idle_progress_reg && delta == s_idle_progress_delta &&
             mem == s_idle_mem_progress && s_idle_edges == s_idle_iter_edges) {
    // The cap only keeps the streak from growing without end.
    if (s_idle_streak < 1000000) ++s_idle_streak;
  } else {
    s_idle_quantum = q;
    s_idle_progress_reg = reg;
    s_idle_progress_delta = delta;
    s_idle_mem_progress = mem;
    s_idle_streak = 1;
  }
  // The baseline moves on even after a broken pattern, so the next iteration is always compared
  // with its direct predecessor.
  s_idle_store_val = store_val;
  s_idle_store_addr = stored ? store_addr : kNoStore;
  s_idle_iter_edges = s_idle_edges;
  take_snapshot(cpu);
  s_idle_edges = 0;
  note_counters();
  // A loop that passes other check sites is skipped only when its counter lives in memory.
  if (s_idle_streak >= kStreakToSkip && (s_idle_iter_edges == 0 || s_idle_mem_progress)) skip(cpu, pc, q);
}

// No store this iteration: compare with the last one, or begin with a snapshot.
void storeless_iteration(CPUState* cpu, uint32_t pc) {
  if (pc != s_idle_pc) {
    restart(pc);
  } else if (s_idle_have_snap) {
    compare(cpu, pc, false, kNoStore, 0);
  } else if (g_mmio_access_count == s_idle_last_mmio) {
    first_snapshot(cpu, kNoStore, 0);
  } else {
    restart(pc);
  }
}

// Accepts aligned words in the low 8 MiB of a segment or in the 1 KiB scratchpad. 0x801FFF00
// passes; 0x1F801070 is a device register and fails.
bool counter_store_address(uint32_t a) {
  if (a == kNoStore || (a & 3) != 0) return false;
  const uint32_t p = a & 0x1FFFFFFFu;
  return (a & 0x1F800000u) == 0 || (p >= 0x1F800000u && p < 0x1F800400u);
}

void audited_path(CPUState* cpu, uint32_t pc, bool other) {
  const bool io = g_mmio_access_count != s_idle_last_mmio;
  // Up to eight foreign checks are counted as part of the loop. A ninth, or one after a device
  // access, falls through and ends in a restart at the new site.
  if (other && s_idle_edges < kMaxEdges && !io) {
    ++s_idle_edges;
    return;
  }
  const uint64_t stores = g_guest_store_count - s_idle_last_stores;
  if (stores == 0) {
    storeless_iteration(cpu, pc);
    return;
  }
  const uint32_t a = *s_last_addr, v = *s_last_val;
  // The bus records only the last store, so the address and value describe the whole iteration
  // only when there was exactly one.
  if (stores == 1 && counter_store_address(a) && pc == s_idle_pc && !io) {
    if (s_idle_have_snap)
      compare(cpu, pc, true, a, v);
    else
      first_snapshot(cpu, a, v);
    return;
  }
  restart(pc);
}

}  // namespace

int psx_idle_skip_is_enabled() {
  // Returns before the environment is looked up, so the setting stays unresolved until a session
  // without either mode asks.
  if (machine_session().netplay_active() || machine_session().selfcheck_enabled()) return 0;
  if (g_idle_skip_enabled < 0) g_idle_skip_enabled = psx_env_leading_one("PSX_IDLE_SKIP") ? 1 : 0;
  return g_idle_skip_enabled;
}

void psx_idle_note_check(CPUState* cpu, uint32_t pc) {
  // Leaves the tracked state untouched, unlike the refusals below that forget it.
  if (g_ls_mode == 2 || g_ls_replay_active || g_idle_note_suppress) return;
  if (!psx_idle_skip_is_enabled()) {
    if (s_idle_audited_only) *s_track = 0;
    return;
  }
  if (s_idle_audited_only && !is_site(pc)) {
    forget();
    clear_pattern();
    *s_track = 0;
    return;
  }
  if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
    forget();
    return;
  }
  const bool other = s_idle_pc != 0 && pc != s_idle_pc;
  // A check elsewhere is judged by the tracked site, so an audited loop isn't dropped when it
  // passes a site that isn't on the list.
  const uint32_t site = other ? s_idle_pc : pc;
  if (g_idle_skip_ext < 0) g_idle_skip_ext = psx_env_leading_one("PSX_IDLE_SKIP_EXT") ? 1 : 0;
  // The host writer is called without a null check in skip, so the memory counter path opens only
  // once it and a real tracker are set.
  if (g_idle_skip_ext > 0 && s_idle_host_write && s_track != &s_dummy_track) {
    *s_track = 1;
    if (is_site(site)) {
      audited_path(cpu, pc, other);
      return;
    }
  } else {
    *s_track = 0;
  }
  // Outside the audited path any store since the baseline restarts tracking, as the loop may have
  // changed memory it depends on.
  if (g_guest_store_count != s_idle_last_stores || pc != s_idle_pc)
    restart(pc);
  else
    storeless_iteration(cpu, pc);
}

void psx_idle_skip_set_host_writer(void (*write_word)(uint32_t, uint32_t)) { s_idle_host_write = write_word; }

void psx_idle_skip_set_store_tracker(int32_t* track, uint32_t* last_address, uint32_t* last_value) {
  // The dummies keep every dereference valid, and comparing against s_dummy_track tells whether a
  // tracker is attached.
  s_track = track ? track : &s_dummy_track;
  s_last_addr = last_address ? last_address : &s_dummy_addr;
  s_last_val = last_value ? last_value : &s_dummy_val;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int count) {
  s_idle_site_count = 0;
  if (!pcs || count < 0) return;
  for (int i = 0; i < count && i < 16; ++i) s_idle_sites[s_idle_site_count++] = pcs[i];
}

void psx_idle_skip_set_audited_only(int on) {
  s_idle_audited_only = on ? 1 : 0;
  forget();
  clear_pattern();
  if (on) *s_track = 0;
}

uint32_t psx_idle_cycles_to_next_observable_event() {
  // VBlank bounds the result without a mask test here; the sources below are given i_mask or
  // tested against it.
  uint32_t e = interrupts_cycles_to_vblank();
  e = std::min(e, timers_cycles_to_irq(i_mask));
  e = std::min(e, cdrom_cycles_to_irq(i_mask));
  e = std::min(e, dma_cycles_to_deliverable_irq(i_mask));
  e = std::min(e, sio_cycles_to_irq(i_mask));
  if (i_mask & (1u << 9)) e = std::min(e, psx_spu_sample_event_cycles_to_next());
  return e == 0 ? 1 : e;
}

void psx_idle_skip_resync_after_restore(uint64_t cycle) {
  // With no site tracked, the next tracked check restarts and takes the store and device access
  // baselines again, so only the cycle is set here.
  forget();
  clear_pattern();
  s_idle_last_cycle = cycle;
}
