// The dispatch decision: validate the candidates of a guest address against guest RAM, refuse with a
// counted reason or make the native call; the interrupt-check wrappers native code calls; the
// self-modifying-code blacklist.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/crc32.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/source_gpu_runtime.h"
#include "render/wide/pgxp.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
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
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_loader_internal.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

// Counters native modules raise through the callback table: static dispatch hits and flattened bails.
uint64_t g_dispatch_static_hits = 0;
int32_t g_psx_bail_flattened = 0;

int32_t g_call_unit_depth;
int32_t g_psx_cps_mode;
int32_t g_native_bad_entry;

int s_native_exec = 1;
uint32_t s_last_crc;
uint64_t s_gen_fastpath;
uint32_t s_rehashes, s_rehash_miss, s_invalidations, s_revalidations;
uint64_t s_stale_blocked;
OvNativeNest s_native_nest;
PsxOverlayCandidate* s_active_stack[kOvActiveCap];
uint64_t s_native_calls_total;
uint64_t s_native_bad_returns, s_disp_native_kernel, s_would_run_native;
uint64_t s_disp_miss[2][kOverlayMissReasons];
uint64_t s_segment_native, s_segment_alias_interp;
uint32_t s_selfmod, s_last_write_addr, s_last_write_size, s_last_write_pc;
PsxOverlayNativeCall s_nring[kOvNativeRing];
int s_nring_on;
uint64_t s_nring_from, s_nring_until;
PsxOverlayHot s_native_hot[256];
int s_native_hot_enabled;
PsxOverlayFingerprint s_fp[kOvFpRing];
uint64_t s_fp_seq;
int s_suppress_irq;
uint32_t s_irq_ratelimit;
uint32_t s_irq_budget_cycles;
uint64_t s_irq_last_check_cycle = ~0ull;
int s_irq_suppress_cdrom_only, s_irq_defer_cdrom, s_irq_post_dispatch_pump;
int32_t s_range_cache_cand[kOvRangeCache];

uint32_t s_irq_callcount;
uint64_t s_irq_suppressed;

namespace {
constexpr uint32_t kKseg0 = 0x80000000u;

uint64_t s_ci_skip_unit, s_ci_skip_supp, s_ci_skip_none, s_ci_skip_sr, s_ci_skip_deliv, s_ci_enter;
uint32_t s_native_block[kOvBlockCap];
int s_native_block_n;
uint64_t s_native_block_hits;
int s_unit_defer = -1, s_unit_irq_defer = -1, s_fp_log = -1;
// What a quiet hit of a call instruction adds to the call-unit depth (s_unit_defer), or -1 while either
// switch is unread or fingerprints are on (the general call then).
int s_call_quick_unit = -1;

struct CpsProbe {
  uint32_t address, count, entry;
  int32_t candidate, nranges, matched, outcome, in_range;
};
CpsProbe s_cps_probe{0, 0, 0, -2, -1, -1, -1, 0};

// Range lookup cache: key S | P, the candidate generation it was filled in, the answer (-1 = none).
uint32_t s_range_cache_key[kOvRangeCache];
uint32_t s_range_cache_gen[kOvRangeCache];
}  // namespace

static inline bool overlay_in_kernel_window(uint32_t a) { return (a & 0x1FFF0000u) == 0; }

static inline bool overlay_range_in_ram(uint32_t start, uint32_t len, uint32_t* masked) {
  if (start >= 0x800000u || len == 0) return false;
  const uint32_t s = start & g_psx_ram_mask;
  if (g_psx_ram_size - s < len) return false;
  *masked = s;
  return true;
}

uint32_t overlay_ranges_gen_sum(const uint32_t* starts, const uint32_t* lens, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t s;
    if (overlay_range_in_ram(starts[i] & 0x1FFFFFFFu, lens[i], &s)) sum += overlay_watch_pagegen_sum(s, lens[i]);
  }
  return sum;
}

uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lens, int n, int* in_ram) {
  const uint8_t* ram = memory_get_ram_ptr();
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < n; ++i) {
    uint32_t s;
    if (!overlay_range_in_ram(starts[i] & 0x1FFFFFFFu, lens[i], &s)) {
      *in_ram = 0;
      return 0;
    }
    crc = crc32_update(crc, ram + s, lens[i]);
  }
  *in_ram = 1;
  return ~crc;
}

// 0 plain, 1 branch or jump, 2 a form the rule refuses outright.
static int overlay_branch_kind(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0) {
    const uint32_t fn = w & 0x3F;
    return fn == 8 || fn == 9 ? 1 : 0;
  }
  if (op == 1) {
    const uint32_t rt = (w >> 16) & 31;
    return rt == 0 || rt == 1 || rt == 16 || rt == 17 ? 1 : 2;
  }
  if (op >= 2 && op <= 7) return 1;
  if (op >= 20 && op <= 23) return 2;
  if (op >= 16 && op <= 19 && ((w >> 21) & 31) == 8) return 2;
  return 0;
}

int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, int n) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (!ram || n < 1 || n > 16) return 0;
  uint32_t ps[16];
  for (int i = 0; i < n; ++i) {
    ps[i] = starts[i] & 0x1FFFFFFFu;
    uint32_t masked;
    if (lens[i] < 4 || (ps[i] & 3) || (lens[i] & 3) || !overlay_range_in_ram(ps[i], lens[i], &masked)) return 0;
    ps[i] = masked;
  }
  auto word_at = [&](uint32_t a) {
    uint32_t w;
    std::memcpy(&w, ram + a, 4);
    return w;
  };
  for (int i = 0; i < n; ++i) {
    for (uint32_t a = ps[i]; a < ps[i] + lens[i]; a += 4) {
      const int kind = overlay_branch_kind(word_at(a));
      if (kind == 2) return 0;
      if (kind == 0) continue;
      const uint32_t d = a + 4;
      if (d > 0x7FFFFC) return 0;
      int holder = -1;
      for (int j = 0; j < n && holder < 0; ++j)
        if (ps[j] <= d && d <= ps[j] + lens[j] - 4) holder = j;
      if (holder < 0 || overlay_branch_kind(word_at(d)) != 0) return 0;
    }
  }
  return 1;
}

