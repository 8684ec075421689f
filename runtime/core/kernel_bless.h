// Kernel bless: whether a native kernel function may run, i.e. whether its body in RAM still equals
// the ROM bytes the BIOS copied it from, outside the back-end's patch ranges.
//
// Verdicts are computed lazily per kernel-body row on the first query and dropped by any store into
// the body, a bulk RAM change or a restore. The window, rows and patch ranges come from the active
// BIOS back-end, read at the first query after a reset. Emulator thread only.
#pragma once

#include <cstdint>

constexpr uint32_t kPsxKblessMaxEntries = 16384;  // PSX_KBLESS_MAX_ENTRIES

// A kernel-body row (12 bytes) and a patch range (8 bytes) as the back-end lays them out.
struct PsxKernelBody {
  uint32_t key;    // entry address by which the function is dispatched
  uint32_t start;  // body, RAM addresses, end exclusive
  uint32_t end;
};
struct PsxKernelPatchRange {
  uint32_t start;
  uint32_t end;  // exclusive
};
static_assert(sizeof(PsxKernelBody) == 12 && sizeof(PsxKernelPatchRange) == 8);

int psx_kernel_bless_dispatchable(uint32_t key);
int psx_kernel_patch_range_ends_at(uint32_t address);
// Patch ranges in force: none until the first query after a reset resolves them.
extern uint32_t g_psx_kernel_patch_range_n;
uint32_t psx_kernel_patch_range_first_end_in_slow(uint32_t after, uint32_t upto);
// The lowest patch-range end E with after < E <= upto and E - after a multiple of 4 (addresses compared
// as given), else 0: a run of words from `after` meets psx_kernel_patch_range_ends_at = 1 first there.
// Asked before interpreted runs in the low 64 KiB, so the no-ranges answer is in line.
inline uint32_t psx_kernel_patch_range_first_end_in(uint32_t after, uint32_t upto) {
  return g_psx_kernel_patch_range_n == 0 ? 0 : psx_kernel_patch_range_first_end_in_slow(after, upto);
}
// Counts the changes of the patch ranges in force: an answer of the above holds while it stays.
extern uint32_t g_psx_kernel_patch_ranges_gen;
int psx_kernel_patch_range_overlaps(uint32_t start, uint32_t length);
void psx_kernel_bless_note_range(uint32_t address, uint32_t length);
// Store path: any width, tested by the first byte's physical address.
void psx_kernel_bless_note_store(uint32_t physical_address);

// row count, clean, mismatch, native hits, verifies, invalidations, patch ranges in force, skips.
void psx_kernel_bless_stats(uint64_t out[8]);
// paranoid flag, checks, bytes compared, stale clean, stale mismatch.
void psx_kernel_bless_paranoid_stats(uint64_t out[5]);
int psx_kernel_bless_table_fits(uint32_t* count, uint32_t* capacity);
int psx_kernel_bless_state();  // -1 unresolved, 0 off, 1 on
const char* psx_kernel_bless_off_reason();
void psx_kernel_bless_resync_after_restore();
void psx_kernel_bless_reset_for_boot();

// Over any sorted, non-overlapping range list. cmp answers 1 when the body [start, end) differs
// from ROM outside the ranges; rom_off is the ROM offset matching RAM address window_lo.
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t* skips);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address);
int psx_kernel_patch_overlaps(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t start, uint32_t length);
