/*
 * Softens video frames whose average colour jumps too far from what was last shown. Each frame is
 * averaged on a sparse grid and compared twice: with the previous input, to notice swings that
 * reverse direction, and with the previous output, to decide whether to blend. Either way the
 * guard then holds the picture that was let through and its average, which the next call starts
 * from. A change of size drops that history, so the first frame of a new size passes as it is.
 */
#include "launcher/kesh_flash_guard.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct KeshFlashGuard {
  // The last output picture, packed at 4 × width bytes a row whatever the caller's stride; owned
  // by the guard.
  uint8_t* frame;
  size_t capacity;  // pixels
  int32_t width, height;
  int32_t has_frame;
  int32_t limit;
  // Average of the last frame handed back, after any blending, while in_avg is that of the last
  // frame as it came in.
  int32_t out_avg[3];
  int32_t in_avg[3];
  // Softened frames in a row; a frame that passes unchanged sets it back to 0.
  int32_t run;
  // Sign of the last large swing: 1 brighter, -1 darker, 0 none since the reset.
  int32_t direction;
  // Frames left in the flash window; 0 means it is closed.
  int32_t cooldown;
  uint64_t frames;
  uint64_t limited_frames;
  uint64_t flash_events;
  int32_t peak_change;
};

namespace {

constexpr int kFlashWindow = 44;

// Averages of bytes 0..2 over every fourth pixel of every second row.
void flash_average(const uint8_t* pixels, int width, int height, size_t stride, int32_t out[3]) {
  uint64_t sum[3] = {0, 0, 0};
  int rows = 0;
  for (int y = 0; y < height; y += 2, ++rows) {
    const uint8_t* p = pixels + static_cast<size_t>(y) * stride;
    uint64_t row[3] = {0, 0, 0};
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // One step samples x, x + 4, x + 8 and x + 12, so the last of them must lie inside the row:
    // width 13 is enough for one step, width 12 is not.
    while (x + 12 < width) {
      // A chunk adds at most 65536 × 1020 per 32-bit lane.
      __m128i acc = _mm_setzero_si128();
      for (int n = 0; n < 65536 && x + 12 < width; ++n, x += 16) {
        int32_t w[4];
        for (int k = 0; k < 4; ++k) std::memcpy(&w[k], p + 4 * static_cast<size_t>(x + 4 * k), 4);
        const __m128i v = _mm_set_epi32(w[3], w[2], w[1], w[0]);
        // Adds the four pixels channel by channel in two stages: pairs reach at most 510 in 16
        // bits, then all four at most 1020 in 32 bits.
        const __m128i s16 = _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero));
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(s16, zero), _mm_unpackhi_epi16(s16, zero)));
      }
      alignas(16) uint32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
      row[0] += lanes[0], row[1] += lanes[1], row[2] += lanes[2];
    }
#endif
    // x is still a multiple of 4 here, so the samples are the same with or without the vector
    // loop.
    for (; x < width; x += 4) {
      const uint8_t* q = p + 4 * static_cast<size_t>(x);
      row[0] += q[0], row[1] += q[1], row[2] += q[2];
    }
    sum[0] += row[0], sum[1] += row[1], sum[2] += row[2];
  }
  // Samples per row are width / 4 rounded up: width 10 samples x = 0, 4 and 8, and 9 / 4 + 1 = 3.
  const uint64_t samples = static_cast<uint64_t>(rows) * static_cast<uint64_t>((width - 1) / 4 + 1);
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int32_t>(sum[c] / samples);
}

// `sums` (bytes 0..2 of every fourth pixel, counted from `first`) is filled for a sampled row.
void flash_blend_scalar(uint8_t* dst, uint8_t* prev, int pixels, int f, int first, uint64_t* sums) {
  for (int i = 0; i < pixels; ++i) {
    uint8_t* d = dst + 4 * i;
    uint8_t* o = prev + 4 * i;
    for (int c = 0; c < 3; ++c) {
      const int old = o[c];
      // The shift rounds down, also for negative steps: from 100 toward 200 with f = 128 gives
      // 150, a rise of 1 gives no step, and a fall of 1 gives a full step.
      const int v = old + (((d[c] - old) * f) >> 8);
      d[c] = static_cast<uint8_t>(v);
      o[c] = static_cast<uint8_t>(v);
    }
    o[3] = d[3];
    if (sums && ((first + i) & 3) == 0) sums[0] += d[0], sums[1] += d[1], sums[2] += d[2];
  }
}

