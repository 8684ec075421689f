// Lazy shard loading: the manifest index over the whole cache, the lazy-load windows, the miss cache
// and the budgets that keep modified static text from thrashing the loader.
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/source_gpu_runtime.h"
#include "render/wide/pgxp.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_loader_internal.h"
#include "runtime/exec/precise_slice.h"

// Finds and loads native shards on demand. Rebuilding the index reads the manifest beside each
// cached shard and links its functions three ways: by hashed entry address, by shard, and by each
// 4 KiB page their ranges touch. A load request for an address walks those chains, keeps the
// functions whose recorded CRC equals that of live RAM, and hands the preferred shard to the
// loader. The window test and the remembered misses serve to answer beforehand whether a request
// is worthwhile, and the per-page counters close the window for modified text that keeps being
// loaded or taken out.
PsxOverlayLazyEntry s_lazy_man[kOvLazyCap];
int s_lazy_man_n;
int s_lazy_man_overflow;
int32_t s_lazy_entry_head[65536];
int32_t s_lazy_bundle_head[kOvCacheCap];
// Starts at 1 and skips 0 on wrap, so a zeroed miss slot can never pass for a remembered miss.
uint32_t s_lazy_watched_code_gen = 1;
uint32_t s_checked[kOvCheckedCap];
int s_nchecked;
int s_last_file_found;
// Takeouts per 4 KiB page; counting stops at 32, the value at which the lazy window closes for the
// page.
uint8_t s_modtext_takeouts[kOvPages];

PsxOverlayMissSlot s_lazy_miss_cache[kOvMissSlots];

namespace {

int32_t s_lazy_entry_tail[65536];
// Pool of links for the per-page chains. Links are appended at a page's tail, so a chain keeps
// index order.
PsxOverlayLink s_lazy_range_links[kOvLazyLinkCap];
int s_lazy_range_link_n;
int32_t s_lazy_page_head[kOvPages], s_lazy_page_tail[kOvPages];

uint8_t s_modtext_page_loads[kOvPages];
uint64_t s_modtext_loads, s_modtext_load_us, s_modtext_taken_out;
uint32_t s_modtext_load_bound, s_modtext_backed_off;
int s_modtext_limit = -1;
}  // namespace

// The variable is parsed once and the result kept. Only a whole decimal number from 1 to 255 is
// accepted: "12" gives 12, while "12x", "0" or an unset variable give 8. The ceiling matches the
// 8-bit page counters, which could never reach a larger limit.
uint32_t modtext_load_limit() {
  if (s_modtext_limit < 0) {
    const char* v = psx_env_get("PSX_OVERLAY_MODTEXT_LOAD_LIMIT");
    char* end = nullptr;
    const long n = v && *v ? std::strtol(v, &end, 10) : 0;
    s_modtext_limit = v && *v && end && *end == '\0' && n >= 1 && n <= 255 ? static_cast<int>(n) : 8;
  }
  return static_cast<uint32_t>(s_modtext_limit);
}

uint32_t modtext_page_loads(uint32_t p) { return p <= 0x7FFFFF ? s_modtext_page_loads[p >> 12] : 0; }

static int lazy_text_modified(uint32_t p) {
  // One bit per 4 KiB page, 32 pages to a word: p = 0x123456 is page 0x123, which is bit 3 of word
  // 9.
  return (dirty_ram_text_modified_bitmap_word(p >> 17) >> ((p >> 12) & 31)) & 1;
}

void modtext_note_load(uint32_t p, uint64_t us) {
  ++s_modtext_loads;
  s_modtext_load_us += us;
  if (p > 0x7FFFFF) return;
  uint8_t& n = s_modtext_page_loads[p >> 12];
  // The counter saturates at 255, because wrapping to 0 would reopen a page that had used up its
  // loads. Testing for equality counts each page once, at the load that reaches the limit.
  if (n < 255 && ++n == modtext_load_limit()) ++s_modtext_load_bound;
}