int overlay_validate_candidate_slow(int c, int exact_path) {
  PsxOverlayCandidate& cand = s_cand[c];
  const uint32_t g = overlay_ranges_gen_sum(cand.range_addr, cand.range_len, cand.nranges);
  if (g == cand.val_gen) {
    if (cand.state == 0) {
      ++s_gen_fastpath;
      cand.valid_code_gen = g_dirty_ram_code_gen;
      cand.valid_watched_gen = s_lazy_watched_code_gen;
      return 1;
    }
    if (cand.state == 1) return 0;
  }
  int in_ram = 0;
  const uint32_t crc = overlay_ranges_crc(cand.range_addr, cand.range_len, cand.nranges, &in_ram);
  s_last_crc = in_ram ? crc : 0;
  ++s_rehashes;
  cand.val_gen = g;
  if (in_ram && crc == cand.crc && ranges_delay_slots_hashed(cand.range_addr, cand.range_len, cand.nranges)) {
    if (cand.state != 0) {
      cand.state = 0;
      ++s_valid_count;
      if (exact_path) ++s_revalidations;
    }
    return 1;
  }
  ++s_rehash_miss;
  if (cand.state == 0) {
    ++s_invalidations;
    modtext_note_taken_out(c);
    if (s_valid_count > 0) --s_valid_count;
    psx_native_dispatch_epoch_raise();
  }
  cand.state = 1;
  ++s_stale_blocked;
  return 0;
}

// Slot of key P in the exact index, or -1.
static int overlay_exact_head(uint32_t p) {
  uint32_t slot = (p * kOvHashMul) & 0xFFFF;
  for (uint32_t probe = 0; probe < kOvIdxSlots; ++probe, slot = (slot + 1) & 0xFFFF) {
    if (s_idx[slot].key == p) return s_idx[slot].head;
    if (s_idx[slot].key == 0) return -1;
  }
  return -1;
}

[[gnu::noinline]] static void overlay_post_dispatch_pump_slow(CPUState* cpu) {
  if (overlay_shadow_running()) return;
  if (s_irq_budget_cycles) {
    const uint64_t now = psx_get_cycle_count();
    if (s_irq_last_check_cycle != ~0ull && now - s_irq_last_check_cycle < s_irq_budget_cycles) {
      ++s_irq_suppressed;
      return;
    }
    s_irq_last_check_cycle = now;
  }
  if (cpu->pc) psx_check_interrupts_at(cpu, cpu->pc);
  else psx_check_interrupts(cpu);
}

static inline void overlay_post_dispatch_pump(CPUState* cpu) {
  if (s_irq_post_dispatch_pump) overlay_post_dispatch_pump_slow(cpu);
}

// A shard reported a bad entry: the call of a is not counted as run. A counted call had already
// counted itself as run in its segment; it takes that back and counts the refusal (reason 8) as the
// dispatcher entries would.
[[gnu::noinline]] static int overlay_native_bad_return(uint32_t a, bool counted) {
  g_native_bad_entry = 0;
  ++s_native_bad_returns;
  const bool kernel = overlay_in_kernel_window(a);
  if (kernel) --s_disp_native_kernel;
  if (counted) {
    ++s_disp_miss[kernel][8];
    if ((a & 0xE0000000u) != kKseg0) {
      --s_segment_native;
      ++s_segment_alias_interp;
    }
  }
  return 0;
}

// KSEG0 outside the kernel window: a native call there is counted only as a call.
static inline bool overlay_bare_address(uint32_t a) { return a - (kKseg0 | 0x10000u) < 0x1FFF0000u; }

// 1 when the native function ran; 0 when the shard reported a bad entry. The ring, while on, records
// a (the entry, or the address a range dispatch entered at). In line: it is most of a dispatch hit.
// Quiet: the rare word was clear, so neither the hot table, the post-dispatch pump nor the ring is on;
// the call counts its own outcome, so only a bad return asks about a once the native function has run.
// Bare (quiet too): a remembered exact hit, so a is the candidate's entry; no shard's cycles are
// pending around the call and a is a bare address.
template <bool Quiet = false, bool Bare = false>
[[gnu::always_inline]] static inline int overlay_native_call(CPUState* cpu, PsxOverlayCandidate* cand, uint32_t a) {
  const uint32_t entry = Bare ? a : cand->seg | cand->addr;
  const uint64_t calls = s_native_calls_total;
  PsxOverlayNativeCall* rec = nullptr;
  if (!Quiet && s_nring_on) {
    rec = &s_nring[calls % kOvNativeRing];
    *rec = PsxOverlayNativeCall{a, cand->crc, static_cast<uint32_t>(s_frame_count), 0};
  }
  // Saturates. The overflow note is a store, not a call, so that the hot path keeps no spill slot.
  uint64_t next = calls + 1;
  if (next == 0) [[unlikely]] {
    next = calls;
    s_tier_witness.overflow = 1;
  }
  s_native_calls_total = next;
  // The depth counts every nested call, also past the stack's last slot, so that each return takes
  // back exactly its own call; the return gives back the entry its call found.
  const OvNativeNest outer_nest = s_native_nest;
  const int32_t depth = outer_nest.depth;
  if (depth < kOvActiveCap) s_active_stack[depth] = cand;
  s_native_nest = OvNativeNest{entry, depth + 1};
  if (!Quiet && s_native_hot_enabled) {
    PsxOverlayHot& h = s_native_hot[((entry >> 2) * kOvHashMul) & 0xFF];
    if (h.pc != entry) h = PsxOverlayHot{entry, 0};
    ++h.count;
  }
  if (!Bare && overlay_in_kernel_window(a)) ++s_disp_native_kernel;
  if (!Bare && Quiet && (a & 0xE0000000u) != kKseg0) ++s_segment_native;

  cpu->pc = a;
  const PsxOverlayFlushFn outer = Bare ? nullptr : g_overlay_flush_pending_cycles;
  if (outer) outer();
  g_overlay_flush_pending_cycles = cand->flush;
  const int saved_phase = g_exec_phase;
  g_exec_phase = 2;
  cand->fn(cpu);
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = outer;
  g_exec_phase = saved_phase;

  if (!Quiet) overlay_post_dispatch_pump(cpu);
  if (!Quiet && rec) rec->returned = 1;
  const int32_t inner_depth = s_native_nest.depth;
  s_native_nest = OvNativeNest{outer_nest.entry, inner_depth > 0 ? inner_depth - 1 : 0};
  // A bad return's counts depend only on the address's window and segment, which every bare address
  // shares.
  if (g_native_bad_entry) [[unlikely]]
    return overlay_native_bad_return(Bare ? kKseg0 | 0x10000u : a, Quiet);
  return 1;
}

