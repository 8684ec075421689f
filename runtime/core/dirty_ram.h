// Code-page tracking: which 4 KiB RAM pages may hold code that differs from what native code was
// generated from.
//
// Three structures, all fed by the bus's RAM store path and by explicit notes (DMA, loaders,
// restores): the dirty-RAM bitmap (pages that may hold code outside the static image), the text
// image guard (a caller-owned reference copy of the game's executable text), and the overlay watch
// (per-page generations of pages holding loaded shard code). Page bitmaps are 64 u32 words, page N
// at bit N & 31 of word N >> 5. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/memory.h"

// Set by the host driver: RAM at or above the floor counts as overlay space; the static text begins
// at g_text_image_lo (both physical).
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;
// Raised whenever the dirty set may have grown; interpreter caches compare against it.
extern uint32_t g_dirty_ram_code_gen;

// Dirty RAM.
int dirty_ram_is_dirty(uint32_t guest_address);
// The same answer in line, for the dispatcher's block ends: the page bitmap, and whether
// PSX_FORCE_INTERP or PSX_SHELLWIN_INTERP is on (-1: not read yet).
extern uint32_t g_dirty_ram_pages[64];
extern int g_dirty_ram_interp_switches;
int dirty_ram_is_dirty_switched(uint32_t guest_address);
// The answer for a physical address (RAM mirrors folded) with both switches off.
[[gnu::always_inline]] inline int dirty_ram_page_is_dirty(uint32_t p) {
  if (p >= g_psx_ram_size) return 0;
  if (p >= g_overlay_region_floor || (p > 0xFFFF && p < g_text_image_lo)) return 1;
  return (g_dirty_ram_pages[p >> 17] >> ((p >> 12) & 31)) & 1;
}
[[gnu::always_inline]] inline int dirty_ram_is_dirty_in_line(uint32_t guest_address) {
  uint32_t p = guest_address & 0x1FFFFFFFu;
  if ((guest_address & 0x1F800000u) == 0) p &= g_psx_ram_mask;
  if (p > 0xFFFF && g_dirty_ram_interp_switches != 0) return dirty_ram_is_dirty_switched(guest_address);
  return dirty_ram_page_is_dirty(p);
}
void dirty_ram_mark_executable_range(uint32_t physical_address, uint32_t length);
void dirty_ram_clear_image_baseline();
uint32_t dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);
void dirty_ram_reset_for_boot();

// Store path (the bus): the kernel-page note covers the first 64 KiB; the code-store note covers the
// text-modified bits and the overlay watch. Called before the bytes land.
void dirty_ram_note_kernel_store(uint32_t physical_address);
void dirty_ram_note_code_store(uint32_t physical_address, uint32_t width, uint32_t value);
// Pages the code-store note has work on (text image or overlay watch), in the page-bitmap layout. A
// store within one page whose bit is clear needs no note.
extern uint32_t g_dirty_ram_code_store_pages[64];
// Moves (never to 0) whenever g_dirty_ram_code_store_pages is rebuilt: a copy made under it holds.
extern uint32_t g_dirty_ram_code_store_pages_gen;
[[gnu::always_inline]] inline bool dirty_ram_code_store_quiet(uint32_t physical_address) {
  return ((g_dirty_ram_code_store_pages[(physical_address >> 17) & 63] >> ((physical_address >> 12) & 31)) & 1) == 0;
}

// Text image guard. The image stays owned by the caller and must stay valid and writable.
struct DirtyRamTextMismatch {
  uint32_t range_lo;
  uint32_t range_len;
  uint32_t address;
  uint32_t live;  // RAM byte
  uint32_t ref;   // image byte
};
void dirty_ram_register_text_image(uint32_t physical_start, uint8_t* image, uint32_t length);
extern uint32_t g_dirty_ram_text_image_gen;  // raised at every registration (0: none yet)
int dirty_ram_text_image_registered();
int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi);
int dirty_ram_text_ref_overlaps(uint32_t address, uint32_t length);
int dirty_ram_text_native_ok(uint32_t physical_address);
// ranges: pairs of u32 (address, length).
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t ignored);
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length);
uint32_t dirty_ram_text_note_source_image(const uint8_t* exe, uint32_t load_address, uint32_t length,
                                          const uint32_t* page_crcs, uint32_t crc_count,
                                          uint32_t expected_load_address, uint32_t expected_length,
                                          uint32_t* first_page);
uint32_t dirty_ram_text_foreign_pages();
uint32_t dirty_ram_text_diverged_pages();
uint64_t dirty_ram_text_native_blocked();
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, DirtyRamTextMismatch* last);
void dirty_ram_text_guard_resync_after_restore();

// Overlay watch. Generations wrap; only sums are compared.
void overlay_watch_set_range(uint32_t physical_address, uint32_t length);
void overlay_watch_clear_range(uint32_t physical_address, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t physical_address, uint32_t length);
// After a snapshot replaced RAM: every generation + 1, text resync, kernel-bless verdicts dropped,
// shard validations forced.
void overlay_watch_invalidate_after_ram_restore();
