// The exactly equivalent shortcuts of the software rasterizer against the plain forms they stand
// for: the span fraction table against the float division, the lane blend against the scalar one,
// the edge step against the 64-bit integer division, the eight-lane texel fetch against texel_fetch
// over random coordinates (negative and past 255 included), windows, pages and CLUTs, and the wide
// instruction sets' triangle and rectangle rows against the baseline ones; and which of them a
// processor gets by default at each scale.
#include <emmintrin.h>

#include <cstring>
#include <random>
#include <vector>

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

// Every destination halfword against fronts that give each channel every value (bit 15 both ways)
// and random words: carries and borrows between channels, and bit 15 of either side, must not leak.
TEST(GpuSwExact, LaneBlendEqualsTheScalarBlend) {
  std::vector<uint16_t> fronts = {0x0000, 0x7FFF, 0x8000, 0xFFFF};
  for (int y = 0; y < 32; ++y) fronts.push_back((uint16_t)(y * 0x421 | (y & 1) << 15));
  std::mt19937 gen(3);
  for (int i = 0; i < 28; ++i) fronts.push_back((uint16_t)gen());
  for (int mode = 0; mode < 4; ++mode) {
    int wrong = 0;
    for (const uint16_t f : fronts)
      for (int b0 = 0; b0 < 0x10000 && wrong < 5; b0 += 8) {
        alignas(16) uint16_t b[8], got[8];
        for (int k = 0; k < 8; ++k) b[k] = (uint16_t)(b0 + k);
        _mm_store_si128((__m128i*)got, sw_blend8(_mm_load_si128((const __m128i*)b), _mm_set1_epi16((short)f), mode));
        for (int k = 0; k < 8; ++k)
          if (got[k] != sw_blend(b[k], f, mode)) {
            ADD_FAILURE() << "mode " << mode << " back " << std::hex << b[k] << " front " << f << ": " << got[k]
                          << " instead of " << sw_blend(b[k], f, mode);
            ++wrong;
          }
      }
  }
}