// Computed once per candidate: whether any range overlaps a kernel patch range.
[[gnu::noinline]] static void overlay_kernel_patch_note(PsxOverlayCandidate& cand) {
  cand.kernel_patch = 1;
  for (int r = 0; r < cand.nranges; ++r)
    if (psx_kernel_patch_range_overlaps(cand.range_addr[r], cand.range_len[r])) cand.kernel_patch = 2;
}

static inline int overlay_kernel_patch_refuses(PsxOverlayCandidate& cand) {
  if (cand.kernel_patch == 0) overlay_kernel_patch_note(cand);
  return cand.kernel_patch == 2;
}

// Static text whose candidates were taken out too often is left to the interpreter.
static inline bool overlay_backed_off(uint32_t p) {
  return p <= 0x7FFFFF && modtext_takeouts(p) > 31 && !overlay_in_kernel_window(p) && p < g_overlay_region_floor &&
         !dirty_ram_is_dirty(p);
}

static int overlay_native_blocked(uint32_t p) {
  for (int i = 0; i < s_native_block_n; ++i)
    if (s_native_block[i] == p) return 1;
  return 0;
}

[[gnu::noinline]] static int overlay_game_text_refuses_slow(PsxOverlayCandidate& cand) {
  if (cand.text_gen != g_dirty_ram_text_image_gen) {
    cand.text_gen = g_dirty_ram_text_image_gen;
    cand.text_overlap = 0;
    for (int r = 0; r < cand.nranges; ++r)
      if (dirty_ram_text_ref_overlaps(cand.range_addr[r], cand.range_len[r])) cand.text_overlap = 1;
  }
  if (!cand.text_overlap) return 0;
  for (int r = 0; r < cand.nranges; ++r) {
    if (!dirty_ram_text_ref_overlaps(cand.range_addr[r], cand.range_len[r])) continue;
    const uint32_t end = cand.range_addr[r] + cand.range_len[r];
    for (uint32_t w = cand.range_addr[r] & ~3u; w < end; w += 4)
      if (psx_game_text_native_ok_full(cand.seg | w)) return 1;
  }
  return 0;
}

static inline int overlay_game_text_refuses(PsxOverlayCandidate& cand) {
  if (cand.text_gen == g_dirty_ram_text_image_gen && !cand.text_overlap) return 0;
  return overlay_game_text_refuses_slow(cand);
}

// The refusal reason of the candidate's own conditions (device touch, kernel patch, game text), or 0.
// A candidate none of them refused is marked plain until the text image changes: the game-text
// answers are fixed for an image (no game image is linked, they are all 0), and asking them for
// every word on every hit made a hit of the program's own text cost a loop over the function.
[[gnu::noinline]] static int overlay_cand_refusal_slow(PsxOverlayCandidate& cand) {
  if (cand.device_touch) return 4;
  if (overlay_kernel_patch_refuses(cand)) return 11;
  if (overlay_game_text_refuses(cand)) return 12;
  cand.plain = cand.text_gen == g_dirty_ram_text_image_gen;
  return 0;
}

// No refusal of the candidate's own applies, as of the text image it was last asked under.
static inline bool overlay_cand_plain_now(const PsxOverlayCandidate& cand) {
  return cand.plain && cand.text_gen == g_dirty_ram_text_image_gen;
}

static inline int overlay_cand_refusal(PsxOverlayCandidate& cand) {
  if (overlay_cand_plain_now(cand)) return 0;
  return overlay_cand_refusal_slow(cand);
}

// ---- Range dispatch (shards that may be entered anywhere inside their ranges) ----

static bool overlay_range_holds(const PsxOverlayCandidate& cand, uint32_t p) {
  for (int r = 0; r < cand.nranges; ++r)
    if (p >= cand.range_addr[r] && p - cand.range_addr[r] < cand.range_len[r]) return true;
  return false;
}

// Everything a range candidate must satisfy except validation against RAM.
static bool overlay_range_fits(const PsxOverlayCandidate& cand, uint32_t s, uint32_t p) {
  if (cand.state == 2 || cand.seg != s || !overlay_range_holds(cand, p)) return false;
  uint32_t lowest = 0xFFFFFFFFu;
  for (int r = 0; r < cand.nranges; ++r) lowest = std::min(lowest, cand.range_addr[r]);
  return lowest == cand.addr && !overlay_backed_off(cand.addr);
}

// Calls visit(c) for every candidate whose ranges may touch page p (all of them after an overflow).
template <typename Visit>
static void overlay_range_walk(uint32_t p, Visit visit) {
  if (s_range_index_overflow) {
    for (int c = 0; c < s_cand_n; ++c) visit(c);
    return;
  }
  for (int32_t l = s_range_page_head[p >> 12]; l >= 0; l = s_range_links[l].next) visit(s_range_links[l].item);
}

// The best valid range candidate for (S, P), or -1. Without one, *failed names the best candidate
// that fitted but did not validate (-1 when none fitted).
static int overlay_find_by_range(uint32_t s, uint32_t p, int* failed) {
  *failed = -1;
  if (p >= 0x800000u) return -1;
  const uint32_t key = s | p, slot = (key * kOvHashMul) % kOvRangeCache;
  if (s_range_cache_key[slot] == key && s_range_cache_gen[slot] == s_range_candidate_generation) {
    const int c = s_range_cache_cand[slot];
    if (c < 0) return -1;
    if (overlay_range_fits(s_cand[c], s, p) && overlay_validate_candidate(c, 0)) return c;
  }
  static std::vector<int32_t> fits;  // emulator thread only; kept to avoid an allocation per lookup
  fits.clear();
  overlay_range_walk(p, [&](int c) {
    if (overlay_range_fits(s_cand[c], s, p)) fits.push_back(c);
  });
  // Higher flavor first; among equals the later registered.
  std::sort(fits.begin(), fits.end(), [](int32_t x, int32_t y) {
    return s_cand[x].flavor != s_cand[y].flavor ? s_cand[x].flavor > s_cand[y].flavor : x > y;
  });
  int found = -1;
  for (int32_t c : fits) {
    if (overlay_validate_candidate(c, 0)) {
      found = c;
      break;
    }
  }
  if (found < 0 && !fits.empty()) *failed = fits.front();
  s_range_cache_key[slot] = key;
  s_range_cache_gen[slot] = s_range_candidate_generation;
  s_range_cache_cand[slot] = found;
  return found;
}

