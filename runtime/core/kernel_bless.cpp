/*
 * Answers whether a kernel function's native version may be dispatched, from one verdict byte per
 * body row: 0 unknown, 1 equal to ROM, 2 different. The first query resolves switches and BIOS
 * tables and, if the feature stays on, snapshots the ROM. A query on an unknown row compares the
 * body and stores the verdict, so later queries cost only a lookup. The note functions set
 * verdicts back to 0 and must hear of RAM changes, or a stale verdict would stand. A boot reset
 * makes the next query resolve again.
 */
#include "runtime/core/kernel_bless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "gpu/source_gpu_runtime.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"

uint32_t g_psx_kernel_patch_ranges_gen = 0;

namespace {
constexpr uint32_t kRomBytes = 524288;

int kbless_enabled = -1;
const char* kbless_off_reason = "";
// Window start in RAM, its length in bytes (0 when the image has none), and the ROM offset of its
// first byte.
uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
const PsxKernelPatchRange* s_kb_pr;
// Must be sorted by ascending key, because dispatch finds a row by binary search.
const PsxKernelBody* s_kb_rows;
uint32_t s_kb_rows_n;
int kbless_paranoid, kbless_source_diag;
// Indexed like s_kb_rows, which is why resolution exits when the table has more rows than this
// holds.
uint8_t kbless_state[kPsxKblessMaxEntries];
uint8_t s_kb_rom[kRomBytes];  // ROM as read at resolution

uint64_t kbless_native_hits, kbless_verifies, kbless_mismatches, kbless_invalidations, kbless_patch_skips;
uint64_t kbless_paranoid_checks, kbless_paranoid_bytes, kbless_paranoid_stale_clean, kbless_paranoid_stale_mismatch;
}  // namespace

uint32_t g_psx_kernel_patch_range_n;

// Saturates instead of wrapping: 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFF. A wrapped end of 0x10 would
// lie below the start and make overlap tests miss.
static uint32_t kbless_range_end(uint32_t start, uint32_t length) {
  const uint64_t end = static_cast<uint64_t>(start) + length;
  return end > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
}

static int kbless_differs(const uint8_t* ram, const uint8_t* rom, uint32_t window_lo, uint32_t rom_off, uint32_t a,
                          uint32_t b) {
  return std::memcmp(ram + a, rom + rom_off + (a - window_lo), b - a) != 0;
}

// Compares only the gaps between patch ranges. For body [0x100,0x140) and range [0x110,0x118) it
// compares 0x100-0x10F, jumps p to 0x118, then compares 0x118-0x13F. An empty body counts as
// equal.
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t* skips) {
  if (start >= end) return 0;
  uint32_t p = start;
  for (uint32_t i = 0; i < count && p < end; ++i) {
    if (ranges[i].end <= p) continue;
    if (ranges[i].start >= end) break;
    if (p < ranges[i].start && kbless_differs(ram, rom, window_lo, rom_off, p, ranges[i].start)) return 1;
    if (skips) ++*skips;
    // Clamped, so a range running past the body leaves p at end and no tail is compared.
    p = ranges[i].end < end ? ranges[i].end : end;
  }
  if (p >= end) return 0;
  return kbless_differs(ram, rom, window_lo, rom_off, p, end);
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address) {
  for (uint32_t i = 0; i < count; ++i)
    if (ranges[i].end == address) return 1;
  return 0;
}

int psx_kernel_patch_overlaps(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t start, uint32_t length) {
  // The interval test alone would report an empty span inside a range: with start = end = 0x114,
  // range [0x110,0x118) passes both comparisons.
  if (length == 0) return 0;
  const uint32_t end = kbless_range_end(start, length);
  for (uint32_t i = 0; i < count; ++i)
    if (ranges[i].start < end && start < ranges[i].end) return 1;
  return 0;
}