#if defined(__SSE2__)
// Four pixels at a time. (d × f) >> 8 is mulhi(d << 7, f << 1): both factors fit 16 bits and the high
// half of d × f × 256 is the same arithmetic shift.
// Each group's first pixel is a sample of the output average.
void flash_blend_sse2(uint8_t* dst, uint8_t* prev, int pixels, int f, uint64_t* sums) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i fv = _mm_set1_epi16(static_cast<int16_t>(f << 1));
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xff000000u));
  __m128i acc = _mm_setzero_si128();
  // 2^20 groups of at most 255 add up to about 267 million, well inside 32 bits.
  int groups = 0;  // flushed before the 32-bit lanes could overflow
  auto flush = [&] {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sums[0] += lanes[0], sums[1] += lanes[1], sums[2] += lanes[2];
    acc = _mm_setzero_si128();
    groups = 0;
  };
  int i = 0;
  for (; i + 4 <= pixels; i += 4) {
    __m128i* dp = reinterpret_cast<__m128i*>(dst + 4 * i);
    __m128i* op = reinterpret_cast<__m128i*>(prev + 4 * i);
    const __m128i in = _mm_loadu_si128(dp), old = _mm_loadu_si128(op);
    __m128i out[2];
    for (int half = 0; half < 2; ++half) {
      const __m128i a = half ? _mm_unpackhi_epi8(in, zero) : _mm_unpacklo_epi8(in, zero);
      const __m128i b = half ? _mm_unpackhi_epi8(old, zero) : _mm_unpacklo_epi8(old, zero);
      const __m128i diff = _mm_slli_epi16(_mm_sub_epi16(a, b), 7);
      out[half] = _mm_add_epi16(b, _mm_mulhi_epi16(diff, fv));
    }
    __m128i v = _mm_packus_epi16(out[0], out[1]);
    // The blend ran over the alpha lane as well, so the incoming alpha is put back before storing.
    v = _mm_or_si128(_mm_andnot_si128(alpha, v), _mm_and_si128(alpha, in));
    _mm_storeu_si128(dp, v);
    _mm_storeu_si128(op, v);
    if (sums) {
      acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero));
      if (++groups == 1 << 20) flush();
    }
  }
  if (sums) flush();
  // The remaining pixels go on with the same sampling grid, which is why their start index is
  // passed along.
  flash_blend_scalar(dst + 4 * i, prev + 4 * i, pixels - i, f, i, sums);
}
#endif

// One row; `sums` as for the scalar form (null for a row that is not sampled).
void flash_blend_row(uint8_t* dst, uint8_t* prev, int pixels, int factor, bool vector, uint64_t* sums) {
  const uintptr_t d0 = reinterpret_cast<uintptr_t>(dst), p0 = reinterpret_cast<uintptr_t>(prev);
  const uintptr_t bytes = 4 * static_cast<uintptr_t>(pixels);
  // Overlapping rows take the scalar path, where each pixel's write is visible to the next; the
  // vector path loads four pixels of both rows before it stores any, which would give other
  // results.
  const bool overlap = d0 < p0 + bytes && p0 < d0 + bytes;
#if defined(__SSE2__)
  if (vector && !overlap && pixels >= 4) return flash_blend_sse2(dst, prev, pixels, factor, sums);
#else
  (void)vector, (void)overlap;
#endif
  flash_blend_scalar(dst, prev, pixels, factor, 0, sums);
}

int imax(int a, int b) { return a > b ? a : b; }
int iabs(int a) { return a < 0 ? -a : a; }

void cool_down(KeshFlashGuard* g) {
  if (g->cooldown > 0) --g->cooldown;
}

void store_frame(KeshFlashGuard* g, const uint8_t* pixels, int width, int height, size_t stride) {
  const size_t row = 4 * static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) std::memcpy(g->frame + row * y, pixels + stride * y, row);
}

}  // namespace

void kesh_flash_guard_blend_row(uint8_t* dst, uint8_t* prev, int pixels, int factor, bool vector) {
  flash_blend_row(dst, prev, pixels, factor, vector, nullptr);
}

KeshFlashGuard* kesh_flash_guard_create() {
  // Zeroed memory means no stored frame, so the first apply only records its picture.
  auto* g = static_cast<KeshFlashGuard*>(std::calloc(1, sizeof(KeshFlashGuard)));
  if (g) g->limit = 12;
  return g;
}

void kesh_flash_guard_destroy(KeshFlashGuard* g) {
  if (!g) return;
  std::free(g->frame);
  std::free(g);
}