static void overlay_cps_probe_note(uint32_t p, int c, int32_t matched, int32_t outcome) {
  CpsProbe& pr = s_cps_probe;
  ++pr.count;
  pr.candidate = c;
  pr.entry = c >= 0 ? s_cand[c].seg | s_cand[c].addr : 0;
  pr.nranges = c >= 0 ? s_cand[c].nranges : -1;
  pr.matched = matched;
  pr.outcome = outcome;
  int32_t in_range = 0;
  if (p < 0x800000u)
    overlay_range_walk(p, [&](int x) { in_range += s_cand[x].state != 2 && overlay_range_holds(s_cand[x], p); });
  pr.in_range = in_range;
}

// A failed exact lookup in range mode: -1 when no range candidate serves a (the decision goes on),
// else 1 when it ran natively and 0 when refused with *reason.
static int overlay_range_dispatch(CPUState* cpu, uint32_t a, int* reason) {
  const uint32_t p = a & 0x1FFFFFFFu, s = a & 0xE0000000u;
  const bool probed = p == s_cps_probe.address;
  int failed = -1;
  const int c = overlay_find_by_range(s, p, &failed);
  if (c < 0) {
    if (probed) overlay_cps_probe_note(p, failed, failed >= 0 ? 0 : -1, failed >= 0 ? 1 : 0);
    return -1;
  }
  PsxOverlayCandidate& cand = s_cand[c];
  int outcome = 2;
  const bool running_in_diff = c == overlay_shadow_native_candidate();
  if (cand.device_touch) {
    *reason = 4;
    outcome = 3;
  } else if (overlay_kernel_patch_refuses(cand)) {
    *reason = 11;
    outcome = 8;
  } else if (overlay_game_text_refuses(cand)) {
    *reason = 12;
    outcome = 9;
  } else if (running_in_diff) {
    // The candidate a running diff executes goes on natively.
  } else if (overlay_shadow_gate(cpu, c, a, 0, reason) == 0) {
    outcome = 5;
  } else if (!s_native_exec) {
    ++s_would_run_native;
    *reason = 5;
    outcome = 4;
  } else if (overlay_native_blocked(cand.addr) || overlay_native_blocked(p)) {
    ++s_native_block_hits;
    ++s_would_run_native;
    *reason = 5;
    outcome = 4;
  }
  if (probed) overlay_cps_probe_note(p, c, 1, outcome);
  if (outcome != 2) return 0;
  if (!overlay_native_call(cpu, &s_cand[c], a)) {
    *reason = 8;
    return 0;
  }
  return 1;
}

// The first candidate of (S, P) in the exact index that validates, or -1; *stale_seen is set when
// the key had candidates.
static inline int overlay_exact_find(uint32_t s, uint32_t p, int* stale_seen) {
  int c = overlay_exact_head(p);
  if (c < 0) return -1;
  *stale_seen = 1;  // read only when no candidate is chosen
  for (; c >= 0; c = s_cand[c].next) {
    const PsxOverlayCandidate& x = s_cand[c];
    if (x.seg != s) continue;
    // The fresh test first: a blacklisted candidate fails it too.
    if (overlay_candidate_fresh(x)) {
      ++s_gen_fastpath;
      return c;
    }
    if (x.state != 2 && overlay_validate_candidate_slow(c, 1)) return c;
  }
  return -1;
}

// After the exact lookup failed: a range dispatch, or a lazy load and the lookup again, or the
// refusal's reason. 1 ran natively, 0 refused, 2 with *chosen when a loaded candidate validated.
// Out of line, so that a hit's path keeps its registers.
[[gnu::noinline]] static int overlay_dispatch_missed(CPUState* cpu, uint32_t a, int w, int stale_seen, int* reason,
                                                     int* chosen) {
  const uint32_t p = a & 0x1FFFFFFFu, s = a & 0xE0000000u;
  const bool k = overlay_in_kernel_window(a);
  int lazy_tried = 0;
  for (;;) {
    if (g_psx_cps_mode) {
      const int ran = overlay_range_dispatch(cpu, a, reason);
      if (ran >= 0) return ran;
    }
    if (s_active && w && !lazy_tried) {
      lazy_tried = 1;
      const uint64_t span = host_span_begin();
      const int loaded = try_load_region_impl(s, p);
      host_span_end(6, span, static_cast<int>(p));
      if (loaded) {
        if (!k && p < g_overlay_region_floor && !dirty_ram_is_dirty(p)) modtext_note_load(p, 0);
        *chosen = overlay_exact_find(s, p, &stale_seen);
        if (*chosen >= 0) return 2;
        continue;
      }
    }
    if (w) {
      lazy_miss_remember(a);
      *reason = stale_seen ? 2 : 1;
    } else if (p > 0x7FFFFF || k || p >= g_overlay_region_floor || dirty_ram_is_dirty(p) ||
               !((dirty_ram_text_modified_bitmap_word(p >> 17) >> ((p >> 12) & 31)) & 1)) {
      *reason = 3;
    } else {
      *reason = modtext_takeouts(p) <= 31 && modtext_page_loads(p) >= modtext_load_limit() && s_active &&
                        lazy_entry_names_exactly(a)
                    ? 10
                    : 3;
    }
    return 0;
  }
}

// A decision's outcome: kOvRan when the address ran natively, kOvRanCounted when it ran and counted
// itself, kOvCounted when it was refused and counted (or the loader is not active: nothing is
// counted), else the refusal's reason.
constexpr int kOvRan = -1;
constexpr int kOvCounted = -2;
constexpr int kOvRanCounted = -3;

// The candidate chosen for address a that no refusal of its own holds back; else chosen is -1 and
// outcome the decision's.
struct OvChoice {
  int chosen, outcome;
};

