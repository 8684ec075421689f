/*
 * Runs one path of a guest function natively: the query with r4 = 0xFFFFFFFF, which returns a
 * counter from guest memory in r2. Other modes are turned down at the entry. replace then repeats
 * the path instruction by instruction, so that registers, stack, instruction cache, cycles and
 * interrupt checks advance along with it. A return of 0 leaves the call to the guest code; 1 means
 * it is done and pc holds the return address. While the CD-ROM loads, a call from a listed site
 * may first skip ahead in guest time.
 */
#include "runtime/core/vsync_query.h"

#include <cstdio>

#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/traps.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

// Must stay non-null, since horizon_skip calls it directly.
int (*g_vsync_query_load_in_progress)() = cdrom_load_in_progress;

namespace {

constexpr uint32_t kGpuStatus = 0x1F801814;
constexpr uint32_t kTimer1Value = 0x1F801110;
constexpr uint32_t kMaxSites = 48;
constexpr uint32_t kMinHorizon = 65;
constexpr uint32_t kMaxHorizon = 1200000;
constexpr uint32_t kUpper = 0x80090000;  // lui rN, 0x8009

uint32_t s_enabled = 1;
uint32_t s_horizon_enabled = 1;
uint32_t s_extra_horizon_enabled = 1;
// Lets any call site skip, and also overrides s_extra_horizon_enabled for the extra sites.
uint32_t s_horizon_any = 0;

struct SiteList {
  uint32_t sites[kMaxSites];
  uint32_t count = 0;
  uint64_t hits = 0, cycles = 0;
  // Zero, duplicates and anything beyond 48 sites are dropped silently.
  void add(uint32_t ra) {
    if (ra == 0 || count >= kMaxSites) return;
    for (uint32_t i = 0; i < count; ++i)
      if (sites[i] == ra) return;
    sites[count++] = ra;
  }
  bool has(uint32_t ra) const {
    for (uint32_t i = 0; i < count; ++i)
      if (sites[i] == ra) return true;
    return false;
  }
};
SiteList s_horizon, s_extra_horizon;

uint32_t s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0, s_cfg_timer1_cache = 0;
// Each call lands in exactly one of the other four, so s_calls is their sum. A call made while
// disabled counts as fallback_mode.
uint64_t s_calls = 0, s_handled = 0, s_fallback_mode = 0, s_fallback_diagnostic = 0, s_fallback_layout = 0;

constexpr uint32_t bit(uint32_t r) { return 1u << r; }

// The issue timing of an instruction that is not a load, then the retirement of the load in flight.
void issue(CPUState* c, uint32_t regs) {
  const uint32_t which_at_issue = c->read_absorb_which;
  uint8_t& slot = c->read_absorb[which_at_issue <= PSX_CPU_NO_REG ? which_at_issue : PSX_CPU_NO_REG];
  // Cycles left over from an earlier load can hide this instruction's own cycle; only when none
  // remain is one charged.
  if (slot != 0) {
    --slot;
  } else {
    psx_cyc_charge(1);
  }
  // Clears the slots of the registers used, one set bit at a time, leaving r0 out. This comes
  // before the load in flight stores its value below; the other way round, a load into one of
  // these registers would lose it.
  for (uint32_t m = regs & ~1u; m; m &= m - 1) c->read_absorb[__builtin_ctz(m)] = 0;
  const uint32_t w = c->ld_which;
  c->read_absorb[w <= PSX_CPU_NO_REG ? w : PSX_CPU_NO_REG] = static_cast<uint8_t>(c->ld_absorb);
  c->read_fudge = static_cast<uint8_t>(w);
  c->read_absorb_which = static_cast<uint8_t>((w & 0x1F) | c->read_absorb_which);
  c->ld_which = PSX_CPU_NO_REG;
}

// lw d, (a) with base register b.
void load(CPUState* c, uint32_t d, uint32_t a, uint32_t b) {
  uint32_t v;
  // The inline path is for plain RAM addresses with no special mode on: 0x80098000 passes the mask
  // test, while 0x1F801814 has bits in 0x1F800000 and goes the slow way.
  if (a > 0xBFFFFFFFu || (a & 0x1F800000u) != 0 || g_ls_mode || g_dma_cpu_read_wait || g_ds_recording)
    v = psx_cyc_load_word_slow(c, a, d, bit(b));
  else
    v = psx_cyc_load_word_ram_inline(c, a, d, bit(b));
  // r0 has to stay zero.
  if (d != 0) c->gpr[d] = v;
}

// Accounts for the time of a load but puts 0 in the register, so it fits only where the value is
// not needed later.
void timing_load(CPUState* c, uint32_t d, uint32_t a, uint32_t b) {
  psx_cyc_load_word_timing_only(c, a, d, bit(b));
  c->gpr[d] = 0;
}

void store(CPUState* c, uint32_t pc, uint32_t t, uint32_t a) {
  // Register 29 is always counted as used, because the stores made here are all relative to the
  // stack pointer.
  issue(c, bit(t) | bit(29));
  g_debug_last_store_pc = pc;
  c->write_word(a, c->gpr[t]);
}

void lui_8009(CPUState* c, uint32_t r) {
  issue(c, bit(r));
  c->gpr[r] = kUpper;
}

// Fast-forwards to the next interrupt the guest could observe while the CD-ROM loads.
void horizon_skip(int cls) {
  if (!s_horizon_enabled || !g_vsync_query_load_in_progress()) return;
  if (!(s_horizon_any || cls == 1 || (cls == 2 && s_extra_horizon_enabled))) return;
  uint32_t h = cycles_to_next_event();
  // An event too close to be worth a skip is passed over for the CD-ROM's own interrupt: with 40
  // cycles to the event and 5000 to that interrupt, h becomes 5000. Results outside 65 to 1200000
  // skip nothing.
  if (h <= 64) h = cdrom_cycles_to_irq(0xFFFFFFFFu);
  if (h < kMinHorizon || h > kMaxHorizon) return;
  psx_cycles_commit_unscaled(h);
  // Skips allowed only by s_horizon_any are counted with the plain sites.
  SiteList& list = cls == 2 ? s_extra_horizon : s_horizon;
  ++list.hits;
  list.cycles += h;
}

int replace(CPUState* c, uint32_t f, uint32_t acnt, uint32_t agpu, uint32_t atim, uint32_t acache) {
  // The timed loads below use these two register addresses as constants, so the guest's pointers
  // must hold exactly them.
  if (c->read_word(agpu) != kGpuStatus || c->read_word(atim) != kTimer1Value) {
    ++s_fallback_layout;
    return 0;
  }
  ++s_handled;
  const uint32_t ra = c->gpr[31];
  // Time moves before the first instruction is issued, so an interrupt that falls due can be taken
  // at the checks below, ahead of the counter read.
  horizon_skip(s_horizon.has(ra) ? 1 : s_extra_horizon.has(ra) ? 2 : 0);

  // One fetch per 16 bytes, that is, per four instructions issued.
  psx_icache_fetch(c, f);
  lui_8009(c, 2);
  load(c, 2, agpu, 2);
  lui_8009(c, 3);
  load(c, 3, atim, 3);
  psx_icache_fetch(c, f + 16);
  issue(c, bit(29));
  c->gpr[29] -= 32;
  store(c, f + 20, 31, c->gpr[29] + 24);
  store(c, f + 24, 17, c->gpr[29] + 20);
  store(c, f + 28, 16, c->gpr[29] + 16);
  psx_icache_fetch(c, f + 32);
  // The zeros left in r16 and r2 do not reach the caller: r2 is reloaded with the counter, and r16
  // and r17 come back from the stack.
  timing_load(c, 16, kGpuStatus, 2);
  timing_load(c, 2, kTimer1Value, 3);
  lui_8009(c, 3);
  load(c, 3, acache, 3);
  psx_icache_fetch(c, f + 48);
  issue(c, 0);
  issue(c, bit(2) | bit(3));
  c->gpr[2] -= c->gpr[3];
  issue(c, bit(4));  // the branch on r4; execution goes on at F+64
  // The branch's delay slot, which runs although the branch is taken.
  issue(c, bit(17) | bit(2));
  c->gpr[17] = c->gpr[2] & 0xFFFF;
  psx_check_interrupts_at(c, f + 64);
  psx_icache_fetch(c, f + 64);
  lui_8009(c, 2);
  // This is the return value. It is read after the interrupt check at F+64, so an update made by a
  // handler there is seen.
  load(c, 2, acnt, 2);
  issue(c, 0);
  issue(c, 0);
  psx_check_interrupts_at(c, f + 304);
  psx_icache_fetch(c, f + 304);
  // The return address is taken from the stack slot written above, and pc is set from it at the
  // end.
  load(c, 31, c->gpr[29] + 24, 29);
  load(c, 17, c->gpr[29] + 20, 29);
  load(c, 16, c->gpr[29] + 16, 29);
  issue(c, bit(29));
  c->gpr[29] += 32;
  psx_icache_fetch(c, f + 320);
  issue(c, bit(31));
  issue(c, 0);
  psx_check_interrupts_at(c, c->gpr[31]);
  c->pc = c->gpr[31];
  return 1;
}

}  // namespace

