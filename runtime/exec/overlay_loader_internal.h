// Tables shared by the loader's files (cache and loading, dispatch, lazy loading, diagnostics).
// Nothing outside runtime/exec/overlay_loader*.cpp and overlay_shadow.cpp includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"

constexpr int kOvCacheCap = 4096;
constexpr int kOvLoadedCap = 4096;
constexpr int kOvDllCap = 4096;
constexpr int kOvPairCap = 4096;
constexpr int kOvCandCap = 0x8000;
constexpr uint32_t kOvIdxSlots = 65536;
constexpr int kOvRangeLinkCap = 262144;
constexpr int kOvPages = 2048;
constexpr int kOvActiveCap = 64;
constexpr int kOvBlockCap = 64;
constexpr uint32_t kOvNativeRing = 16384;
constexpr uint32_t kOvFpRing = 65536;
constexpr uint32_t kOvRangeCache = 16384;
constexpr int kOvLazyCap = 65536;
constexpr int kOvLazyLinkCap = 524288;
constexpr uint32_t kOvMissSlots = 16384;
constexpr int kOvCheckedCap = 256;
constexpr uint32_t kOvHashMul = 0x9E3779B1u;

// Cache-line aligned: a power-of-two stride keeps the index arithmetic of a dispatch hit short.
struct alignas(64) PsxOverlayCandidate {
  // The first cache line holds everything a dispatch hit reads.
  uint32_t addr;
  uint32_t seg;
  PsxOverlayFuncFn fn;
  PsxOverlayFlushFn flush;  // the shard's cycle flush, fixed when the candidate is registered
  int32_t next;
  int32_t state;  // 0 valid, 1 stale, 2 blacklisted
  // Code generations (dirty RAM's, the watched pages') when the candidate last validated: while
  // both still hold no watched page changed, so the generation sum cannot have moved.
  uint32_t valid_code_gen, valid_watched_gen;
  // Whether a range overlaps the game's text image, as of that image's registration count.
  uint32_t text_gen;
  uint32_t crc;
  // 1 while no per-candidate refusal applies (no device touch, no kernel patch range, no game-text
  // refusal as of text_gen); cleared with every device touch.
  uint8_t plain;
  uint8_t text_overlap;
  uint8_t flavor;
  uint8_t kernel_patch;
  uint32_t device_touch;
  uint32_t val_gen;
  int32_t dll;
  int32_t nranges;
  uint32_t diff_passes;
  uint32_t range_addr[16];
  uint32_t range_len[16];
};
static_assert(offsetof(PsxOverlayCandidate, plain) < 64, "a hit reads one cache line of its candidate");
// Marks candidate c as touching a device, which refuses it from then on.
void overlay_cand_note_device_touch(int c);

struct PsxOverlayIdxSlot {
  uint32_t key;
  int32_t head;
};

struct PsxOverlayLink {
  int32_t item;
  int32_t next;
};

struct PsxOverlayLoadedPair {
  uint64_t id;
  PsxOverlayManifestFunc* funcs;
  int32_t nfuncs;
  int32_t flavor;
  int32_t provenance;
};

// One native call in the recent-calls ring. Its sequence number is not stored: the record of call n
// (from 1) sits in slot (n - 1) % kOvNativeRing, so the count of calls names every slot's call.
struct PsxOverlayNativeCall {
  uint32_t addr;
  uint32_t crc;
  uint32_t frame;
  uint32_t returned;
};

struct PsxOverlayFingerprint {
  uint64_t seq;
  uint64_t cycle;
  uint32_t addr;
  uint32_t crc_in;
  uint32_t crc_out;
  uint32_t native;
  uint32_t regs_in[34];
  uint32_t regs_out[34];
};

struct PsxOverlayLazyEntry {
  int32_t ci;
  PsxOverlayManifestFunc f;
  uint32_t gen;
  uint8_t state;  // 0 valid, 1 stale, 255 not validated yet
  int32_t hash_next;
  int32_t bundle_next;
};