TEST(GpuSwExact, EdgeStepEqualsTheIntegerDivision) {
  auto divided = [](int dx, int dy) -> int64_t {  // rounded away from zero; 0 for a flat edge
    if (dy <= 0) return 0;
    const int64_t num = (int64_t)dx * 4294967296LL, q = num / dy, r = num % dy;
    return q + (int64_t)(r != 0) * ((num >> 63) | 1);
  };
  // Both ends of the reciprocal's range (|dx| < 2^20, dy <= 1024) and past them.
  const int dxs[] = {0, 1, 2, 3, 7, 640, 1023, 4095, 65537, (1 << 20) - 1, 1 << 20, (1 << 20) + 1, 0x7FFFFFFF};
  for (int dy = -3; dy <= 2100; ++dy)
    for (int dx : dxs)
      for (int sign : {1, -1}) {
        ASSERT_EQ(sw_edge_step(sign * dx, dy), divided(sign * dx, dy)) << sign * dx << " / " << dy;
      }
  std::mt19937 gen(5);
  for (int k = 0; k < 200000; ++k) {
    const int span = k & 1 ? 1 << 20 : 1 << 26;
    const int dy = (int)(gen() % 1100) - 10, dx = (int)(gen() % (2u * span)) - span;
    ASSERT_EQ(sw_edge_step(dx, dy), divided(dx, dy)) << dx << " / " << dy;
  }
  EXPECT_EQ(sw_edge_step(INT32_MIN, 7), divided(INT32_MIN, 7));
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

namespace {

// Textured triangles and rectangles that take the common rows (no perspective, filter or overlap
// with their own texels), chosen to reach what the wide rows do differently: texels next to each
// other and far apart, pages and CLUTs at the last row and column of VRAM, spans and edges past the
// fraction table, windows, every depth, blend mode and mask bit, raw and modulated texels,
// clipping, pixels at the last row and column of VRAM, and the high-resolution surface. Returns
// VRAM followed by that surface.
std::vector<uint16_t> plain_scene(uint32_t seed, int scale) {
  gpu_test_reset();
  gr_set_scale(scale);
  std::mt19937 gen(seed);
  auto range = [&gen](int lo, int hi) { return lo + (int)(gen() % (uint32_t)(hi - lo + 1)); };
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)(gen() % 5 == 0 ? 0 : gen());
  // Where a primitive is drawn and where its texture and CLUT lie, apart from each other.
  struct Region {
    int x_lo, x_hi, y_lo, y_hi;  // first vertex or corner
    int page_x_lo, page_x_hi, page_y_lo, page_y_hi, clut_x_lo, clut_x_hi, clut_y_lo, clut_y_hi;
    bool textures_at_end;  // sometimes the page and CLUT at the end of VRAM
  };
  const Region kTopLeft = {-20, 500, -20, 240, 8, 15, 0, 1, 32, 63, 256, 511, true};
  const Region kLastCorner = {900, 1040, 400, 530, 0, 3, 0, 0, 0, 15, 0, 8, false};
  auto draw = [&](const Region& g) {
    const int depth = range(0, 2);
    const bool at_end = g.textures_at_end && range(0, 5) == 0;
    const int page_x = at_end ? 15 : range(g.page_x_lo, g.page_x_hi);
    const int page_y = at_end ? 1 : range(g.page_y_lo, g.page_y_hi);
    const uint16_t page = (uint16_t)(page_x | page_y << 4 | depth << 7);
    const int clut_x = at_end ? 1008 : range(g.clut_x_lo, g.clut_x_hi) * 16;
    const int clut_y = at_end ? 511 : range(g.clut_y_lo, g.clut_y_hi);
    gr_set_texture_window(range(0, 3) == 0 ? (uint32_t)range(0, 0xFFFFF) : 0);
    gr_set_semi_transparency(range(0, 2) == 0, range(0, 3));
    gr_set_mask_bits(range(0, 3) == 0, range(0, 3) == 0);
    const int kind = range(0, 3);
    const int size = kind == 0 ? range(1, 8) : kind == 1 ? range(8, 40) : range(40, 200);
    const int x = range(g.x_lo, g.x_hi), y = range(g.y_lo, g.y_hi);
    const int u = range(0, 255), v = range(0, 255);
    int xs[3], ys[3], us[3], vs[3];
    for (int k = 0; k < 3; ++k) {
      xs[k] = x + range(-size, size), ys[k] = y + range(-size, size);
      // Mostly a texel per pixel (the common mapping), sometimes shrunk or stretched.
      const bool mapped = range(0, 3) != 0;
      us[k] = mapped ? (u + xs[k] - x) & 255 : range(0, 255);
      vs[k] = mapped ? (v + ys[k] - y) & 255 : range(0, 255);
    }
    const int shape = range(0, 5);
    if (shape == 0) {
      // Rectangles take the same texel fetch and pipeline in their wide rows.
      gr_set_color_modulation(range(0, 255), range(0, 255), range(0, 255), range(0, 3) == 0);
      const int w = range(1, size), h = range(1, size);
      if (range(0, 1) == 0)
        gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
      else
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, range(0, 255), range(0, 255), clut_x, clut_y, page);
    } else if (shape < 3) {
      gr_set_color_modulation(range(0, 255), range(0, 255), range(0, 255), range(0, 3) == 0);
      gr_draw_textured_triangle(xs[0], ys[0], us[0], vs[0], xs[1], ys[1], us[1], vs[1], xs[2], ys[2], us[2], vs[2],
                                clut_x, clut_y, page);
    } else {
      gr_draw_shaded_textured_triangle(xs[0], ys[0], us[0], vs[0], gen() & 0xFFFFFF, xs[1], ys[1], us[1], vs[1],
                                       gen() & 0xFFFFFF, xs[2], ys[2], us[2], vs[2], gen() & 0xFFFFFF, clut_x, clut_y,
                                       page, range(0, 4) == 0);
    }
  };
  gr_set_draw_area(0, 0, 511, 255);
  for (int i = 0; i < 600; ++i) draw(kTopLeft);
  gr_set_draw_area(512, 256, 1023, 511);
  for (int i = 0; i < 100; ++i) draw(kLastCorner);
  std::vector<uint16_t> out(vram, vram + 1024 * 512);
  if (g_hr) out.insert(out.end(), g_hr, g_hr + (size_t)g_hr_w * g_hr_h);
  gr_set_scale(1);
  return out;
}

}  // namespace

TEST(GpuSwExact, WideRowsEqualTheBaselineRows) {
  if (sw_simd_level_max() == 0) GTEST_SKIP() << "no wide instruction set on this machine";
  for (const int scale : {1, 2}) {
    for (const uint32_t seed : {5u, 6u, 7u}) {
      sw_set_simd_level(0);
      const std::vector<uint16_t> want = plain_scene(seed, scale);
      for (int level = 1; level <= sw_simd_level_max(); ++level) {
        ASSERT_EQ(sw_set_simd_level(level), level);
        const std::vector<uint16_t> got = plain_scene(seed, scale);
        ASSERT_EQ(got.size(), want.size());
        size_t first = 0;
        while (first < got.size() && got[first] == want[first]) ++first;
        EXPECT_EQ(first, got.size()) << "level " << level << " seed " << seed << " scale " << scale
                                     << ": first difference at halfword " << first;
      }
    }
  }
  sw_set_simd_level(-1);
}

// The default row form for a processor's features and the internal scale: the first AVX-512 cores
// (no VBMI2) draw scale 1 with AVX2, where the clock they lose for 512-bit work is not paid back.
TEST(GpuSwExact, DefaultLevelForFeaturesAndScale) {
  struct Case {
    const char* cpu;
    SwSimdFeatures f;
    int at_1x, at_2x, at_4x;
  };
  const Case cases[] = {
      {"baseline only", {false, false, false}, 0, 0, 0},
      {"AVX2 only", {true, false, false}, 1, 1, 1},
      {"first AVX-512 cores", {true, true, false}, 1, 2, 2},
      {"later AVX-512 cores", {true, true, true}, 2, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sw_simd_level_choose(c.f, 1), c.at_1x) << c.cpu;
    EXPECT_EQ(sw_simd_level_choose(c.f, 2), c.at_2x) << c.cpu;
    EXPECT_EQ(sw_simd_level_choose(c.f, 4), c.at_4x) << c.cpu;
  }
}