int psx_vsync_query_hle_enter(CPUState* c, uint32_t f, uint32_t acnt, uint32_t agpu, uint32_t atim, uint32_t acache) {
  ++s_calls;
  if (!s_enabled || c->gpr[4] != 0xFFFFFFFFu) {
    ++s_fallback_mode;
    return 0;
  }
  if (g_precise_mode) {
    ++s_fallback_diagnostic;
    return 0;
  }
  return replace(c, f, acnt, agpu, atim, acache);
}

int psx_vsync_query_hle_try(CPUState* c, uint32_t pc) {
  // 0 means not configured, so even pc = 0 does not match then.
  if (s_cfg_func == 0 || pc != s_cfg_func) return 0;
  return psx_vsync_query_hle_enter(c, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                   s_cfg_timer1_cache);
}

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache) {
  s_cfg_func = func;
  s_cfg_counter = counter;
  s_cfg_gpustat_ptr = gpustat_ptr;
  s_cfg_timer1_ptr = timer1_ptr;
  s_cfg_timer1_cache = timer1_cache;
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on ? 1 : 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra) { s_horizon.add(ra); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra) { s_extra_horizon.add(ra); }

// Writes members without the enclosing braces. The result is snprintf's: the full length needed,
// even if the buffer was too small.
int psx_vsync_query_hle_stats_json(char* buffer, size_t size) {
  using ull = unsigned long long;
  return std::snprintf(buffer, size,
                       "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                       "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                       "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
                       "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                       int(s_enabled), int(s_horizon_enabled), int(s_extra_horizon_enabled), int(s_horizon_any),
                       ull(s_calls), ull(s_handled), ull(s_fallback_mode), ull(s_fallback_diagnostic),
                       ull(s_fallback_layout), s_horizon.count, ull(s_horizon.hits), ull(s_horizon.cycles),
                       s_extra_horizon.count, ull(s_extra_horizon.hits), ull(s_extra_horizon.cycles));
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
  if (hits) *hits = s_horizon.hits + s_extra_horizon.hits;
  if (cycles) *cycles = s_horizon.cycles + s_extra_horizon.cycles;
}
