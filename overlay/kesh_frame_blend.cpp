/*
 * Keeps a packed copy of the last unblended frame and averages new frames with it in the caller's
 * buffer. Both apply functions check their arguments, then compare the frame size with the stored
 * one; a new size drops the history. The holding variant reads the history and leaves it alone.
 */
#include "overlay/kesh_frame_blend.h"

#include <cstdlib>

struct KeshFrameBlend {
  uint32_t* previous;
  size_t capacity;  // pixels; only grows
  int32_t width, height;
  int32_t has_previous;
};

namespace {

// Shared bits count in full and differing bits by half, so no carry leaves a byte; the mask drops
// bits shifted in from the byte above. For 0xFF and 0x02: 0x02 + (0xFD >> 1 = 0x7E) = 0x80, the
// floor of 128.5.
inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

bool valid(const KeshFrameBlend* s, const uint32_t* px, int w, int h, int stride) {
  return s && px && w > 0 && h > 0 && stride >= w * 4;
}

// Makes room for a frame of a new size and forgets the stored one; false (state unchanged) when the
// array cannot grow.
bool resize(KeshFrameBlend* s, int w, int h) {
  const size_t need = size_t(w) * size_t(h);
  if (s->capacity < need) {
    // A failed realloc leaves the old block valid, so the pointer is replaced after the check.
    auto* grown = static_cast<uint32_t*>(std::realloc(s->previous, need * sizeof(uint32_t)));
    if (!grown) return false;
    s->previous = grown;
    s->capacity = need;
  }
  s->width = w;
  s->height = h;
  s->has_previous = 0;
  return true;
}

uint32_t* row_of(uint32_t* px, int y, int stride) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(px) + size_t(y) * size_t(stride));
}

}  // namespace

KeshFrameBlend* kesh_frame_blend_create() { return static_cast<KeshFrameBlend*>(std::calloc(1, sizeof(KeshFrameBlend))); }

void kesh_frame_blend_destroy(KeshFrameBlend* state) {
  if (!state) return;
  std::free(state->previous);
  std::free(state);
}

void kesh_frame_blend_reset(KeshFrameBlend* state) {
  if (state) state->has_previous = 0;
}

int kesh_frame_blend_apply(KeshFrameBlend* s, uint32_t* pixels, int width, int height, int stride) {
  if (!valid(s, pixels, width, height, stride)) return 0;
  if ((width != s->width || height != s->height || !s->previous) && !resize(s, width, height)) return 0;
  const int had = s->has_previous;
  for (int y = 0; y < height; ++y) {
    uint32_t* row = row_of(pixels, y, stride);
    // Stored rows are width pixels apart, without the caller's stride padding.
    uint32_t* prev = s->previous + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      // Read before the row is overwritten, so the history gets the input and not the blend.
      const uint32_t in = row[x];
      if (had) row[x] = average(in, prev[x]);
      prev[x] = in;
    }
  }
  s->has_previous = 1;
  return had;
}

int kesh_frame_blend_apply_holding(KeshFrameBlend* s, uint32_t* pixels, int width, int height, int stride) {
  if (!valid(s, pixels, width, height, stride)) return 0;
  if (width != s->width || height != s->height || !s->previous) {
    // A failed resize needs no handling: the result is 0 either way.
    resize(s, width, height);
    return 0;
  }
  if (!s->has_previous) return 0;
  for (int y = 0; y < height; ++y) {
    uint32_t* row = row_of(pixels, y, stride);
    const uint32_t* prev = s->previous + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) row[x] = average(row[x], prev[x]);
  }
  return 1;
}