static void kbless_resolve() {
  // Only a value beginning with '0' switches the feature off; unset or anything else leaves it on.
  int on = psx_env_present("PSX_KERNEL_BLESS") && psx_env_get("PSX_KERNEL_BLESS")[0] == '0' ? 0 : 1;
  s_kb_rows = static_cast<const PsxKernelBody*>(psx_bios_kernel_bodies);
  s_kb_rows_n = s_kb_rows ? psx_bios_kernel_body_count : 0;
  if (s_kb_rows_n > kPsxKblessMaxEntries) {
    std::fprintf(stderr, "FATAL: kernel-bless table has %u rows; the runtime holds %u (PSX_KBLESS_MAX_ENTRIES)\n",
                 s_kb_rows_n, kPsxKblessMaxEntries);
    std::exit(1);
  }
  s_kb_lo = psx_bios_image.kbless_ram_lo;
  // An inverted or empty window becomes span 0 rather than a huge wrapped length.
  s_kb_span = psx_bios_image.kbless_ram_hi > s_kb_lo ? psx_bios_image.kbless_ram_hi - s_kb_lo : 0;
  s_kb_rom_off = psx_bios_image.kbless_rom_off;
  s_kb_pr = static_cast<const PsxKernelPatchRange*>(psx_bios_kernel_patch_ranges);
  g_psx_kernel_patch_range_n = s_kb_pr ? psx_bios_kernel_patch_range_count : 0;
  const char* pr = psx_env_get("PSX_KERNEL_PATCH_RANGES");
  // With the ranges dropped, patched bytes are compared like the rest, so a body whose patches
  // differ from ROM is refused.
  if (pr && pr[0] == '0') g_psx_kernel_patch_range_n = 0;
  ++g_psx_kernel_patch_ranges_gen;
  if (on) {
    kbless_off_reason = "";
    if (source_gpu_runtime_active()) {
      if (psx_env_leading_one("PSX_KERNEL_BLESS_SOURCE_DIAG")) {
        kbless_source_diag = 1;
      } else {
        on = 0;
        kbless_off_reason = "source mode";
      }
    }
  } else {
    kbless_off_reason = "PSX_KERNEL_BLESS=0";
  }
  if (s_kb_span != 0) {
    if (on && psx_env_leading_one("PSX_KERNEL_BLESS_PARANOID")) {
      kbless_paranoid = 1;
      std::fprintf(stderr, "tessivane: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch re-compares its body)\n");
    }
  } else {
    // A missing window overrides every switch, and its reason replaces one set above.
    on = 0;
    kbless_off_reason = "image has no bless window";
    kbless_paranoid = 0;
  }
  // Checked in 64 bits so the sum cannot wrap. Bodies are later held to the window, so this bound
  // keeps their compares inside the snapshot.
  if (s_kb_span != 0 && static_cast<uint64_t>(s_kb_rom_off) + s_kb_span > kRomBytes) {
    std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                 s_kb_span, kRomBytes);
    std::exit(1);
  }
  if (on) {
    for (uint32_t off = 0; off < kRomBytes; off += 4) {
      uint32_t w = 0;
      psx_peek_word(0x1FC00000u + off, &w);
      std::memcpy(s_kb_rom + off, &w, 4);
    }
  }
  kbless_enabled = on;
  if (on)
    std::printf("tessivane: kernel bless: on%s\n",
                kbless_source_diag
                    ? " (source mode, PSX_KERNEL_BLESS_SOURCE_DIAG=1: diagnostic, not a qualified configuration)"
                    : "");
  else
    std::printf("tessivane: kernel bless: off (%s)\n", kbless_off_reason);
  std::fflush(stdout);
}

// Nonzero refuses native dispatch. A row outside the limits is refused unless it is empty, when
// there is nothing to compare.
static int kbless_body_differs(const PsxKernelBody& row, uint64_t* skips) {
  // A body reaching outside the window or RAM can never be verified clean.
  if (row.start < s_kb_lo || row.end > s_kb_lo + s_kb_span || row.end > g_psx_ram_size) return row.start < row.end;
  return psx_kernel_patch_cmp(s_kb_pr, g_psx_kernel_patch_range_n, memory_get_ram_ptr(), s_kb_rom, s_kb_lo, s_kb_rom_off, row.start,
                              row.end, skips);
}

