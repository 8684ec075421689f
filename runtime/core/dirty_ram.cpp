/*
 * Decides whether native code may stand in for the guest code at a RAM address, or whether the
 * bytes there have changed. It works on 4 KiB pages with one bitmap per question: dirty pages,
 * text pages that differ from a reference image, and pages watched for overlays. The store notes
 * mark pages as the guest writes; the dispatch queries read the marks and compare real bytes only
 * where a page is suspect. Generation counters tell holders of remembered answers to look again.
 * After a state restore the marks no longer describe RAM, so
 * overlay_watch_invalidate_after_ram_restore has to rebuild them.
 */
#include "runtime/core/dirty_ram.h"

#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"

uint32_t g_overlay_region_floor = 0x98000;
uint32_t g_text_image_lo = 0x10000;
// Starts at 1 and steps over 0 when it wraps, so 0 is never a current generation.
uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_psx_dispatch_hooks = 0;
uint32_t g_psx_native_dispatch_rare = 0;
uint32_t g_psx_native_dispatch_epoch = 1;
uint32_t g_psx_dispatch_main_entry = 0;
// The watched pages plus the text image's pages, merged so that one bit tells whether a store
// concerns dirty_ram_note_code_store.
uint32_t g_dirty_ram_code_store_pages[64];
uint32_t g_dirty_ram_code_store_pages_gen = 1;
uint32_t g_dirty_ram_pages[64];
// -1 until dirty_ram_is_dirty_switched has read both environment switches.
int g_dirty_ram_interp_switches = -1;

namespace {
constexpr uint32_t kWords = 64;
constexpr uint32_t kPages = 2048;

// The caller's own buffer, not a copy: it must stay alive while registered, and
// dirty_ram_text_bless writes into it.
uint8_t* s_text_ref;
// Physical addresses; the upper bound is exclusive.
uint32_t s_text_lo, s_text_hi;
// Suspicion only: a store once put a different byte here. Writing the old byte back does not clear
// the bit, so queries compare before refusing.
uint32_t s_text_modified[kWords];
// A comparison has failed on this page; dirty_ram_text_native_ok then refuses it without comparing
// again.
uint32_t s_text_diverged[kWords];
// Pages on which the source image failed its check; both text queries refuse them whatever RAM
// holds.
uint32_t s_text_foreign[kWords];
uint32_t s_watch[kWords];
// Counts stores to a page while it is watched, so unwatched pages cost nothing.
uint32_t s_page_gen[kPages];

uint32_t g_text_foreign_pages;
uint32_t g_text_diverged_pages;
uint64_t g_text_native_blocked;
uint64_t g_text_exact_mismatches;
DirtyRamTextMismatch s_exact_last;

int s_force_interp = -1;
int s_shellwin_interp = -1;
}  // namespace

// Page 70 is bit 6 of word 2.
static inline int dirty_ram_bit(const uint32_t* map, uint32_t page) { return (map[page >> 5] >> (page & 31)) & 1; }
static inline void dirty_ram_set(uint32_t* map, uint32_t page) { map[page >> 5] |= 1u << (page & 31); }
static inline void dirty_ram_clear(uint32_t* map, uint32_t page) { map[page >> 5] &= ~(1u << (page & 31)); }

static int dirty_ram_force_interp() {
  if (s_force_interp < 0) s_force_interp = psx_env_enabled("PSX_FORCE_INTERP") ? 1 : 0;
  return s_force_interp;
}

static int dirty_ram_shellwin_interp() {
  if (s_shellwin_interp < 0) s_shellwin_interp = psx_env_enabled("PSX_SHELLWIN_INTERP") ? 1 : 0;
  return s_shellwin_interp;
}

// Page span of [p, p + length) clamped to RAM; 0 when there is nothing to cover.
static int dirty_ram_page_span(uint32_t p, uint32_t length, uint32_t* first, uint32_t* last) {
  if (length == 0 || p >= g_psx_ram_size) return 0;
  uint32_t end = p + length - 1;
  // The first test catches a sum that wrapped past 32 bits. For p 0x1800 and length 0x1000 the end
  // is 0x27FF, giving pages 1 and 2.
  if (end < p || end >= g_psx_ram_size) end = g_psx_ram_size - 1;
  *first = p >> 12;
  *last = end >> 12;
  return 1;
}