void kesh_flash_guard_set_limit(KeshFlashGuard* g, int limit) {
  if (g) g->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int kesh_flash_guard_get_limit(const KeshFlashGuard* g) { return g ? g->limit : 0; }

void kesh_flash_guard_reset(KeshFlashGuard* g) {
  if (!g) return;
  g->has_frame = 0, g->run = 0, g->direction = 0, g->cooldown = 0;
}

int kesh_flash_guard_apply(KeshFlashGuard* g, uint8_t* pixels, int width, int height, int stride) {
  if (!g || !pixels || width < 1 || height < 1 || g->limit == 0) return 0;
  if (static_cast<int64_t>(stride) < 4 * static_cast<int64_t>(width)) return 0;
  const size_t step = static_cast<size_t>(stride);
  const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!g->frame || width != g->width || height != g->height) {
    if (g->capacity < need) {
      // When this fails the old buffer and its size are still valid, and the frame is returned
      // untouched.
      auto* grown = static_cast<uint8_t*>(std::realloc(g->frame, need * 4));
      if (!grown) return 0;
      g->frame = grown;
      g->capacity = need;
    }
    g->width = width, g->height = height;
    // The stored picture has another size and cannot be blended with, so this call takes the
    // first-frame path below.
    kesh_flash_guard_reset(g);
  }
  ++g->frames;
  int32_t a[3];
  flash_average(pixels, width, height, step, a);
  if (!g->has_frame) {
    cool_down(g);
    std::memcpy(g->in_avg, a, sizeof a);
    store_frame(g, pixels, width, height, step);
    g->has_frame = 1;
    g->run = 0;
    std::memcpy(g->out_avg, a, sizeof a);
    return 0;
  }
  int d[3], m = 0;
  for (int c = 0; c < 3; ++c) d[c] = a[c] - g->in_avg[c], m = imax(m, iabs(d[c]));
  // The sign of the summed change is its direction. Channels that cancel out, such as +20, -20 and
  // 0, have none and only let the window run down.
  const int s = d[0] + d[1] + d[2];
  if (m > g->peak_change) g->peak_change = m;
  if (m >= g->limit && s != 0) {
    const int dir = s > 0 ? 1 : -1;
    if (g->direction == 0 || g->direction == dir) {
      g->direction = dir;
      cool_down(g);
    } else {
      // Only the reversal that opens a window counts as an event; later ones set it back to its
      // full length. Averages of 50, 100, 50 with limit 12 give +50, then -50, and the second
      // swing opens it.
      if (g->cooldown == 0) ++g->flash_events;
      g->direction = dir;
      g->cooldown = kFlashWindow;
    }
  } else {
    cool_down(g);
  }
  std::memcpy(g->in_avg, a, sizeof a);
  int e = 0;
  for (int c = 0; c < 3; ++c) e = imax(e, iabs(a[c] - g->out_avg[c]));
  // Measured from the last output, so a fade goes on while the input stands still. After two
  // softened frames with no window open, the third passes whole.
  if (e > g->limit && (g->run < 2 || g->cooldown != 0)) {
    // Picks the share of the gap that moves the average by about the limit: limit 12 and a gap of
    // 60 give 12 × 256 / 60 = 51, and 51 / 256 of 60 is about 12.
    int f = g->limit * 256 / e;
    f = f < 1 ? 1 : f > 255 ? 255 : f;
    const size_t row = 4 * static_cast<size_t>(width);
    uint64_t sums[3] = {0, 0, 0};
    for (int y = 0; y < height; ++y)
      flash_blend_row(pixels + step * y, g->frame + row * y, width, f, true, (y & 1) ? nullptr : sums);
    const uint64_t samples = static_cast<uint64_t>((height + 1) / 2) * static_cast<uint64_t>((width - 1) / 4 + 1);
    for (int c = 0; c < 3; ++c) g->out_avg[c] = static_cast<int32_t>(sums[c] / samples);
    ++g->run;
    ++g->limited_frames;
    return 1;
  }
  // The frame passes as it is and becomes the reference for the next one.
  g->run = 0;
  store_frame(g, pixels, width, height, step);
  std::memcpy(g->out_avg, a, sizeof a);
  return 0;
}

void kesh_flash_guard_get_stats(const KeshFlashGuard* g, KeshFlashGuardStats* out) {
  if (!out) return;
  *out = KeshFlashGuardStats{};
  if (!g) return;
  out->frames = g->frames;
  out->limited_frames = g->limited_frames;
  out->flash_events = g->flash_events;
  out->peak_change = g->peak_change;
  out->cooling_down = g->cooldown > 0 ? 1 : 0;
}
