// The exactly equivalent shortcuts of the software rasterizer against the plain forms they stand
// for: the span fraction table against the float division, and the eight-lane texel fetch against
// texel_fetch over random coordinates (negative and past 255 included), windows, pages and CLUTs.
#include <emmintrin.h>

#include <cstring>
#include <random>

#include "gpu/gpu_sw_internal.h"
#include "gpu/tests/gpu_test_support.h"

TEST(GpuSwExact, SpanFractionTableEqualsTheDivision) {
  for (int d = 1; d <= 64; ++d) {
    const float* t = sw_span_fractions(d);
    ASSERT_NE(t, nullptr) << d;
    for (int k = 0; k < d + 8; ++k) {
      volatile float num = (float)k, den = (float)d;  // divided at run time, as the span loop does
      const float q = num / den;
      EXPECT_EQ(memcmp(&t[k], &q, sizeof q), 0) << k << " / " << d;
      alignas(16) float lane[4];
      _mm_store_ps(lane, _mm_div_ps(_mm_set1_ps(num), _mm_set1_ps(den)));
      EXPECT_EQ(memcmp(&t[k], &lane[0], sizeof q), 0) << k << " / " << d;
    }
  }
  EXPECT_EQ(sw_span_fractions(0), nullptr);
  EXPECT_EQ(sw_span_fractions(65), nullptr);
}

TEST_F(GpuTest, EightLaneTexelFetchEqualsTexelFetch) {
  std::mt19937 gen(77);
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)gen();
  for (int round = 0; round < 3000; ++round) {
    gr_set_texture_window(round % 3 == 0 ? 0 : gen() & 0xFFFFF);
    const uint16_t page = (uint16_t)(gen() & 0x1FF);
    const int cx = (int)(gen() % 64) * 16 + (round % 5 == 0 ? (int)(gen() % 16) : 0), cy = (int)(gen() % 600) - 40;
    SwSampler s;
    s.init(page, cx, cy);
    alignas(16) int32_t u[8], v[8];
    for (int k = 0; k < 8; ++k) u[k] = (int)(gen() % 2000) - 1000, v[k] = (int)(gen() % 2000) - 1000;
    const __m128i u0 = _mm_load_si128((const __m128i*)u), u1 = _mm_load_si128((const __m128i*)(u + 4));
    const __m128i v0 = _mm_load_si128((const __m128i*)v), v1 = _mm_load_si128((const __m128i*)(v + 4));
    alignas(16) uint16_t got8[8], got4[8];
    switch (s.depth) {
      case 0:
        _mm_store_si128((__m128i*)got8, s.get8<0, 8>(u0, u1, v0, v1));
        _mm_store_si128((__m128i*)got4, s.get8<0, 4>(u0, u1, v0, v1));
        break;
      case 1:
        _mm_store_si128((__m128i*)got8, s.get8<1, 8>(u0, u1, v0, v1));
        _mm_store_si128((__m128i*)got4, s.get8<1, 4>(u0, u1, v0, v1));
        break;
      default:
        _mm_store_si128((__m128i*)got8, s.get8<2, 8>(u0, u1, v0, v1));
        _mm_store_si128((__m128i*)got4, s.get8<2, 4>(u0, u1, v0, v1));
        break;
    }
    for (int k = 0; k < 8; ++k) {
      const uint16_t want = texel_fetch(u[k] & 255, v[k] & 255, page, cx, cy);
      ASSERT_EQ(got8[k], want) << "round " << round << " lane " << k;
      ASSERT_EQ(got4[k], k < 4 ? want : 0) << "round " << round << " lane " << k;
    }
  }
}