// Rebuilt whenever the text range or the watch set changes.
static void dirty_ram_refresh_code_store_pages() {
  if (++g_dirty_ram_code_store_pages_gen == 0) g_dirty_ram_code_store_pages_gen = 1;
  std::memcpy(g_dirty_ram_code_store_pages, s_watch, sizeof s_watch);
  // Without a text image the map is just the watch set.
  if (!s_text_ref || s_text_hi <= s_text_lo) return;
  for (uint32_t page = s_text_lo >> 12; page <= (s_text_hi - 1) >> 12 && page < kPages; ++page)
    dirty_ram_set(g_dirty_ram_code_store_pages, page);
}

void psx_native_dispatch_epoch_raise() {
  if (++g_psx_native_dispatch_epoch != 0) return;
  // A remembered hit may not outlive a full turn.
  overlay_hit_memo_drop_all();
  g_psx_native_dispatch_epoch = 1;
}

// Raising the epoch along with the generation also retires remembered dispatch hits, which could
// otherwise lead to code that no longer matches RAM.
static void dirty_ram_raise_code_gen() {
  if (++g_dirty_ram_code_gen == 0) g_dirty_ram_code_gen = 1;
  psx_native_dispatch_epoch_raise();
}

int dirty_ram_is_dirty_switched(uint32_t a) {
  g_dirty_ram_interp_switches = dirty_ram_force_interp() | dirty_ram_shellwin_interp();
  uint32_t p = a & 0x1FFFFFFFu;
  // Folds mirrors only within the first 8 MiB; a device address such as 0x1F801810 must not be
  // mistaken for a RAM page.
  if ((a & 0x1F800000u) == 0) p &= g_psx_ram_mask;
  if (p < g_psx_ram_size) {
    // The force switch leaves the first 64 KiB to the ordinary dirty bits.
    if (p > 0xFFFF && dirty_ram_force_interp()) return 1;
    if (p >= 0x30000 && p <= 0x5AFFF && dirty_ram_shellwin_interp()) return 1;
  }
  return dirty_ram_page_is_dirty(p);
}

int dirty_ram_is_dirty(uint32_t a) { return dirty_ram_is_dirty_in_line(a); }

void dirty_ram_mark_executable_range(uint32_t p, uint32_t length) {
  uint32_t first, last;
  if (!dirty_ram_page_span(p, length, &first, &last)) return;
  for (uint32_t page = first; page <= last; ++page) dirty_ram_set(g_dirty_ram_pages, page);
  // Raised even if every page was dirty already, because the code on them may be new.
  dirty_ram_raise_code_gen();
}

// Drops the dirty marks between the text start and the overlay floor, never below 0x10000. With
// the initial values that is pages 0x10 to 0x97.
void dirty_ram_clear_image_baseline() {
  if (g_overlay_region_floor <= 0x10000) return;
  const uint32_t lo = g_text_image_lo > 0x10000 ? g_text_image_lo : 0x10000;
  const uint32_t hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
  if (lo >= hi) return;
  for (uint32_t page = lo >> 12; page <= (hi - 1) >> 12; ++page) dirty_ram_clear(g_dirty_ram_pages, page);
}

uint32_t dirty_ram_get_bitmap() { return g_dirty_ram_pages[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t index) { return index < kWords ? g_dirty_ram_pages[index] : 0; }
uint32_t dirty_ram_get_bitmap_word_count() { return ((g_psx_ram_size >> 12) + 31) >> 5; }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n) {
  std::memset(g_dirty_ram_pages, 0, sizeof g_dirty_ram_pages);
  const uint32_t count = dirty_ram_get_bitmap_word_count();
  // Pages beyond the words supplied end up clean, and a null pointer clears them all.
  if (words) std::memcpy(g_dirty_ram_pages, words, (n < count ? n : count) * sizeof(uint32_t));
  dirty_ram_raise_code_gen();
}

