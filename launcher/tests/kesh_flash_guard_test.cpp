// The flash guard: what it softens, when a flash is counted, and the vector path's exactness.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "launcher/kesh_flash_guard.h"

namespace {

// Tests the flash guard through its C functions. Frames go in one after another, the guard
// rewrites the pixels in place, and apply returns 1 if it softened the frame or 0 if it let it
// through. Frame is a tightly packed picture of four bytes per pixel, and Guard owns one guard
// handle, which carries the history from call to call. A result therefore depends on the frames
// applied before it: the first frame of a size only becomes the reference for the next. The last
// two tests check the row blend alone and then whole padded frames.
struct Frame {
  Frame(int w, int h, uint8_t grey) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4) {
    for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = pixels[i + 1] = pixels[i + 2] = grey, pixels[i + 3] = 255;
  }
  int width, height;
  std::vector<uint8_t> pixels;
};

// The handle is freed in the destructor, so use a Guard in place: a copy would hand the same
// pointer to a second destructor.
struct Guard {
  Guard() : g(kesh_flash_guard_create()) {}
  ~Guard() { kesh_flash_guard_destroy(g); }
  int apply(Frame& f) { return kesh_flash_guard_apply(g, f.pixels.data(), f.width, f.height, f.width * 4); }
  KeshFlashGuardStats stats() const {
    KeshFlashGuardStats s;
    kesh_flash_guard_get_stats(g, &s);
    return s;
  }
  KeshFlashGuard* g;
};

TEST(FlashGuard, LimitsAndArguments) {
  Guard guard;
  EXPECT_EQ(kesh_flash_guard_get_limit(guard.g), 12);
  // Limits outside 0 to 255 are clamped to the nearer end, not refused.
  kesh_flash_guard_set_limit(guard.g, 300);
  EXPECT_EQ(kesh_flash_guard_get_limit(guard.g), 255);
  kesh_flash_guard_set_limit(guard.g, -5);
  EXPECT_EQ(kesh_flash_guard_get_limit(guard.g), 0);
  Frame f(8, 8, 0);
  EXPECT_EQ(guard.apply(f), 0);
  EXPECT_EQ(guard.stats().frames, 0u);  // a zero limit does not even count
  kesh_flash_guard_set_limit(guard.g, 12);
  EXPECT_EQ(kesh_flash_guard_apply(guard.g, f.pixels.data(), 8, 8, 31), 0);  // stride below 4 × width
  EXPECT_EQ(kesh_flash_guard_apply(guard.g, nullptr, 8, 8, 32), 0);
  EXPECT_EQ(kesh_flash_guard_apply(nullptr, f.pixels.data(), 8, 8, 32), 0);
  EXPECT_EQ(guard.stats().frames, 0u);
  KeshFlashGuardStats s;
  // Filled with 0xff first, so the zeros checked below can only come from the call, which clears
  // the result even without a guard.
  std::memset(&s, 0xff, sizeof s);
  kesh_flash_guard_get_stats(nullptr, &s);
  EXPECT_EQ(s.frames, 0u);
  EXPECT_EQ(s.peak_change, 0);
  kesh_flash_guard_get_stats(guard.g, nullptr);
  EXPECT_EQ(kesh_flash_guard_get_limit(nullptr), 0);
}

TEST(FlashGuard, BlackToWhiteFadesForTwoFrames) {
  Guard guard;
  Frame black(16, 16, 0);
  EXPECT_EQ(guard.apply(black), 0);
  Frame white(16, 16, 255);
  EXPECT_EQ(guard.apply(white), 1);
  EXPECT_EQ(white.pixels[0], 11);  // f = 12 × 256 / 255 = 12: 255 × 12 >> 8
  EXPECT_EQ(white.pixels[3], 255);
  Frame white2(16, 16, 255);
  EXPECT_EQ(guard.apply(white2), 1);  // run 1 < 2
  EXPECT_GT(white2.pixels[0], 11);
  Frame white3(16, 16, 255);
  EXPECT_EQ(guard.apply(white3), 0);  // no flash window: the cut passes
  EXPECT_EQ(white3.pixels[0], 255);
  // All four frames count, also the black reference and the white that passed. One cut from dark
  // to bright is limited twice but is no flash event.
  const KeshFlashGuardStats s = guard.stats();
  EXPECT_EQ(s.frames, 4u);
  EXPECT_EQ(s.limited_frames, 2u);
  EXPECT_EQ(s.flash_events, 0u);
  EXPECT_EQ(s.peak_change, 255);
}