// The exact lookup's answer for an address, kept while no candidate has been registered since
// (s_range_candidate_generation) and no miss has been remembered for the address. Filled only when the
// candidate is the first of its segment under its key and no remembered miss refuses the address; the
// index only grows, so while the generation holds a fresh memo candidate is what the lookup returns,
// and the lookup's skipped steps (window, miss slot, index, other segments) change nothing.
// The epoch (0 = none) is the dispatch epoch under which a quiet decision last found the memo a quiet
// hit: everything that test reads raises the epoch when it changes, so while the epoch holds the hit
// stands without reading any of it.
struct OvHitMemo {
  uint32_t address;
  uint32_t gen;
  uint32_t epoch;
  uint32_t cand_offset;  // bytes from s_cand
};
constexpr uint32_t kOvHitMemo = 16384;
static OvHitMemo s_hit_memo[kOvHitMemo];

static_assert(sizeof(OvHitMemo) == 16);
// The slot of word address a: its index bits scaled to the slot's 16 bytes in one step.
static inline OvHitMemo& overlay_hit_memo_slot(uint32_t a) {
  return *reinterpret_cast<OvHitMemo*>(reinterpret_cast<char*>(s_hit_memo) + (a & ((kOvHitMemo - 1) << 2)) * 4);
}

static inline PsxOverlayCandidate* overlay_hit_memo_cand(const OvHitMemo& m) {
  return reinterpret_cast<PsxOverlayCandidate*>(reinterpret_cast<char*>(s_cand) + m.cand_offset);
}

void overlay_hit_memo_forget(uint32_t a) {
  OvHitMemo& m = overlay_hit_memo_slot(a);
  if (m.address == a) m = OvHitMemo{a, 0, 0, 0};
}

void overlay_hit_memo_drop_all() {
  for (OvHitMemo& m : s_hit_memo) m.epoch = 0;
}

[[gnu::noinline]] static void overlay_hit_memo_fill(uint32_t a, uint32_t s, uint32_t p, int c) {
  if (lazy_miss_hit(a)) return;
  for (int x = overlay_exact_head(p); x >= 0; x = s_cand[x].next) {
    if (s_cand[x].seg != s) continue;
    if (x == c)
      overlay_hit_memo_slot(a) =
          OvHitMemo{a, s_range_candidate_generation, 0, uint32_t(c) * uint32_t(sizeof(PsxOverlayCandidate))};
    return;
  }
}

// The remembered candidate of a while it is fresh, else null. Only an active loader remembers, and
// only addresses of the segments it dispatches.
[[gnu::always_inline]] static inline PsxOverlayCandidate* overlay_hit_memo_candidate(uint32_t a) {
  const OvHitMemo& m = overlay_hit_memo_slot(a);
  if (m.address != a || m.gen != s_range_candidate_generation || !overlay_candidate_fresh(*overlay_hit_memo_cand(m)))
    return nullptr;
  return overlay_hit_memo_cand(m);
}

// Its index, counted as a fast-path find, else -1.
[[gnu::always_inline]] static inline int overlay_hit_memo_find(uint32_t a) {
  const PsxOverlayCandidate* const cand = overlay_hit_memo_candidate(a);
  if (cand == nullptr) return -1;
  ++s_gen_fastpath;
  return static_cast<int>(cand - s_cand);
}

[[gnu::always_inline]] static inline OvChoice overlay_dispatch_candidate(CPUState* cpu, uint32_t a, uint32_t s,
                                                                        uint32_t p) {
  int c = overlay_hit_memo_find(a);
  if (c < 0) {
    const int w = lazy_window_holds(a);
    if (w && lazy_miss_hit(a)) return {-1, 0};
    int stale_seen = 0;
    c = overlay_exact_find(s, p, &stale_seen);
    if (c >= 0) {
      overlay_hit_memo_fill(a, s, p, c);
    } else {
      int reason = 1, chosen = -1;
      const int r = overlay_dispatch_missed(cpu, a, w, stale_seen, &reason, &chosen);
      if (r != 2) return {-1, r ? kOvRan : reason};
      c = chosen;
    }
  }
  if (const int refused = overlay_cand_refusal(s_cand[c])) return {-1, refused};
  return {c, 0};
}

// The decision for address a while a rare condition may apply; *reason holds the refusal code when 0
// is returned.
[[gnu::always_inline]] static inline int overlay_decide_checked(CPUState* cpu, uint32_t a, int* reason) {
  const uint32_t p = a & 0x1FFFFFFFu, s = a & 0xE0000000u;
  if (overlay_backed_off(p)) {
    *reason = 9;
    return 0;
  }
  if (overlay_tier_hold_active()) {
    overlay_tier_note_blocked_dispatch(p);
    *reason = 5;
    return 0;
  }
  if (!(s == 0 || s == kKseg0 || s == 0xA0000000u)) {
    *reason = 3;
    return 0;
  }
  if (g_psx_mod_function_entry_hooks && guest_hooks().function_entry_has_hook(a)) {
    *reason = 5;
    return 0;
  }
  const OvChoice choice = overlay_dispatch_candidate(cpu, a, s, p);
  if (choice.chosen < 0) {
    if (choice.outcome == kOvRan) return 1;
    *reason = choice.outcome;
    return 0;
  }
  const int chosen = choice.chosen;
  PsxOverlayCandidate& cand = s_cand[chosen];
  if (const int diffed = overlay_shadow_gate(cpu, chosen, a, 1, reason); diffed >= 0) return diffed;
  if (!s_native_exec) {
    ++s_would_run_native;
    *reason = 5;
    return 0;
  }
  if (overlay_native_blocked(cand.addr)) {
    ++s_native_block_hits;
    ++s_would_run_native;
    *reason = 5;
    return 0;
  }
  if (!overlay_native_call(cpu, &cand, a)) {
    *reason = 8;
    return 0;
  }
  return 1;
}

[[gnu::noinline]] static int overlay_loader_dispatch_checked(CPUState* cpu, uint32_t a) {
  int reason = 1;
  return overlay_decide_checked(cpu, a, &reason) ? kOvRan : reason;
}

// Stamps a's memo with the dispatch epoch when a quiet decision (the rare word clear) finds it a
// remembered hit of a fresh candidate that no refusal of its own holds back: nothing but the native
// call would be left to do, and so it stays until the epoch moves.
static void overlay_hit_memo_stamp(uint32_t a) {
  OvHitMemo& m = overlay_hit_memo_slot(a);
  if (m.address != a || m.gen != s_range_candidate_generation) return;
  const PsxOverlayCandidate& cand = *overlay_hit_memo_cand(m);
  if (overlay_candidate_fresh(cand) && overlay_cand_plain_now(cand)) m.epoch = g_psx_native_dispatch_epoch;
}