// Loader state (overlay_loader.cpp).
extern int s_active;
extern char s_cache_dir[512];
extern char s_game_id[64];
extern uint32_t s_config_hash;
extern PsxOverlayCacheEntry s_cache_idx[kOvCacheCap];
extern int s_cache_idx_count;
extern PsxOverlayCandidate s_cand[kOvCandCap];
extern int s_cand_n;
// Puts one manifest range (physical address, length) under the RAM write watch when it lies in RAM.
void overlay_watch_manifest_range(uint32_t physical_address, uint32_t length);
extern PsxOverlayIdxSlot s_idx[kOvIdxSlots];
extern uint32_t s_exact_entry_bitmap[0x800000 >> 7];
extern int32_t s_range_page_head[kOvPages], s_range_page_tail[kOvPages];
extern PsxOverlayLink s_range_links[kOvRangeLinkCap];
extern int s_range_link_n;
extern int s_range_index_overflow;
extern uint32_t s_range_candidate_generation;
extern int s_ndlls;
extern PsxOverlayFlushFn s_dll_flush[kOvDllCap];
extern char s_loaded_paths[kOvLoadedCap][768];
extern int s_nloaded_paths;
extern int s_loaded_pair_n;
extern uint64_t s_cand_overflow;
extern uint64_t s_pair_aliases;
extern uint64_t s_abi_rejected;
extern int s_valid_count;
extern uint32_t s_lazy_loader_gen;
extern char s_stale_cache_msg[256];
extern char s_last_msg[256];

// Dispatch state (overlay_loader_dispatch.cpp).
extern int s_native_exec;
// The one writer of s_native_exec (keeps the dispatch's rare word).
void overlay_native_exec_store(int on);
extern uint32_t s_last_crc;
extern uint64_t s_gen_fastpath;
extern uint32_t s_rehashes, s_rehash_miss, s_invalidations, s_revalidations;
extern uint64_t s_stale_blocked;
// The entry of the innermost native call in progress and the number of calls in progress (also past
// the active stack's last slot). One word: a call saves both with one load and gives them back with one
// store.
struct alignas(8) OvNativeNest {
  uint32_t entry;
  int32_t depth;
};
extern OvNativeNest s_native_nest;
// The candidates of the native calls in progress, innermost last.
extern PsxOverlayCandidate* s_active_stack[kOvActiveCap];
// Native calls made; those that ran are the calls less the bad entries returned (s_native_bad_returns).
extern uint64_t s_native_calls_total;
extern uint64_t s_native_bad_returns, s_disp_native_kernel, s_would_run_native;
extern uint64_t s_disp_miss[2][kOverlayMissReasons];
extern uint64_t s_segment_native, s_segment_alias_interp;
extern uint32_t s_selfmod, s_last_write_addr, s_last_write_size, s_last_write_pc;
extern PsxOverlayNativeCall s_nring[kOvNativeRing];
// Whether the ring records, and the counts of calls when it last started and stopped: it holds the calls
// in between (up to the latest while it records).
extern int s_nring_on;
extern uint64_t s_nring_from, s_nring_until;
struct PsxOverlayHot {
  uint32_t pc;
  uint64_t count;
};
extern PsxOverlayHot s_native_hot[256];
extern int s_native_hot_enabled;
extern PsxOverlayFingerprint s_fp[kOvFpRing];
extern uint64_t s_fp_seq;
extern int s_suppress_irq;
extern uint32_t s_irq_callcount;
extern uint64_t s_irq_suppressed;
extern uint32_t s_irq_ratelimit;
extern uint32_t s_irq_budget_cycles;
extern uint64_t s_irq_last_check_cycle;
extern int s_irq_suppress_cdrom_only, s_irq_defer_cdrom, s_irq_post_dispatch_pump;
extern int32_t s_range_cache_cand[kOvRangeCache];

// Lazy state (overlay_loader_lazy.cpp).
extern PsxOverlayLazyEntry s_lazy_man[kOvLazyCap];
extern int s_lazy_man_n;
extern int s_lazy_man_overflow;
extern int32_t s_lazy_entry_head[65536];
extern int32_t s_lazy_bundle_head[kOvCacheCap];
extern uint32_t s_lazy_watched_code_gen;
extern uint32_t s_checked[kOvCheckedCap];
extern int s_nchecked;
extern int s_last_file_found;