void modtext_note_taken_out(int c) {
  const PsxOverlayCandidate& cand = s_cand[c];
  int counted = 0;
  // Remembers the pages already handled, so ranges that share a page charge it once per takeout.
  // Pages past the 64th are still charged but no longer recorded here.
  uint32_t seen[64];
  int nseen = 0;
  for (int r = 0; r < cand.nranges; ++r) {
    if (cand.range_len[r] == 0) continue;
    // Both ends are inclusive: address 0x12FF0 with length 0x20 covers pages 0x12 and 0x13. The
    // zero-length check above keeps the -1 from reaching back before the range.
    const uint32_t first = cand.range_addr[r] >> 12, last = (cand.range_addr[r] + cand.range_len[r] - 1) >> 12;
    for (uint32_t page = first; page <= last && page < static_cast<uint32_t>(kOvPages); ++page) {
      bool dup = false;
      for (int i = 0; i < nseen; ++i) dup |= seen[i] == page;
      if (dup) continue;
      if (nseen < 64) seen[nseen++] = page;
      const uint32_t a = page << 12;
      // Only modified text pages are charged. The kernel window, the overlay region and dirty
      // pages are open to lazy loads whatever their takeout count.
      if (a <= 0xFFFF || a >= g_overlay_region_floor || dirty_ram_is_dirty(a) || !lazy_text_modified(a)) continue;
      counted = 1;
      if (s_modtext_takeouts[page] < 32 && ++s_modtext_takeouts[page] == 32) {
        ++s_modtext_backed_off;
        psx_native_dispatch_rare_set(kNativeRareBackedOff, true);
      }
    }
  }
  if (counted) ++s_modtext_taken_out;
}

// ---- Miss cache ----

void lazy_miss_cache_clear() { std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache); }

void lazy_miss_remember(uint32_t a) {
  overlay_hit_memo_forget(a);
  // The table is direct mapped, so addresses 64 KiB apart share a slot and the later miss replaces
  // the earlier. Storing the generations lets a change in any of them outdate the miss without
  // touching the table.
  s_lazy_miss_cache[(a >> 2) % kOvMissSlots] =
      PsxOverlayMissSlot{a, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
}

void overlay_loader_note_code_write() {
  // After a wrap, old misses could match reused generation numbers, so the table is emptied before
  // counting restarts at 1.
  if (++s_lazy_watched_code_gen == 0) {
    lazy_miss_cache_clear();
    s_lazy_watched_code_gen = 1;
  }
  psx_native_dispatch_epoch_raise();
}

void overlay_loader_clear_lazy_miss() {
  overlay_loader_raise_lazy_gen();
  s_nchecked = 0;
}

// ---- Index ----

void rebuild_lazy_manifest_index() {
  std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
  s_lazy_man_n = 0;
  s_lazy_man_overflow = 0;
  s_lazy_range_link_n = 0;
  // Filling with 0xFF bytes makes every index -1, the end-of-chain mark; 0 would name the first
  // entry.
  std::memset(s_lazy_entry_head, 0xFF, sizeof s_lazy_entry_head);
  std::memset(s_lazy_entry_tail, 0xFF, sizeof s_lazy_entry_tail);
  std::memset(s_lazy_bundle_head, 0xFF, sizeof s_lazy_bundle_head);
  std::memset(s_lazy_page_head, 0xFF, sizeof s_lazy_page_head);
  std::memset(s_lazy_page_tail, 0xFF, sizeof s_lazy_page_tail);
  for (int ci = 0; ci < s_cache_idx_count && !s_lazy_man_overflow; ++ci) {
    PsxOverlayCacheEntry& e = s_cache_idx[ci];
    e.funcs = e.indexed = 0;
    e.manifest_ok = 0;
    char man_path[800];
    const size_t n = std::strlen(e.path);
    // Replaces the path's last three characters, so "a/b.so" becomes "a/b.ranges".
    std::snprintf(man_path, sizeof man_path, "%.*s.ranges", static_cast<int>(n >= 3 ? n - 3 : n), e.path);
    PsxOverlayManifest m;
    if (!overlay_parse_manifest_file(man_path, &m)) continue;
    if (m.segment != e.segment) {
      loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", man_path,
                 m.segment, e.segment);
      continue;
    }
    e.manifest_ok = 1;
    // Counts every function in the manifest, while indexed counts only those linked below. A shard
    // qualifies as a whole-bundle match only when the two are equal.
    e.funcs = static_cast<int32_t>(m.funcs.size());
    for (const PsxOverlayManifestFunc& f : m.funcs) {
      if (!f.present || f.nranges < 1) continue;
      overlay_exact_bitmap_set(f.entry);
      if (s_lazy_man_n >= kOvLazyCap) {
        s_lazy_man_overflow = 1;
        break;
      }
      const int li = s_lazy_man_n++;
      PsxOverlayLazyEntry& le = s_lazy_man[li];
      le.ci = ci;
      le.f = f;
      le.gen = 0;
      // Neither valid nor stale, so the first validation has to hash RAM whatever the generation
      // sum is.
      le.state = 255;
      le.bundle_next = s_lazy_bundle_head[ci];
      s_lazy_bundle_head[ci] = li;
      ++e.indexed;
      const uint32_t bucket = (f.entry * kOvHashMul) & 0xFFFF;
      le.hash_next = s_lazy_entry_head[bucket];
      if (s_lazy_entry_head[bucket] < 0) s_lazy_entry_tail[bucket] = li;
      s_lazy_entry_head[bucket] = li;
      for (int r = 0; r < f.nranges && !s_lazy_man_overflow; ++r) {
        const uint32_t ps = f.range_addr[r] & 0x1FFFFFFFu, len = f.range_len[r];
        overlay_watch_manifest_range(ps, len);
        if (ps > 0x7FFFFF || len == 0) continue;
        uint32_t last = (ps + len - 1) >> 12;
        if (last > static_cast<uint32_t>(kOvPages - 1)) last = kOvPages - 1;
        for (uint32_t page = ps >> 12; page <= last; ++page) {
          const int32_t tail = s_lazy_page_tail[page];
          // Links of one entry are added consecutively, so looking at the tail is enough to spot a
          // page that an earlier range of this entry already linked.
          if (tail >= 0 && s_lazy_range_links[tail].item == li) continue;  // this entry already linked here
          if (s_lazy_range_link_n >= kOvLazyLinkCap) {
            s_lazy_man_overflow = 1;
            break;
          }
          const int l = s_lazy_range_link_n++;
          s_lazy_range_links[l] = PsxOverlayLink{li, -1};
          if (tail >= 0) s_lazy_range_links[tail].next = l;
          else s_lazy_page_head[page] = l;
          s_lazy_page_tail[page] = l;
        }
      }
      if (s_lazy_man_overflow) break;
    }
  }
  // Clearing the bitmap also dropped the entries of candidates already registered, so they are put
  // back here.
  for (int c = 0; c < s_cand_n; ++c) overlay_exact_bitmap_set(s_cand[c].seg | s_cand[c].addr);
}

