// VRAM dirty-row tracking. Plain integers: the one rasterizer user at a time marks, the consumer
// reads at a safe point on the emulator thread.
#include "gpu/gpu_vram_dirty.h"

#include <bit>
#include <cstring>

#include "common/psx_env.h"

// Keeps one bit per VRAM row in eight 64-bit words, plus a flag that queries test before the bits.
// Marking sets bits; filling or clearing rewrites flag and bits together, so they agree.
int g_psx_vram_dirty_tracking = 0;
static int s_all = 1;
static uint64_t s_mask[8];
static int s_verify = -1;

static void dirty_fill(int all) {
  s_all = all;
  memset(s_mask, all ? 0xFF : 0, sizeof s_mask);
}

void gpu_vram_dirty_set_tracking(int on) {
  g_psx_vram_dirty_tracking = on != 0;
  // Writes made while tracking was off left no marks, so switching on starts with every row dirty.
  dirty_fill(on != 0);
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(unsigned row) {
  // Rows wrap at 512: 513 becomes row 1, bit 1 of word 0.
  row &= 511;
  s_mask[row >> 6] |= 1ull << (row & 63);
}

void gpu_vram_dirty_mark_rows(unsigned first, unsigned count) {
  if (!g_psx_vram_dirty_tracking || count == 0) return;
  if (count >= 512) {
    dirty_fill(1);
    return;
  }
  for (unsigned i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first + i);
}

void gpu_vram_dirty_mark_rect(int, int y, int w, int h) {
  if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
  // A negative y still wraps correctly, because 2^32 is a multiple of 512: y = -1 marks row 511.
  gpu_vram_dirty_mark_rows((unsigned)y, (unsigned)h);
}

int gpu_vram_dirty_mark_all() {
  if (!g_psx_vram_dirty_tracking) return 0;
  dirty_fill(1);
  return 1;
}

void gpu_vram_dirty_clear() {
  if (g_psx_vram_dirty_tracking) dirty_fill(0);
}

int gpu_vram_dirty_any() {
  if (!g_psx_vram_dirty_tracking || s_all) return 1;
  for (uint64_t w : s_mask)
    if (w) return 1;
  return 0;
}

int gpu_vram_dirty_row_count() {
  if (!g_psx_vram_dirty_tracking || s_all) return 512;
  int n = 0;
  for (uint64_t w : s_mask) n += std::popcount(w);
  return n;
}

const uint64_t* gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
  // -1 means the environment has not been asked yet.
  if (s_verify < 0) s_verify = psx_env_enabled("PSX_NET_VRAM_DIRTY_VERIFY") ? 1 : 0;
  return s_verify;
}