// Helpers shared between the files.
void loader_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void overlay_loader_stale_msg_keep(const char* msg);
void overlay_loader_raise_lazy_gen();
void overlay_exact_bitmap_set(uint32_t entry);
int overlay_path_loaded(const char* path);
// Generation sum over the ranges that lie in RAM.
uint32_t overlay_ranges_gen_sum(const uint32_t* starts, const uint32_t* lens, int n);
// CRC-32 over the ranges' bytes; 0 with *in_ram = 0 when a range leaves RAM.
uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lens, int n, int* in_ram);
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, int n);
// Candidate validation (updates state, val_gen and the counters).
int overlay_validate_candidate_slow(int c, int exact_path);
extern uint64_t s_gen_fastpath;
// A valid candidate whose generations still hold validates without a look at RAM.
inline bool overlay_candidate_fresh(const PsxOverlayCandidate& cand) {
  return cand.state == 0 && cand.valid_code_gen == g_dirty_ram_code_gen &&
         cand.valid_watched_gen == s_lazy_watched_code_gen;
}
inline int overlay_validate_candidate(int c, int exact_path) {
  if (overlay_candidate_fresh(s_cand[c])) {
    ++s_gen_fastpath;
    return 1;
  }
  return overlay_validate_candidate_slow(c, exact_path);
}
void modtext_note_taken_out(int c);
void modtext_note_load(uint32_t p, uint64_t us);
extern uint8_t s_modtext_takeouts[kOvPages];
inline uint32_t modtext_takeouts(uint32_t p) { return p <= 0x7FFFFF ? s_modtext_takeouts[p >> 12] : 0; }
uint32_t lazy_region_base(uint32_t p);
int lazy_entry_validate(int li);
// Tier holds and the shadow diff (overlay_shadow.cpp). A blocked dispatch or admission is counted
// in the witness; admission_refused answers 1 (and counts) while a hold is active.
void overlay_tier_note_blocked_dispatch(uint32_t pc);
int overlay_tier_admission_refused();
void overlay_tier_note_blocked_flag_change();
extern PsxOverlayTierWitness s_tier_witness;
inline int overlay_tier_hold_active() { return (s_tier_witness.holders[0] | s_tier_witness.holders[1]) != 0; }
int overlay_shadow_running();
int overlay_shadow_native_candidate();
// -1 when candidate c is not due for a diff; 1 when it ran through one; 0 refused (reason 6).
int overlay_shadow_gate_slow(CPUState* cpu, int c, uint32_t address, int allow_run, int* reason);
extern int s_diff_mode;
// The one writer of s_diff_mode (keeps the dispatch's rare word).
void overlay_diff_mode_store(int on);
inline int overlay_shadow_gate(CPUState* cpu, int c, uint32_t address, int allow_run, int* reason) {
  return s_diff_mode ? overlay_shadow_gate_slow(cpu, c, address, allow_run, reason) : -1;
}
void overlay_shadow_init_from_env();
// Lazy-load misses remembered per address with the generations they were found under.
struct PsxOverlayMissSlot {
  uint32_t address, code_gen, watched_gen, loader_gen;
};
extern PsxOverlayMissSlot s_lazy_miss_cache[kOvMissSlots];
inline int lazy_miss_hit(uint32_t a) {
  const PsxOverlayMissSlot& m = s_lazy_miss_cache[(a >> 2) % kOvMissSlots];
  return m.address == a && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
         m.loader_gen == s_lazy_loader_gen;
}
// The window's cheap answers (kernel window, overlay region) in line; the rest asks the loader.
inline int lazy_window_holds(uint32_t a) {
  if ((a & 0x1FFF0000u) == 0 || (a & 0x1FFFFFFFu) >= g_overlay_region_floor) return 1;
  return lazy_load_window_contains(a);
}
void lazy_miss_remember(uint32_t a);
// Drops the dispatcher's remembered lookup for a (a miss remembered for a may now refuse it).
void overlay_hit_memo_forget(uint32_t a);
void lazy_miss_cache_clear();
int lazy_entry_names_exactly(uint32_t a);
uint32_t modtext_page_loads(uint32_t p);
uint32_t modtext_load_limit();
int overlay_cache_available(int ci);
