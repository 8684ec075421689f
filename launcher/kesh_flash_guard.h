// Photosensitivity filter for video frames: when the average colour moves faster than a limit per
// frame, the frame is blended toward the previous output. Back-and-forth changes open a 44-frame
// window in which every over-limit frame is softened; outside one, at most two frames in a row are, so
// an ordinary scene cut passes after a short fade. Pixels are 32-bit with colour in bytes 0..2 and
// alpha in byte 3. One guard per frame stream; not thread-safe.
#pragma once

#include <cstdint>

struct KeshFlashGuard;

struct KeshFlashGuardStats {
  uint64_t frames;
  uint64_t limited_frames;
  uint64_t flash_events;
  int32_t peak_change;
  int32_t cooling_down;  // 1 while a flash window is open
};
static_assert(sizeof(KeshFlashGuardStats) == 32);

// Null when memory is short; the limit starts at 12.
KeshFlashGuard* kesh_flash_guard_create();
void kesh_flash_guard_destroy(KeshFlashGuard* guard);
// Clamped to 0..255; 0 turns the guard off.
void kesh_flash_guard_set_limit(KeshFlashGuard* guard, int limit);
int kesh_flash_guard_get_limit(const KeshFlashGuard* guard);  // 0 for null
// Forgets the last frame and the flash state; counters and averages stay.
void kesh_flash_guard_reset(KeshFlashGuard* guard);
// 1 when the frame was softened in place; 0 when left unchanged (also for bad arguments, a zero limit
// or the first frame of a size). `stride` is in bytes and at least 4 × width.
int kesh_flash_guard_apply(KeshFlashGuard* guard, uint8_t* pixels, int width, int height, int stride);
// Zeroes `out`, then fills it from the guard when there is one.
void kesh_flash_guard_get_stats(const KeshFlashGuard* guard, KeshFlashGuardStats* out);

// The per-pixel blend alone, for the vector path's tests: `dst` (the caller's row) and `prev` (the
// stored row) become prev + ((dst - prev) × f >> 8) in bytes 0..2, alpha from `dst`. `vector` picks the
// SSE2 path where it may run.
void kesh_flash_guard_blend_row(uint8_t* dst, uint8_t* prev, int pixels, int factor, bool vector);