void dirty_ram_reset_for_boot() {
  // The interpreter's bitmaps are zero in static storage until the first boot runs code: clearing them
  // then would only fault in pages a run may never touch.
  static bool s_bitmaps_written = false;
  if (s_bitmaps_written) {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    ++g_psx_fetch_marks_gen;
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  }
  s_bitmaps_written = true;
  std::memset(g_dirty_ram_pages, 0, sizeof g_dirty_ram_pages);
  std::memset(s_text_modified, 0, sizeof s_text_modified);
  std::memset(s_text_diverged, 0, sizeof s_text_diverged);
  std::memset(s_watch, 0, sizeof s_watch);
  // Runs after the watch set is cleared, so that the map keeps only the text pages: the registered
  // image outlives a reset.
  dirty_ram_refresh_code_store_pages();
  std::memset(s_page_gen, 0, sizeof s_page_gen);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  g_text_diverged_pages = 0;
  dirty_ram_raise_code_gen();
}

void dirty_ram_note_kernel_store(uint32_t p) {
  const uint32_t page = p >> 12;
  // Only the first store to a clean page goes on to raise the generation; otherwise each kernel
  // data write would throw away the remembered hits.
  if (p > 0xFFFF || dirty_ram_bit(g_dirty_ram_pages, page)) return;
  dirty_ram_set(g_dirty_ram_pages, page);
  dirty_ram_raise_code_gen();
}

void dirty_ram_note_code_store(uint32_t p, uint32_t width, uint32_t value) {
  // Accepts a store that only partly overlaps the text; the loop below skips the bytes outside.
  if (s_text_ref && p < s_text_hi && p + width > s_text_lo) {
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t b = p + i;
      if (b < s_text_lo || b >= s_text_hi) continue;
      // Bytes are taken low first: a halfword 0x1234 at p checks 0x34 against p and 0x12 against p
      // + 1. Storing what the image already holds marks nothing.
      if (s_text_ref[b - s_text_lo] != static_cast<uint8_t>(value >> (8 * i))) dirty_ram_set(s_text_modified, b >> 12);
    }
  }
  const uint32_t page = p >> 12;
  if (page < kPages && dirty_ram_bit(s_watch, page)) {
    // The generation moves before the loader is told, so anything it checks during these calls
    // already sees the new count.
    ++s_page_gen[page];
    overlay_loader_note_code_write();
    overlay_loader_active_write_check(p, width);
  }
}

// ---- Text image guard ----

uint32_t g_dirty_ram_text_image_gen = 0;

void dirty_ram_register_text_image(uint32_t start, uint8_t* image, uint32_t length) {
  if (!image || length == 0 || start >= g_psx_ram_size) return;
  ++g_dirty_ram_text_image_gen;
  psx_native_dispatch_epoch_raise();
  s_text_ref = image;
  s_text_lo = start;
  const uint32_t room = g_psx_ram_size - start;
  // Clamped by comparing with the room left, since start + length could wrap.
  s_text_hi = start + (length < room ? length : room);
  std::memset(s_text_modified, 0, sizeof s_text_modified);
  std::memset(s_text_diverged, 0, sizeof s_text_diverged);
  std::memset(s_text_foreign, 0, sizeof s_text_foreign);
  g_text_foreign_pages = 0;
  g_text_native_blocked = 0;
  g_text_diverged_pages = 0;
  g_text_exact_mismatches = 0;
  s_exact_last = DirtyRamTextMismatch{};
  dirty_ram_refresh_code_store_pages();
}

int dirty_ram_text_image_registered() { return s_text_ref != nullptr; }

int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi) {
  if (lo) *lo = s_text_lo;
  if (hi) *hi = s_text_hi;
  return s_text_ref != nullptr;
}

int dirty_ram_text_ref_overlaps(uint32_t address, uint32_t length) {
  if (!s_text_ref || length == 0) return 0;
  // Widened to 64 bits so that address plus length cannot wrap.
  const uint64_t a = address & 0x1FFFFFFFu;
  return a < s_text_hi && a + length > s_text_lo;
}