// Compares the full address including its segment bits, so 0x80012340 does not match an entry at
// 0xA0012340.
int lazy_entry_names_exactly(uint32_t a) {
  for (int li = s_lazy_entry_head[(a * kOvHashMul) & 0xFFFF]; li >= 0; li = s_lazy_man[li].hash_next)
    if (s_lazy_man[li].f.entry == a) return 1;
  return 0;
}

int lazy_load_window_contains(uint32_t a) {
  const uint32_t p = a & 0x1FFFFFFFu;
  if ((a & 0x1FFF0000u) == 0 || p >= g_overlay_region_floor || dirty_ram_is_dirty(p)) return 1;
  // Unmodified text stays outside the window. Modified text is let in only while its page is below
  // both budgets, the loader is active and a manifest function starts exactly at this address.
  return p <= 0x7FFFFF && lazy_text_modified(p) && modtext_takeouts(p) <= 31 &&
         modtext_page_loads(p) < modtext_load_limit() && s_active && lazy_entry_names_exactly(a);
}

// Walks down from p's page while the page below is dirty, and returns the start of that run. With
// pages 0x11 and 0x12 dirty and 0x10 clean, p = 0x13004 gives 0x11000. The bound keeps a run from
// crossing out of the kernel window, the text area or the overlay region that p lies in.
uint32_t lazy_region_base(uint32_t p) {
  uint32_t page = p >> 12;
  const uint32_t bound = p < 0x10000 ? 0 : p < g_overlay_region_floor ? 16 : g_overlay_region_floor >> 12;
  while (page > bound && page - 1 < 2048 &&
         ((dirty_ram_get_bitmap_word((page - 1) >> 5) >> ((page - 1) & 31)) & 1))
    --page;
  return page << 12;
}