TEST(FlashGuard, AlternatingFlashesAreOneEventAndStaySoftened) {
  Guard guard;
  int softened = 0;
  for (int i = 0; i < 20; ++i) {
    Frame f(8, 8, i % 2 ? 200 : 20);
    const int r = guard.apply(f);
    softened += r;
    // Every bright frame is held near the dark output; the dark ones are then close enough to pass.
    if (i % 2) {
      EXPECT_EQ(r, 1) << i;
      // At most 32 is shown for the bright frame. The next dark 20 is then 12 away at most, which
      // does not exceed the default limit.
      EXPECT_LE(f.pixels[0], 20 + 12) << i;
    }
  }
  const KeshFlashGuardStats s = guard.stats();
  EXPECT_EQ(s.flash_events, 1u);
  EXPECT_EQ(s.cooling_down, 1);
  // The ten odd frames each returned 1, so a total of ten also proves that no dark frame was
  // softened.
  EXPECT_EQ(softened, 10);
  // Sixty unchanging frames are enough for the cooldown to run out.
  for (int i = 0; i < 60; ++i) {
    Frame f(8, 8, 20);
    guard.apply(f);
  }
  EXPECT_EQ(guard.stats().cooling_down, 0);
}

TEST(FlashGuard, OpposedChannelsAreNoFlashButStillSoftened) {
  Guard guard;
  for (int i = 0; i < 10; ++i) {
    Frame f(8, 8, 0);
    // One channel rises by 200 while the other falls by 200. Each changes far more than the limit,
    // but their sum stays 200.
    for (size_t p = 0; p < f.pixels.size(); p += 4) f.pixels[p] = i % 2 ? 200 : 0, f.pixels[p + 1] = i % 2 ? 0 : 200;
    const int r = guard.apply(f);
    if (i == 1) {
      EXPECT_EQ(r, 1);
    }
  }
  EXPECT_EQ(guard.stats().flash_events, 0u);
}

TEST(FlashGuard, NewSizeIsOnlyRecorded) {
  Guard guard;
  Frame a(8, 8, 0);
  guard.apply(a);
  // One extra column is enough: with no earlier frame of that size, even a jump from 0 to 255
  // passes.
  Frame b(9, 8, 255);
  EXPECT_EQ(guard.apply(b), 0);
  EXPECT_EQ(b.pixels[0], 255);
}

TEST(FlashGuard, VectorBlendEqualsScalar) {
  std::mt19937 rng(7);
  for (int pixels : {1, 3, 4, 5, 17, 64}) {
    for (int f : {1, 12, 128, 255}) {
      std::vector<uint8_t> in(static_cast<size_t>(pixels) * 4), old(in.size());
      for (auto& b : in) b = static_cast<uint8_t>(rng());
      for (auto& b : old) b = static_cast<uint8_t>(rng());
      // Both rows are compared afterwards, so each path gets its own copy of both.
      std::vector<uint8_t> d1 = in, p1 = old, d2 = in, p2 = old;
      kesh_flash_guard_blend_row(d1.data(), p1.data(), pixels, f, false);
      kesh_flash_guard_blend_row(d2.data(), p2.data(), pixels, f, true);
      EXPECT_EQ(d1, d2) << pixels << " " << f;
      EXPECT_EQ(p1, p2) << pixels << " " << f;
    }
  }
  // Overlapping rows take the per-pixel path, whose result the vector flag must not change.
  std::vector<uint8_t> a(64), b(64);
  // 37 is odd, so the 64 bytes all differ and a pixel read after being overwritten would show.
  for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(i * 37);
  kesh_flash_guard_blend_row(a.data() + 4, a.data(), 8, 100, false);
  kesh_flash_guard_blend_row(b.data() + 4, b.data(), 8, 100, true);
  EXPECT_EQ(a, b);
}

TEST(FlashGuard, WholeFramesAgreeWithAScalarModel) {
  // Odd sizes and a padded stride reach the tails of both loops.
  std::mt19937 rng(3);
  const int w = 37, h = 5, stride = w * 4 + 12;
  Guard guard;
  std::vector<uint8_t> prev;
  for (int frame = 0; frame < 6; ++frame) {
    std::vector<uint8_t> buf(static_cast<size_t>(stride) * h, 0xEE);
    const uint8_t base = frame % 2 ? 230 : 10;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x) buf[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(base + rng() % 20);
    // The call overwrites buf, so the input is kept for comparison.
    const std::vector<uint8_t> input = buf;
    const int r = kesh_flash_guard_apply(guard.g, buf.data(), w, h, stride);
    for (int y = 0; y < h; ++y)
      for (int x = w * 4; x < stride; ++x) EXPECT_EQ(buf[static_cast<size_t>(y) * stride + x], 0xEE);  // padding untouched
    // The first frame returns 0, so the still empty prev is not indexed.
    if (r == 1) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = static_cast<size_t>(y) * stride + x * 4;
          EXPECT_EQ(buf[i + 3], input[i + 3]);
          const int lo = std::min(prev[i], input[i]), hi = std::max(prev[i], input[i]);
          EXPECT_TRUE(buf[i] >= lo && buf[i] <= hi);
        }
    }
    // Keeps the output, not the input, because the guard eases from what was last shown.
    prev = buf;
  }
}

}  // namespace