// Takes a physical address. Inside the text, recorded refusals are checked first and bytes are
// compared only on a suspect page; outside it the dirty bit decides.
int dirty_ram_text_native_ok(uint32_t p) {
  if (p > 0xFFFF && dirty_ram_force_interp()) return 0;
  if (s_text_ref && p >= s_text_lo && p < s_text_hi) {
    const uint32_t page = p >> 12;
    int blocked = 0;
    if (g_text_foreign_pages && dirty_ram_bit(s_text_foreign, page)) {
      blocked = 1;
    } else if (dirty_ram_bit(s_text_diverged, page)) {
      blocked = 1;
    } else if (dirty_ram_bit(s_text_modified, page) || dirty_ram_bit(g_dirty_ram_pages, page)) {
      // Compares at most 256 bytes from the entry, fewer near the end of the text. A mismatch
      // condemns the whole page, while a match is not remembered and is checked again next time.
      const uint32_t n = s_text_hi - p < 256 ? s_text_hi - p : 256;
      if (std::memcmp(memory_get_ram_ptr() + p, s_text_ref + (p - s_text_lo), n) != 0) {
        dirty_ram_set(s_text_diverged, page);
        ++g_text_diverged_pages;
        blocked = 1;
      }
    }
    if (blocked) {
      ++g_text_native_blocked;
      return 0;
    }
    return 1;
  }
  return dirty_ram_is_dirty(p) ? 0 : 1;
}

// One range of the range test; fills the exact-mismatch record on a byte difference.
static int dirty_ram_text_range_ok(uint32_t address, uint32_t length) {
  if (length == 0) return 0;
  const uint32_t a = address & 0x1FFFFFFFu;
  // A range only partly inside the text is refused, as there is no reference for the rest.
  if (a < s_text_lo || static_cast<uint64_t>(a) + length > s_text_hi) return 0;
  const uint32_t first = a >> 12, last = (a + length - 1) >> 12;
  int touched = 0;
  for (uint32_t page = first; page <= last; ++page) {
    if (g_text_foreign_pages && dirty_ram_bit(s_text_foreign, page)) return 0;
    if (dirty_ram_bit(s_text_modified, page) || dirty_ram_bit(g_dirty_ram_pages, page)) touched = 1;
  }
  // With no store noted on these pages, RAM need not be read at all.
  if (!touched) return 1;
  const uint8_t* ram = memory_get_ram_ptr();
  // Goes byte by byte so that the record can name the first differing address. Unlike the entry
  // test it covers the full range, and it neither reads nor sets the diverged bits.
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t live = ram[a + i], ref = s_text_ref[a + i - s_text_lo];
    if (live != ref) {
      ++g_text_exact_mismatches;
      s_exact_last = DirtyRamTextMismatch{a, length, a + i, live, ref};
      return 0;
    }
  }
  return 1;
}

// The ranges are address and length pairs, so a count of 2 means four words. One failing range
// refuses the lot, and the last parameter is ignored.
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t) {
  if (!s_text_ref || !ranges || count == 0 || dirty_ram_force_interp()) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!dirty_ram_text_range_ok(ranges[2 * i], ranges[2 * i + 1])) {
      ++g_text_native_blocked;
      return 0;
    }
  }
  return 1;
}

int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count) {
  return dirty_ram_text_native_ok_ranges_from(ranges, count, 0);
}

// Makes the given bytes the new reference, so native code is then judged against them.
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length) {
  if (!s_text_ref || !bytes || length == 0) return;
  const uint64_t a = address, end = a + length;
  // Clips to the text: with text 0x10000 to 0x20000, 0x2000 bytes at 0xF000 update 0x10000 to
  // 0x11000, read from offset 0x1000 of the source.
  const uint64_t lo = a > s_text_lo ? a : s_text_lo, hi = end < s_text_hi ? end : s_text_hi;
  if (lo >= hi) return;
  uint8_t* dst = s_text_ref + (lo - s_text_lo);
  const uint8_t* src = bytes + (lo - a);
  const size_t n = static_cast<size_t>(hi - lo);
  if (std::memcmp(dst, src, n) == 0) return;
  std::memcpy(dst, src, n);
  // Only the recorded refusals are lifted. Pages still marked modified or dirty are compared again
  // at the next query.
  for (uint32_t page = static_cast<uint32_t>(lo >> 12); page <= static_cast<uint32_t>((hi - 1) >> 12); ++page)
    dirty_ram_clear(s_text_diverged, page);
}