int lazy_entry_validate(int li) {
  PsxOverlayLazyEntry& le = s_lazy_man[li];
  if (!man_structurally_valid(&le.f)) {
    le.state = 1;
    return 0;
  }
  uint32_t starts[16];
  for (int r = 0; r < le.f.nranges; ++r) starts[r] = le.f.range_addr[r] & 0x1FFFFFFFu;
  const uint32_t g = overlay_ranges_gen_sum(starts, le.f.range_len, le.f.nranges);
  // While the generation sum is unchanged the previous verdict stands, good or bad, and the CRC is
  // not computed again.
  if (le.state == 0 && g == le.gen) return 1;
  if (le.state == 1 && g == le.gen) return 0;
  int in_ram = 0;
  const uint32_t crc = overlay_ranges_crc(starts, le.f.range_len, le.f.nranges, &in_ram);
  s_last_crc = in_ram ? crc : 0;
  le.gen = g;
  const bool ok = in_ram && crc == le.f.crc && ranges_delay_slots_hashed(starts, le.f.range_len, le.f.nranges);
  le.state = ok ? 0 : 1;
  return ok;
}

// Every indexed function of the shard must match RAM, and their number must equal the manifest's,
// so a partly indexed shard fails even when all its linked functions match.
static int lazy_bundle_matches(int ci) {
  int walked = 0;
  for (int li = s_lazy_bundle_head[ci]; li >= 0; li = s_lazy_man[li].bundle_next) {
    if (!lazy_entry_validate(li)) return 0;
    ++walked;
  }
  return walked == s_cache_idx[ci].funcs;
}

int overlay_cache_available(int ci) {
  if (ci < 0 || ci >= s_cache_idx_count) return 0;
  PsxOverlayCacheEntry& e = s_cache_idx[ci];
  if (e.load_failed || e.suppressed) return 0;
  // The search through the loaded paths is repeated only when their number has changed since the
  // last check.
  if (e.loaded_check_n != s_nloaded_paths) {
    e.loaded = overlay_path_loaded(e.path);
    e.loaded_check_n = s_nloaded_paths;
  }
  return !e.loaded;
}

// 1 when lazy entry a's shard is preferred over b's.
static bool lazy_prefer(int a, int b) {
  if (b < 0) return true;
  const PsxOverlayCacheEntry& ea = s_cache_idx[s_lazy_man[a].ci];
  const PsxOverlayCacheEntry& eb = s_cache_idx[s_lazy_man[b].ci];
  if (ea.flavor != eb.flavor) return ea.flavor > eb.flavor;
  if (ea.mtime != eb.mtime) return ea.mtime > eb.mtime;
  // The path breaks the remaining ties, so the choice does not depend on the order in which
  // entries are visited.
  return std::strcmp(ea.path, eb.path) > 0;
}

// Updates two contenders: h, the best single function, whose shard must belong to the region, and
// b, the best shard matching as a whole, whatever its region. The bundle check comes last because
// it may hash every function of the shard.
static void lazy_consider(int li, uint32_t region, int* h, int* b) {
  const PsxOverlayCacheEntry& e = s_cache_idx[s_lazy_man[li].ci];
  if (e.region == region && lazy_prefer(li, *h)) *h = li;
  if (e.funcs > 0 && e.funcs == e.indexed && lazy_prefer(li, *b) && lazy_bundle_matches(s_lazy_man[li].ci)) *b = li;
}