// The quiet decision where the remembered lookup did not settle it: the lookup, the candidate's own
// refusals and the native call. Out of line, so that a remembered hit keeps its registers.
[[gnu::noinline]] static int overlay_loader_dispatch_quiet_slow(CPUState* cpu, uint32_t a) {
  int c = overlay_hit_memo_find(a);
  if (c >= 0) {
    if (const int refused = overlay_cand_refusal(s_cand[c])) return refused;
  } else {
    if (!s_active) return kOvCounted;
    const uint32_t p = a & 0x1FFFFFFFu, s = a & 0xE0000000u;
    if (!(s == 0 || s == kKseg0 || s == 0xA0000000u)) return 3;
    const OvChoice choice = overlay_dispatch_candidate(cpu, a, s, p);
    if (choice.chosen < 0) return choice.outcome;
    c = choice.chosen;
  }
  overlay_hit_memo_stamp(a);
  return overlay_native_call<true>(cpu, &s_cand[c], a) ? kOvRanCounted : kOvCounted;
}

// The candidate of a quiet decision for a that is a remembered hit of a fresh candidate no refusal of
// its own holds back (nothing but the native call is left to do), else null: the memo's stamp is the
// current epoch.
[[gnu::always_inline]] static inline PsxOverlayCandidate* overlay_quiet_hit(uint32_t a) {
  const OvHitMemo& m = overlay_hit_memo_slot(a);
  if (((m.address ^ a) | (m.epoch ^ g_psx_native_dispatch_epoch)) != 0) return nullptr;
  return overlay_hit_memo_cand(m);
}

[[gnu::noinline]] static int overlay_native_call_quiet(CPUState* cpu, PsxOverlayCandidate* cand, uint32_t a) {
  return overlay_native_call<true>(cpu, cand, a);
}

[[gnu::noinline]] static int overlay_native_call_bare(CPUState* cpu, PsxOverlayCandidate* cand, uint32_t a) {
  return overlay_native_call<true, true>(cpu, cand, a);
}

// The native call of a quiet hit; its answer is already the dispatch's, as it counts its own outcome.
// InFrame: a bare call runs in the caller's frame rather than one of its own.
template <bool InFrame = false>
[[gnu::always_inline]] static inline int overlay_quiet_hit_call(CPUState* cpu, PsxOverlayCandidate* cand,
                                                               uint32_t a) {
  ++s_gen_fastpath;
  if (overlay_bare_address(a) && !g_overlay_flush_pending_cycles) [[likely]]
    return InFrame ? overlay_native_call<true, true>(cpu, cand, a) : overlay_native_call_bare(cpu, cand, a);
  return overlay_native_call_quiet(cpu, cand, a);
}

// The decision for address a other than a quiet hit: kOvRan or the refusal's reason. With the rare
// word clear nothing is backed off, held, hooked, diffed, switched off, blocked or recorded, and the
// native call has no hot table or pump.
[[gnu::always_inline]] static inline int overlay_loader_dispatch_rest(CPUState* cpu, uint32_t a) {
  if (g_psx_native_dispatch_rare) [[unlikely]]
    return s_active ? overlay_loader_dispatch_checked(cpu, a) : kOvCounted;
  return overlay_loader_dispatch_quiet_slow(cpu, a);
}

[[gnu::noinline]] static int overlay_loader_dispatch_general(CPUState* cpu, uint32_t a) {
  const int outcome = overlay_loader_dispatch_rest(cpu, a);
  if (outcome == kOvRanCounted) return 1;
  if (outcome == kOvCounted) return 0;
  if (outcome == kOvRan) {
    if ((a & 0xE0000000u) != kKseg0) ++s_segment_native;
    return 1;
  }
  ++s_disp_miss[overlay_in_kernel_window(a)][outcome];
  if ((a & 0xE0000000u) != kKseg0) ++s_segment_alias_interp;
  return 0;
}

// A bare hit runs in this function's frame; every other way out is a tail call.
int overlay_loader_dispatch(CPUState* cpu, uint32_t a) {
  if (PsxOverlayCandidate* cand = overlay_quiet_hit(a)) [[likely]]
    return overlay_quiet_hit_call<true>(cpu, cand, a);
  return overlay_loader_dispatch_general(cpu, a);
}

static void overlay_call_quick_unit_note() {
  s_call_quick_unit = s_fp_log == 0 && s_unit_defer >= 0 ? s_unit_defer : -1;
}

int overlay_unit_defer_enabled() {
  if (s_unit_defer < 0) {
    const char* v = psx_env_get("PSX_OVERLAY_UNIT_DEFER");
    s_unit_defer = v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N') ? 0 : 1;
    overlay_call_quick_unit_note();
  }
  return s_unit_defer;
}

static int overlay_unit_irq_defer() {
  if (s_unit_irq_defer < 0) {
    const char* v = psx_env_get("PSX_OVERLAY_UNIT_IRQ_DEFER");
    s_unit_irq_defer = v && (v[0] == 'y' || v[0] == 'Y' || v[0] == '1') ? 1 : 0;
  }
  return s_unit_irq_defer;
}

int overlay_fp_enabled() {
  if (s_fp_log < 0) {
    s_fp_log = psx_env_enabled("PSX_OVERLAY_FP_LOG") ? 1 : 0;
    overlay_call_quick_unit_note();
  }
  return s_fp_log;
}

// The call of t other than a quiet hit without register fingerprints; hit is t's quiet hit or null.
[[gnu::noinline]] static int overlay_call_native_general(CPUState* cpu, uint32_t t, PsxOverlayCandidate* hit) {
  uint32_t before[34];
  const int fp = overlay_fp_enabled();
  if (fp) overlay_regs_snap(before, cpu);
  const int32_t saved_depth = g_call_unit_depth;
  if (overlay_unit_defer_enabled()) ++g_call_unit_depth;
  const int outcome = hit ? (overlay_quiet_hit_call(cpu, hit, t) ? kOvRanCounted : kOvCounted)
                          : overlay_loader_dispatch_rest(cpu, t);
  g_call_unit_depth = saved_depth;
  if (outcome == kOvCounted) return 0;
  if (outcome == kOvRan || outcome == kOvRanCounted) {
    if (outcome == kOvRan && (t & 0xE0000000u) != kKseg0) ++s_segment_native;
    if (fp) overlay_fp_log(t, before, cpu, 1);
    return 1;
  }
  ++s_disp_miss[overlay_in_kernel_window(t)][outcome];
  if ((t & 0xE0000000u) != kKseg0) ++s_segment_alias_interp;
  return 0;
}