uint32_t dirty_ram_text_note_source_image(const uint8_t* exe, uint32_t load_address, uint32_t length,
                                          const uint32_t* page_crcs, uint32_t crc_count,
                                          uint32_t expected_load_address, uint32_t expected_length,
                                          uint32_t* first_page) {
  // Cleared before the arguments are checked, so an unusable image leaves no page marked foreign.
  std::memset(s_text_foreign, 0, sizeof s_text_foreign);
  g_text_foreign_pages = 0;
  if (load_address >= g_psx_ram_size || !exe) return 0;
  if (length > g_psx_ram_size - load_address) length = g_psx_ram_size - load_address;
  uint32_t first = 0;
  const uint32_t marked = (uint32_t)psx_text_source_mismatch(exe, load_address, length, page_crcs, crc_count,
                                                   expected_load_address, expected_length, s_text_foreign, kWords,
                                                   &first);
  if (first_page) *first_page = first;
  g_text_foreign_pages = marked;
  return marked;
}

uint32_t dirty_ram_text_foreign_pages() { return g_text_foreign_pages; }
uint32_t dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
uint64_t dirty_ram_text_native_blocked() { return g_text_native_blocked; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < kWords ? s_text_modified[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < kWords ? s_text_diverged[i] : 0; }

void dirty_ram_text_exact_mismatch_stats(uint64_t* count, DirtyRamTextMismatch* last) {
  if (count) *count = g_text_exact_mismatches;
  if (last) *last = s_exact_last;
}

// A restore replaces RAM without passing through the store notes, so the modified bits are worked
// out again by comparing the whole text. Diverged bits are dropped and found anew by later
// queries.
void dirty_ram_text_guard_resync_after_restore() {
  g_text_diverged_pages = 0;
  std::memset(s_text_modified, 0, sizeof s_text_modified);
  std::memset(s_text_diverged, 0, sizeof s_text_diverged);
  if (!s_text_ref || s_text_hi <= s_text_lo) return;
  const uint32_t hi = s_text_hi < g_psx_ram_size ? s_text_hi : g_psx_ram_size;
  const uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t a = s_text_lo; a < hi;) {
    // The text may start or end inside a page: from 0x10800 the first piece runs to 0x11000.
    const uint32_t page_end = (a & ~0xFFFu) + 0x1000;
    const uint32_t end = page_end < hi ? page_end : hi;
    if (std::memcmp(ram + a, s_text_ref + (a - s_text_lo), end - a) != 0) dirty_ram_set(s_text_modified, a >> 12);
    a = end;
  }
}

// ---- Overlay watch ----

void overlay_watch_set_range(uint32_t p, uint32_t length) {
  uint32_t first, last;
  if (!dirty_ram_page_span(p, length, &first, &last)) return;
  for (uint32_t page = first; page <= last; ++page) dirty_ram_set(s_watch, page);
  dirty_ram_refresh_code_store_pages();
}

// Watches are not counted: clearing a range also ends any other watch that shares one of its
// pages.
void overlay_watch_clear_range(uint32_t p, uint32_t length) {
  uint32_t first, last;
  if (!dirty_ram_page_span(p, length, &first, &last)) return;
  for (uint32_t page = first; page <= last; ++page) dirty_ram_clear(s_watch, page);
  dirty_ram_refresh_code_store_pages();
}

// Meant for comparison with an earlier sum: a store to a watched page in the range changes it. An
// empty or out-of-RAM range gives 0.
uint32_t overlay_watch_pagegen_sum(uint32_t p, uint32_t length) {
  uint32_t first, last;
  if (!dirty_ram_page_span(p, length, &first, &last)) return 0;
  uint32_t sum = 0;
  for (uint32_t page = first; page <= last; ++page) sum += s_page_gen[page];
  return sum;
}

void overlay_watch_invalidate_after_ram_restore() {
  // Moves every page, watched or not, so that sums taken before the restore stop matching.
  for (uint32_t& gen : s_page_gen) ++gen;
  overlay_loader_note_code_write();
  dirty_ram_text_guard_resync_after_restore();
  psx_kernel_bless_resync_after_restore();
  overlay_loader_resync_validation_after_restore();
}