// Takes the segment bits in s and the physical address in p. Returns 1 once a shard has loaded,
// and 0 when loading is refused or nothing usable matches.
int try_load_region_impl(uint32_t s, uint32_t p) {
  if (overlay_tier_admission_refused() || machine_session().netplay_resimulating()) return 0;
  const uint32_t region = lazy_region_base(p);
  bool listed = false;
  for (int i = 0; i < s_nchecked; ++i) listed |= s_checked[i] == region;
  if (!listed && s_nchecked < kOvCheckedCap) s_checked[s_nchecked++] = region;
  // A shard that fails to load is marked and drops out of the next search, so each retry picks
  // another one and the number of cached shards bounds the loop.
  for (int attempt = 0; attempt < s_cache_idx_count; ++attempt) {
    int h = -1, b = -1;
    // Hashing the physical address still finds entries stored under their full address: the low 16
    // bits of the product depend only on the low 16 bits of the address, which the segment does
    // not touch.
    for (int li = s_lazy_entry_head[(p * kOvHashMul) & 0xFFFF]; li >= 0; li = s_lazy_man[li].hash_next) {
      const PsxOverlayLazyEntry& le = s_lazy_man[li];
      if ((le.f.entry & 0x1FFFFFFFu) != p || !overlay_cache_available(le.ci)) continue;
      if ((le.f.entry & 0xE0000000u) != s || !man_structurally_valid(&le.f)) continue;
      if (lazy_entry_validate(li)) lazy_consider(li, region, &h, &b);
    }
    // Without a function starting at p in this region, accept one whose ranges contain p. Those
    // that start at p were already tried above.
    if (h < 0 && p <= 0x7FFFFF) {
      for (int32_t l = s_lazy_page_head[p >> 12]; l >= 0; l = s_lazy_range_links[l].next) {
        const int li = s_lazy_range_links[l].item;
        const PsxOverlayLazyEntry& le = s_lazy_man[li];
        if ((le.f.entry & 0x1FFFFFFFu) == p || !overlay_cache_available(le.ci)) continue;
        if (s_cache_idx[le.ci].region != region || (le.f.entry & 0xE0000000u) != s) continue;
        for (int r = 0; r < le.f.nranges; ++r) {
          const uint32_t rs = le.f.range_addr[r] & 0x1FFFFFFFu;
          // Comparing the offset with the length avoids computing the range's end, which could
          // overflow.
          if (p < rs || p - rs >= le.f.range_len[r]) continue;
          if (man_structurally_valid(&le.f) && lazy_entry_validate(li)) lazy_consider(li, region, &h, &b);
          break;
        }
      }
    }
    int chosen = b;
    // A whole-shard match wins unless the single match has a strictly higher flavor. The test for
    // a missing b comes first so that -1 is never used as an index.
    if (chosen < 0 || (h >= 0 && s_cache_idx[s_lazy_man[h].ci].flavor > s_cache_idx[s_lazy_man[b].ci].flavor))
      chosen = h;
    if (chosen < 0) return 0;
    const int ci = s_lazy_man[chosen].ci;
    if (!overlay_cache_available(ci) || s_cache_idx[ci].funcs <= 0) return 0;
    s_last_file_found = 1;
    char path[768];
    std::memcpy(path, s_cache_idx[ci].path, sizeof path);
    const uint64_t span = host_span_begin();
    const int n = load_one_dll_impl(path, nullptr);
    host_span_end(5, span, 0);
    if (n > 0) return 1;
    s_cache_idx[ci].load_failed = 1;
  }
  return 0;
}

// Hashes live RAM afresh for each function instead of calling the entry validator, so the query
// leaves cached verdicts and s_last_crc untouched. Shards already loaded count too.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc) {
  for (int ci = 0; ci < s_cache_idx_count; ++ci) {
    const PsxOverlayCacheEntry& e = s_cache_idx[ci];
    if (!e.manifest_ok || e.load_failed || e.region != region || e.crc != crc || e.funcs <= 0 || e.funcs != e.indexed)
      continue;
    int walked = 0;
    bool ok = true;
    for (int li = s_lazy_bundle_head[ci]; li >= 0 && ok; li = s_lazy_man[li].bundle_next) {
      const PsxOverlayManifestFunc& f = s_lazy_man[li].f;
      uint32_t starts[16];
      for (int r = 0; r < f.nranges; ++r) starts[r] = f.range_addr[r] & 0x1FFFFFFFu;
      int in_ram = 0;
      const uint32_t live = overlay_ranges_crc(starts, f.range_len, f.nranges, &in_ram);
      ok = in_ram && live == f.crc && ranges_delay_slots_hashed(starts, f.range_len, f.nranges);
      ++walked;
    }
    if (ok && walked == e.funcs) return 1;
  }
  return 0;
}

void overlay_loader_get_modified_text(uint64_t* loads, uint64_t* taken_out, uint32_t* backed_off, uint32_t* cap) {
  if (loads) *loads = s_modtext_loads;
  if (taken_out) *taken_out = s_modtext_taken_out;
  if (backed_off) *backed_off = s_modtext_backed_off;
  // The same 32 at which takeout counting stops and the window closes for a page.
  if (cap) *cap = 32;
}

void overlay_loader_get_modified_text_loads(uint64_t* load_us, uint32_t* limit_hits, uint32_t* limit) {
  if (load_us) *load_us = s_modtext_load_us;
  if (limit_hits) *limit_hits = s_modtext_load_bound;
  if (limit) *limit = modtext_load_limit();
}