// A call target without a quiet hit: 0 unless the loader serves t (a candidate of its segment in the
// exact index or an entry of the lazy manifest), else the general call. Its own small frame, so that a
// call instruction the loader does not serve costs no more than the walk.
[[gnu::noinline]] static int overlay_call_native_unremembered(CPUState* cpu, uint32_t t) {
  const uint32_t s = t & 0xE0000000u, p = t & 0x1FFFFFFFu;
  if (!s_active || !s_native_exec || !(s == 0 || s == kKseg0 || s == 0xA0000000u)) return 0;
  bool known = false;
  for (int c = overlay_exact_head(p); c >= 0 && !known; c = s_cand[c].next) known = s_cand[c].seg == s;
  if (!known) {
    for (int li = s_lazy_entry_head[(p * kOvHashMul) & 0xFFFF]; li >= 0 && !known; li = s_lazy_man[li].hash_next)
      known = s_lazy_man[li].f.entry == t;
  }
  if (!known) return 0;
  return overlay_call_native_general(cpu, t, nullptr);
}

int overlay_loader_call_native(CPUState* cpu, uint32_t t) {
  // A quiet hit is known: its remembered candidate heads its segment's entries under t's key.
  PsxOverlayCandidate* const hit = overlay_quiet_hit(t);
  if (hit == nullptr) return overlay_call_native_unremembered(cpu, t);
  const int unit = s_call_quick_unit;
  if (unit < 0) return overlay_call_native_general(cpu, t, hit);
  const int32_t saved_depth = g_call_unit_depth;
  g_call_unit_depth = saved_depth + unit;
  const int ran = overlay_quiet_hit_call<true>(cpu, hit, t);
  g_call_unit_depth = saved_depth;
  return ran;
}

// ---- Interrupt check points of native code ----

// 1 when the check may go ahead (gates 1-6).
static int overlay_ci_gates(CPUState* cpu) {
  if (overlay_unit_irq_defer() && g_call_unit_depth > 0) {
    ++s_ci_skip_unit;
    return 0;
  }
  bool suppressed = overlay_shadow_running() != 0;
  if (!suppressed && s_suppress_irq) {
    if (s_irq_ratelimit == 0) suppressed = true;
    else suppressed = (++s_irq_callcount % s_irq_ratelimit) != 0;
  }
  if (!suppressed && s_irq_suppress_cdrom_only && (i_stat & i_mask) == 4) suppressed = true;
  if (!suppressed && s_irq_budget_cycles) {
    const uint64_t now = psx_get_cycle_count();
    if (s_irq_last_check_cycle != ~0ull && now - s_irq_last_check_cycle < s_irq_budget_cycles) suppressed = true;
    else s_irq_last_check_cycle = now;
  }
  if (suppressed) {
    ++s_irq_suppressed;
    ++s_ci_skip_supp;
    return 0;
  }
  if ((i_stat & i_mask) == 0) {
    ++s_ci_skip_none;
    return 0;
  }
  if ((cpu->cop0[PSX_COP0_SR] & 0x401) != 0x401) {
    ++s_ci_skip_sr;
    return 0;
  }
  if (!psx_interrupt_delivery_needed(cpu)) {
    ++s_ci_skip_deliv;
    return 0;
  }
  return 1;
}

void overlay_ci_wrapper(CPUState* cpu) {
  if (!overlay_ci_gates(cpu)) return;
  ++s_ci_enter;
  const bool hide = s_irq_defer_cdrom && (i_stat & 4);
  if (hide) i_stat &= ~4u;
  psx_check_interrupts(cpu);
  if (hide) i_stat |= 4u;
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t r) {
  if (!overlay_ci_gates(cpu)) return;
  ++s_ci_enter;
  bool quiet = r == cpu->gpr[31];
  const int32_t top = std::min(s_native_nest.depth, kOvActiveCap);
  if (!quiet && top > 0) {
    const PsxOverlayCandidate& cand = *s_active_stack[top - 1];
    if ((r & 0xE0000000u) == cand.seg) {
      const uint32_t pr = r & 0x1FFFFFFFu;
      for (int i = 0; i < cand.nranges && !quiet; ++i) quiet = pr >= cand.range_addr[i] && pr - cand.range_addr[i] < cand.range_len[i];
    }
  }
  const bool hide = s_irq_defer_cdrom && (i_stat & 4);
  if (hide) i_stat &= ~4u;
  if (quiet) ++g_idle_note_suppress;
  psx_check_interrupts_at(cpu, r);
  if (quiet) --g_idle_note_suppress;
  if (hide) i_stat |= 4u;
}

// ---- Store-side notes ----

void overlay_loader_active_write_check(uint32_t address, uint32_t size) {
  const uint64_t lo = address & 0x1FFFFFFFu, hi = lo + size;
  const int depth = std::min(s_native_nest.depth, kOvActiveCap);
  for (int i = 0; i < depth; ++i) {
    PsxOverlayCandidate& cand = *s_active_stack[i];
    if (cand.state == 2) continue;
    for (int r = 0; r < cand.nranges; ++r) {
      const uint64_t rs = cand.range_addr[r], re = rs + cand.range_len[r];
      if (lo < re && rs < hi) {
        cand.state = 2;
        psx_native_dispatch_epoch_raise();
        ++s_selfmod;
        if (s_valid_count > 0) --s_valid_count;
        s_last_write_addr = address;
        s_last_write_size = size;
        s_last_write_pc = g_debug_last_store_pc;
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", cand.seg | cand.addr, address);
        break;
      }
    }
  }
}

void overlay_loader_resync_validation_after_restore() {
  for (int c = 0; c < s_cand_n; ++c) {
    s_cand[c].val_gen ^= 0x80000000u;
    s_cand[c].valid_watched_gen = 0;
  }
  psx_native_dispatch_epoch_raise();
}

// ---- Switches, block list, nesting ----

void overlay_loader_set_native_exec(int on) {
  if (overlay_tier_hold_active()) {
    if (on) overlay_tier_note_blocked_flag_change();
    return;
  }
  overlay_native_exec_store(on);
}

