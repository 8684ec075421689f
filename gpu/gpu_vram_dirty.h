// VRAM dirty-row tracking: which of the 512 native VRAM rows were written since the consumer last
// cleared the mask. Off until switched on; while off every query reports all rows dirty, so a
// consumer always takes full copies.
#pragma once
#include <cstdint>

extern int g_psx_vram_dirty_tracking;  // writers test this before marking

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(unsigned row);  // no tracking test
void gpu_vram_dirty_mark_rows(unsigned first, unsigned count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);  // x ignored
int gpu_vram_dirty_mark_all();                              // returns whether tracking is on
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
int gpu_vram_dirty_row_count();
const uint64_t* gpu_vram_dirty_mask();  // eight words, row r at bit r % 64 of word r / 64
int gpu_vram_dirty_verify_enabled();    // PSX_NET_VRAM_DIRTY_VERIFY, read once

static inline void gpu_vram_dirty_mark_row(unsigned row) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