int psx_kernel_bless_dispatchable(uint32_t key) {
  if (kbless_enabled < 0) kbless_resolve();
  if (kbless_enabled == 0) return 0;
  if (key < s_kb_lo || key - s_kb_lo >= s_kb_span) return 0;
  uint32_t lo = 0, hi = s_kb_rows_n;
  // Lower-bound search: with keys 0x500, 0x600, 0x700 and key 0x600, hi drops to 1, then lo rises
  // to 1, the match.
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (s_kb_rows[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= s_kb_rows_n || s_kb_rows[lo].key != key) return 0;
  const PsxKernelBody& row = s_kb_rows[lo];
  uint8_t& state = kbless_state[lo];
  // Rows still unknown are left to the normal verification below. Passing no skip counter keeps
  // these repeat compares out of the patch-skip statistic.
  if (kbless_paranoid && state != 0) {
    const int differs = kbless_body_differs(row, nullptr);
    ++kbless_paranoid_checks;
    kbless_paranoid_bytes += row.end > row.start ? row.end - row.start : 0;
    if (state == 1 && differs) {
      if (kbless_paranoid_stale_clean++ < 16)
        std::fprintf(stderr, "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                     key, row.start, row.end);
      ++kbless_mismatches;
      state = 2;
      return 0;
    }
    // Only counted: the verdict stays 2 and the function stays refused until something invalidates
    // the row.
    if (state == 2 && !differs) ++kbless_paranoid_stale_mismatch;
  }
  if (state == 1) {
    ++kbless_native_hits;
    return 1;
  }
  if (state == 2) return 0;
  ++kbless_verifies;
  if (kbless_body_differs(row, &kbless_patch_skips)) {
    state = 2;
    ++kbless_mismatches;
    return 0;
  }
  state = 1;
  ++kbless_native_hits;
  return 1;
}

// Does not trigger resolution, so it answers 0 while no ranges are in force.
int psx_kernel_patch_range_ends_at(uint32_t address) { return psx_kernel_patch_ends_at(s_kb_pr, g_psx_kernel_patch_range_n, address); }

uint32_t psx_kernel_patch_range_first_end_in_slow(uint32_t after, uint32_t upto) {
  // 0 can stand for "none" because an accepted end is above `after`. With after = 0x100, an end at
  // 0x106 is passed over as unaligned and 0x10C is taken.
  uint32_t best = 0;
  for (uint32_t i = 0; i < g_psx_kernel_patch_range_n; ++i) {
    const uint32_t e = s_kb_pr[i].end;
    // Only an end a run of words from `after` can reach counts.
    if (e > after && e <= upto && ((e - after) & 3) == 0 && (best == 0 || e < best)) best = e;
  }
  return best;
}

int psx_kernel_patch_range_overlaps(uint32_t start, uint32_t length) {
  if (kbless_enabled < 0) kbless_resolve();
  if (kbless_enabled == 0) return 0;
  return psx_kernel_patch_overlaps(s_kb_pr, g_psx_kernel_patch_range_n, start, length);
}

static void kbless_drop_all() {
  uint64_t changed = 0;
  for (uint32_t i = 0; i < s_kb_rows_n; ++i) {
    if (kbless_state[i] != 0) {
      kbless_state[i] = 0;
      ++changed;
    }
  }
  kbless_invalidations += changed;
}

void psx_kernel_bless_note_store(uint32_t p) {
  if (p > 0xFFFF || kbless_enabled != 1 || s_kb_rows_n == 0 || s_kb_rows_n > kPsxKblessMaxEntries) return;
  if (p < s_kb_lo || p - s_kb_lo >= s_kb_span) return;
  for (uint32_t i = 0; i < s_kb_rows_n; ++i) {
    // Mismatches are dropped too, since the store may have put the ROM bytes back. The loop goes
    // on after a hit so that overlapping bodies all lose their verdicts.
    if (kbless_state[i] != 0 && p >= s_kb_rows[i].start && p < s_kb_rows[i].end) {
      kbless_state[i] = 0;
      ++kbless_invalidations;
    }
  }
}

void psx_kernel_bless_note_range(uint32_t address, uint32_t length) {
  if (address < 16) {
    // The bus's copy of bytes 0-15 must follow bulk changes too.
    uint8_t* low = const_cast<uint8_t*>(memory_low_ram_store_copy());
    // Stops at byte 15: address 10 with length 100 copies 6 bytes. It reads RAM as it is now, so
    // call this after the bulk change; it runs even with bless off.
    const uint32_t n = length < 16 - address ? length : 16 - address;
    std::memcpy(low + address, memory_get_ram_ptr() + address, n);
  }
  if (kbless_enabled != 1 || length == 0 || s_kb_rows_n == 0 || s_kb_rows_n > kPsxKblessMaxEntries) return;
  const uint32_t end = kbless_range_end(address, length);
  // Any overlap with the window drops all verdicts, not just those of the bodies touched.
  if (address < s_kb_lo + s_kb_span && s_kb_lo < end) kbless_drop_all();
}

void psx_kernel_bless_stats(uint64_t out[8]) {
  uint64_t clean = 0, mismatch = 0;
  for (uint32_t i = 0; i < s_kb_rows_n && i < kPsxKblessMaxEntries; ++i) {
    clean += kbless_state[i] == 1;
    mismatch += kbless_state[i] == 2;
  }
  const uint64_t v[8] = {s_kb_rows_n, clean, mismatch, kbless_native_hits, kbless_verifies, kbless_invalidations,
                         g_psx_kernel_patch_range_n, kbless_patch_skips};
  std::memcpy(out, v, sizeof v);
}

void psx_kernel_bless_paranoid_stats(uint64_t out[5]) {
  const uint64_t v[5] = {static_cast<uint64_t>(kbless_paranoid), kbless_paranoid_checks, kbless_paranoid_bytes,
                         kbless_paranoid_stale_clean, kbless_paranoid_stale_mismatch};
  std::memcpy(out, v, sizeof v);
}

// Reads the BIOS table directly, so a caller can learn that it is too large without reaching the
// fatal exit in resolution. Either pointer may be null.
int psx_kernel_bless_table_fits(uint32_t* count, uint32_t* capacity) {
  const uint32_t n = psx_bios_kernel_bodies ? psx_bios_kernel_body_count : 0;
  if (count) *count = n;
  if (capacity) *capacity = kPsxKblessMaxEntries;
  return n <= kPsxKblessMaxEntries;
}

int psx_kernel_bless_state() { return kbless_enabled; }
const char* psx_kernel_bless_off_reason() { return kbless_off_reason; }
// Switches, tables and counters survive a restore; only verdicts are forgotten, and these are not
// counted as invalidations.
void psx_kernel_bless_resync_after_restore() { std::memset(kbless_state, 0, sizeof kbless_state); }

void psx_kernel_bless_reset_for_boot() {
  kbless_enabled = -1;
  kbless_off_reason = "";
  s_kb_lo = s_kb_span = s_kb_rom_off = 0;
  s_kb_pr = nullptr;
  g_psx_kernel_patch_range_n = 0;
  // Answers cached under the old ranges must expire now, as the count has just gone to 0;
  // resolution bumps this again.
  ++g_psx_kernel_patch_ranges_gen;
  s_kb_rows = nullptr;
  s_kb_rows_n = 0;
  kbless_paranoid = kbless_source_diag = 0;
  std::memset(kbless_state, 0, sizeof kbless_state);
}