void overlay_native_exec_store(int on) {
  s_native_exec = on != 0;
  psx_native_dispatch_rare_set(kNativeRareExecOff, !s_native_exec);
}

void overlay_loader_set_native_ring(int on) {
  if (on && !s_nring_on) s_nring_from = s_native_calls_total;
  if (!on && s_nring_on) s_nring_until = s_native_calls_total;
  s_nring_on = on != 0;
  psx_native_dispatch_rare_set(kNativeRareCallRing, s_nring_on);
}

void overlay_cand_note_device_touch(int c) {
  s_cand[c].device_touch = 1;
  s_cand[c].plain = 0;
  psx_native_dispatch_epoch_raise();
}
int overlay_loader_get_native_exec() { return s_native_exec; }

int overlay_loader_native_block_add(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  for (int i = 0; i < s_native_block_n; ++i)
    if (s_native_block[i] == p) return s_native_block_n;
  if (s_native_block_n >= kOvBlockCap) return -1;
  s_native_block[s_native_block_n++] = p;
  psx_native_dispatch_rare_set(kNativeRareBlockList, true);
  return s_native_block_n;
}

void overlay_loader_native_block_clear() {
  s_native_block_n = 0;
  s_native_block_hits = 0;
  psx_native_dispatch_rare_set(kNativeRareBlockList, false);
}

int overlay_loader_native_block_list(uint32_t* out, int capacity) {
  for (int i = 0; out && i < capacity && i < s_native_block_n; ++i) out[i] = s_native_block[i];
  return s_native_block_n;
}

uint64_t overlay_loader_native_block_hits() { return s_native_block_hits; }

void overlay_loader_set_irq_suppress(int on, uint32_t rate_limit) {
  s_suppress_irq = on != 0;
  s_irq_ratelimit = rate_limit;
  s_irq_callcount = 0;
  s_irq_suppressed = 0;
}

void overlay_loader_get_irq_suppress(int* on, uint32_t* rate_limit, uint64_t* suppressed) {
  if (on) *on = s_suppress_irq;
  if (rate_limit) *rate_limit = s_irq_ratelimit;
  if (suppressed) *suppressed = s_irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter) {
  if (unit) *unit = s_ci_skip_unit;
  if (supp) *supp = s_ci_skip_supp;
  if (none) *none = s_ci_skip_none;
  if (sr) *sr = s_ci_skip_sr;
  if (deliv) *deliv = s_ci_skip_deliv;
  if (enter) *enter = s_ci_enter;
}

uint32_t overlay_loader_native_inprogress() { return s_native_nest.entry; }
uint32_t overlay_loader_get_inprogress() { return s_native_nest.entry; }

void overlay_loader_native_nesting(int32_t* depth, uint32_t* entry) {
  if (depth) *depth = s_native_nest.depth;
  if (entry) *entry = s_native_nest.entry;
}

void overlay_loader_set_native_nesting(int32_t depth, uint32_t entry) {
  if (depth >= 0) s_native_nest.depth = depth;
  s_native_nest.entry = entry;
}

int32_t overlay_loader_call_unit_depth() { return g_call_unit_depth; }

void overlay_loader_get_miss_reasons(uint64_t* outside_kernel, uint64_t* inside_kernel) {
  if (outside_kernel) std::memcpy(outside_kernel, s_disp_miss[0], sizeof s_disp_miss[0]);
  if (inside_kernel) std::memcpy(inside_kernel, s_disp_miss[1], sizeof s_disp_miss[1]);
}

void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* refused) {
  if (native) *native = s_disp_native_kernel;
  if (refused) {
    uint64_t sum = 0;
    for (uint64_t v : s_disp_miss[1]) sum += v;
    *refused = sum;
  }
}

int overlay_loader_is_candidate(uint32_t a) {
  if (!s_active || (a & 0x1F800003u)) return 0;
  const uint32_t p = a & 0x1FFFFFFFu;
  return (s_exact_entry_bitmap[p >> 7] >> ((p >> 2) & 31)) & 1;
}

// ---- Fingerprints ----

void overlay_regs_snap(uint32_t out[34], const CPUState* cpu) {
  std::memcpy(out, cpu->gpr, 32 * sizeof(uint32_t));
  out[32] = cpu->hi;
  out[33] = cpu->lo;
}

static uint32_t overlay_snap_crc(const uint32_t regs[34]) { return crc32_compute(regs + 1, 33 * sizeof(uint32_t)); }

uint32_t overlay_regs_crc(const CPUState* cpu) {
  uint32_t regs[34];
  overlay_regs_snap(regs, cpu);
  return overlay_snap_crc(regs);
}

void overlay_fp_log(uint32_t address, const uint32_t before[34], const CPUState* after, int native) {
  PsxOverlayFingerprint& f = s_fp[s_fp_seq % kOvFpRing];
  f.seq = s_fp_seq++;
  f.cycle = psx_get_cycle_count();
  f.addr = address & 0x1FFFFFFFu;
  std::memcpy(f.regs_in, before, sizeof f.regs_in);
  overlay_regs_snap(f.regs_out, after);
  f.crc_in = overlay_snap_crc(f.regs_in);
  f.crc_out = overlay_snap_crc(f.regs_out);
  f.native = static_cast<uint32_t>(native);
}

// ---- Range-dispatch probe (range dispatch itself needs g_psx_cps_mode, which nothing sets) ----

void overlay_loader_cps_probe_set(uint32_t address) {
  s_cps_probe = CpsProbe{address & 0x1FFFFFFFu, 0, 0, -2, -1, -1, -1, 0};
}

void overlay_loader_cps_probe_get(uint32_t* address, uint32_t* count, uint32_t* entry, int32_t* candidate,
                                  int32_t* nranges, int32_t* matched, int32_t* outcome, int32_t* in_range) {
  if (address) *address = s_cps_probe.address;
  if (count) *count = s_cps_probe.count;
  if (entry) *entry = s_cps_probe.entry;
  if (candidate) *candidate = s_cps_probe.candidate;
  if (nranges) *nranges = s_cps_probe.nranges;
  if (matched) *matched = s_cps_probe.matched;
  if (outcome) *outcome = s_cps_probe.outcome;
  if (in_range) *in_range = s_cps_probe.in_range;
}
