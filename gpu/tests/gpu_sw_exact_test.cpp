// The exactly equivalent shortcuts of the software rasterizer against the plain forms they stand
// for: the span fraction table against the float division, the lane blend and modulation against
// the scalar ones, the edge step against the 64-bit integer division, the eight-lane texel fetch
// against texel_fetch over random coordinates (negative and past 255 included), windows, pages and
// CLUTs, and the wide instruction sets' triangle and rectangle rows against the baseline ones;
// paletted pages looked up through their CLUT against VRAM itself across every kind of write; and
// which row form a processor gets by default at each scale.
#include <emmintrin.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_vram_dirty.h"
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

// Every texel under every three factors the rows can hand in (0..31, vertex channels and the
// module's alike): 2^31 pixels. The scalar form's channels each depend on their own bits and
// factor alone, so a pixel's expected value is put together from three tables (red for bits 0-4,
// green for 5-9, blue and bit 15 for 10-15). Returns the factor triples with any pixel wrong.
template <typename V, bool kInPlace>
static SW_INLINE int sw_modulation_misses() {
  constexpr int kLanes = sizeof(V) / 2, kParts = 32 / kLanes;
  int wrong = 0;
  for (int mr = 0; mr < 32; ++mr)
    for (int mg = 0; mg < 32; ++mg)
      for (int mb = 0; mb < 32; ++mb) {
        V low[kParts];  // red of texels 0..31
        uint16_t mid[32], high[64];
        for (int x = 0; x < 32; ++x) {
          low[x / kLanes][x % kLanes] = (short)sw_modulate((uint32_t)x, mr, mg, mb);
          mid[x] = (uint16_t)sw_modulate((uint32_t)x << 5, mr, mg, mb);
        }
        for (int x = 0; x < 64; ++x) high[x] = (uint16_t)sw_modulate((uint32_t)x << 10, mr, mg, mb);
        const V vr = V{} + (short)mr, vg = V{} + (short)mg, vb = V{} + (short)mb;
        V ramp, diff = {};
        for (int k = 0; k < kLanes; ++k) ramp[k] = (short)k;
        for (int t0 = 0; t0 < 0x10000; t0 += 32) {
          const short rest = (short)(mid[(t0 >> 5) & 31] | high[t0 >> 10]);
          for (int p = 0; p < kParts; ++p)
            diff |= sw_modulate_lanes<kInPlace>(ramp + (short)(t0 + p * kLanes), vr, vg, vb) ^ (low[p] | rest);
        }
        bool same = true;
        for (int k = 0; k < kLanes; ++k) same = same && diff[k] == 0;
        wrong += !same;
      }
  return wrong;
}

typedef short SwTestLanes8 __attribute__((vector_size(16)));
typedef short SwTestLanes32 __attribute__((vector_size(64)));

template <bool kInPlace>
__attribute__((target("avx512f,avx512bw"))) static int sw_modulation_misses_avx512() {
  return sw_modulation_misses<SwTestLanes32, kInPlace>();
}

TEST(GpuSwExact, LaneModulationEqualsTheScalarModulationForEveryInput) {
  // Wide registers where the machine has them: the same lane arithmetic in a sixth of the time.
  const bool wide = __builtin_cpu_supports("avx512bw");
  const int shifted = wide ? sw_modulation_misses_avx512<false>() : sw_modulation_misses<SwTestLanes8, false>();
  const int in_place = wide ? sw_modulation_misses_avx512<true>() : sw_modulation_misses<SwTestLanes8, true>();
  EXPECT_EQ(shifted, 0);
  EXPECT_EQ(in_place, 0);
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

// Native VRAM and the high-resolution surface, then back to scale 1 for the next scene.
std::vector<uint16_t> drawn_pixels_at_1x(const uint16_t* vram) {
  std::vector<uint16_t> out(vram, vram + 1024 * 512);
  if (g_hr) out.insert(out.end(), g_hr, g_hr + (size_t)g_hr_w * g_hr_h);
  gr_set_scale(1);
  return out;
}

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
  return drawn_pixels_at_1x(vram);
}

}  // namespace

namespace {

// Draws a scene at the baseline level, then at each wide level, and expects the same halfwords;
// `what` names the case in a failure.
template <typename Scene>
void expect_wide_levels_equal_baseline(const Scene& scene, const std::string& what) {
  sw_set_simd_level(0);
  const std::vector<uint16_t> want = scene();
  for (int level = 1; level <= sw_simd_level_max(); ++level) {
    ASSERT_EQ(sw_set_simd_level(level), level);
    const std::vector<uint16_t> got = scene();
    ASSERT_EQ(got.size(), want.size());
    const size_t first = first_difference(got, want);
    EXPECT_EQ(first, got.size()) << what << ", level " << level << ": first difference at halfword " << first
                                 << " (x " << first % 1024 << ", y " << first / 1024 << " in VRAM's layout)";
  }
}

}  // namespace

TEST(GpuSwExact, WideRowsEqualTheBaselineRows) {
  if (sw_simd_level_max() == 0) GTEST_SKIP() << "no wide instruction set on this machine";
  for (const int scale : {1, 2})
    for (const uint32_t seed : {5u, 6u, 7u})
      expect_wide_levels_equal_baseline([&] { return plain_scene(seed, scale); },
                                        "seed " + std::to_string(seed) + " scale " + std::to_string(scale));
  sw_set_simd_level(-1);
}

namespace {

// Textured rectangles whose texels lie side by side in their VRAM row, or just fail to, at each edge
// of that run: the wide rows read such a row with one load instead of a column table. Sprites whose
// texels lie under them must read each texel after the pixels drawn before it. Pages at
// column 960 wrap to columns 0-191: what is drawn there reads its own rows and takes other rows.
// Returns VRAM followed by the high-resolution surface.
std::vector<uint16_t> sprite_edge_scene(int scale) {
  struct Case {
    const char* what;
    int x, y, w, h, u, v, page_x, page_y;
    uint32_t window;
    int u1;  // -1: one texel per pixel; else drawn scaled from u to u1
  };
  const Case cases[] = {
      {"texels up to u 255", 10, 10, 16, 16, 240, 0, 8, 0, 0, -1},
      {"texels wrapping past u 255", 40, 10, 16, 16, 241, 0, 8, 0, 0, -1},
      {"texels up to the last VRAM column", 250, 10, 16, 16, 48, 0, 15, 0, 0, -1},
      {"texels wrapping past the last VRAM column", 280, 10, 16, 16, 49, 0, 15, 0, 0, -1},
      {"a short run ending at the last column of the last VRAM row", 130, 10, 4, 4, 60, 252, 15, 1, 0, -1},
      {"a run of 16 ending at the last column of the last VRAM row", 150, 10, 16, 4, 48, 252, 15, 1, 0, -1},
      {"a run of 9 near the end of the last VRAM row", 180, 10, 9, 4, 50, 252, 15, 1, 0, -1},
      {"clipped on the left and top", -5, -3, 16, 16, 100, 0, 8, 0, 0, -1},
      {"clipped on the right and bottom", 500, 248, 16, 16, 100, 0, 8, 0, 0, -1},
      {"inside one tile of a texture window", 10, 40, 16, 16, 0, 0, 8, 0, 0x1Cu | 4u << 10, -1},
      {"across tiles of a texture window", 40, 40, 16, 16, 24, 0, 8, 0, 0x1Cu | 4u << 10, -1},
      {"wider than one batch", 70, 40, 40, 16, 100, 0, 8, 0, 0, -1},
      {"wider than one batch, wrapping past u 255", 120, 40, 40, 16, 230, 0, 8, 0, 0, -1},
      {"reading texels it rewrites, left of it and one row up", 30, 150, 16, 16, 26, 149, 0, 0, 0, -1},
      {"wider, reading texels it rewrites", 60, 200, 40, 16, 56, 199, 0, 0, 0, -1},
      {"scaled at one texel per pixel", 10, 70, 16, 16, 100, 0, 8, 0, 0, 116},
      {"scaled, mirrored", 40, 70, 16, 16, 116, 0, 8, 0, 0, 100},
      {"scaled, shrunk", 70, 70, 16, 16, 100, 0, 8, 0, 0, 140},
  };
  gpu_test_reset();
  gr_set_scale(scale);
  std::mt19937 gen(17);
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)(gen() % 5 == 0 ? 0 : gen());
  gr_set_draw_area(0, 0, 511, 255);
  for (int pass = 0; pass < 2; ++pass) {  // opaque and raw, then blended, masked and modulated
    gr_set_semi_transparency(pass, 1);
    gr_set_mask_bits(pass, pass);
    gr_set_color_modulation(pass ? 0x60 : 0x80, pass ? 0x90 : 0x80, pass ? 0x30 : 0x80, !pass);
    for (const Case& c : cases) {
      const uint16_t page = (uint16_t)(c.page_x | c.page_y << 4 | 2 << 7);
      gr_set_texture_window(c.window);
      const int y = c.y + 100 * pass;
      if (c.u1 < 0)
        gr_draw_textured_rect(c.x, y, c.w, c.h, c.u, c.v, 0, 0, page);
      else
        gr_draw_textured_rect_scaled(c.x, y, c.w, c.h, c.u, c.v, c.u1, c.v + c.h, 0, 0, page);
    }
  }
  gr_set_texture_window(0);
  return drawn_pixels_at_1x(vram);
}

}  // namespace

TEST(GpuSwExact, WideSpriteRowsAtTheEdgesOfSideBySideTexelsEqualTheBaselineRows) {
  if (sw_simd_level_max() == 0) GTEST_SKIP() << "no wide instruction set on this machine";
  for (const int scale : {1, 2})
    expect_wide_levels_equal_baseline([&] { return sprite_edge_scene(scale); }, "scale " + std::to_string(scale));
  sw_set_simd_level(-1);
}

namespace {

// Sprites of up to sixteen columns, whose rows the AVX-512 form draws two to a register, and wider
// ones: odd and even heights, every other row skipped (an interlaced field) or not, clipped at odd
// and even rows, down to the last VRAM row, blended, modulated and over pixels the mask test keeps,
// so that some rows write nothing. Returns VRAM, the high-resolution surface, then the rows each
// sprite marked dirty.
std::vector<uint16_t> sprite_rows_scene(int scale, bool skip_rows) {
  gpu_test_reset();
  gr_set_scale(scale);
  gpu_vram_dirty_set_tracking(1);
  std::mt19937 gen(23);
  auto range = [&gen](int lo, int hi) { return lo + (int)(gen() % (uint32_t)(hi - lo + 1)); };
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)(gen() % 5 == 0 ? 0 : gen());
  if (skip_rows) gpu_write_gp1(0x08000024);  // 480-line interlace while drawing to the display is off
  struct Area {
    int x1, y1, x2, y2, page_x;  // the pages lie beside the area
  };
  std::vector<uint16_t> marks;
  for (const Area a : {Area{0, 0, 511, 255, 8}, Area{5, 7, 300, 200, 8}, Area{512, 301, 1023, 511, 0}}) {
    gr_set_draw_area(a.x1, a.y1, a.x2, a.y2);
    for (int i = 0; i < 80; ++i) {
      gr_set_semi_transparency(range(0, 2) == 0, range(0, 3));
      gr_set_mask_bits(range(0, 2) == 0, range(0, 2) == 0);
      const bool neutral = range(0, 1) == 0;
      gr_set_color_modulation(neutral ? 0x80 : range(0, 255), neutral ? 0x80 : range(0, 255),
                              neutral ? 0x80 : range(0, 255), range(0, 5) == 0);
      const int depth = range(0, 3) == 0 ? range(0, 1) : 2;
      const uint16_t page = (uint16_t)((a.page_x + range(0, 3)) | range(0, 1) << 4 | depth << 7);
      const int x = range(a.x1 - 8, a.x2 - 8), y = range(a.y1 - 9, a.y2 - 8);
      gpu_vram_dirty_clear();
      const int w = range(0, 3) == 0 ? range(17, 40) : range(1, 16);
      gr_draw_textured_rect(x, y, w, range(1, 17), range(0, 255), range(0, 255), 16 * range(0, 3), 511, page);
      const uint16_t* m = (const uint16_t*)gpu_vram_dirty_mask();
      marks.insert(marks.end(), m, m + 32);
    }
  }
  gpu_vram_dirty_set_tracking(0);
  std::vector<uint16_t> out = drawn_pixels_at_1x(vram);
  out.insert(out.end(), marks.begin(), marks.end());
  return out;
}

}  // namespace

TEST(GpuSwExact, WideSpriteRowsAndTheirDirtyRowsEqualTheBaselineRows) {
  if (sw_simd_level_max() == 0) GTEST_SKIP() << "no wide instruction set on this machine";
  for (const bool skip_rows : {false, true})
    for (const int scale : {1, 2})
      expect_wide_levels_equal_baseline([&] { return sprite_rows_scene(scale, skip_rows); },
                                        "scale " + std::to_string(scale) + " skipped rows " + std::to_string(skip_rows));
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

namespace {

// Where the paletted page and CLUT lie, and the first texel column the primitives read.
struct ClutPlacement {
  uint32_t page_xy, clut_x, clut_y, u0;
};

// Triangles and sprites textured from one paletted page and CLUT, enough of them for the page to be
// looked up whole, then a VRAM write of one kind, then the same primitives again; returns VRAM. The
// write changes texels or CLUT entries the second batch reads, so a page kept past it draws stale
// pixels. Without far_apart every texel of the first batch lies in the page's first rows. At a
// scale above 1 the high-resolution surface follows VRAM in the result.
std::vector<uint16_t> clut_page_scene(const ClutPlacement& at, int depth, bool looked_up,
                                      const std::function<void()>& write, int* built_before, bool far_apart = true,
                                      int scale = 1) {
  gpu_test_reset();
  gr_set_scale(scale);
  sw_clut_pages_set_enabled(looked_up);
  std::mt19937 gen(31);
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)(gen() % 7 == 0 ? 0 : gen());
  const uint32_t page = at.page_xy | (uint32_t)depth << 7;
  const uint32_t clut = at.clut_y << 6 | at.clut_x / 16;
  gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u, 0xE2000000u});
  auto batch = [&](uint32_t seed) {
    std::mt19937 bgen(seed);
    auto g = [&bgen] { return (uint32_t)bgen(); };
    for (int i = 0; i < 40; ++i) {
      const uint32_t x = g() % 280, y = g() % 200, u = at.u0 + g() % 40, v = g() % 40;
      auto xy = [](uint32_t px, uint32_t py) { return py << 16 | px; };
      if (i % 4 == 3)  // sprites take the page the triangles set; some run past texture row 255
        gp0({(i % 8 == 3 ? 0x64808080u : 0x7C705040u), xy(x, y), clut << 16 | (far_apart && i % 16 == 15 ? 250u : v) << 8 | u,
             10u << 16 | 13u});
      else if (far_apart && i % 10 == 4)  // texels far apart, the rows in any order
        gp0({0x24808080u, xy(x, y), clut << 16 | (g() & 0xFFFF), xy(x + 30, y + 9), page << 16 | (g() & 0xFFFF),
             xy(x + 11, y + 31), g() & 0xFFFF});
      else if (i & 1)
        gp0({0x24808080u, xy(x, y), clut << 16 | v << 8 | u, xy(x + 24, y + 5), page << 16 | (v + 5) << 8 | (u + 24),
             xy(x + 7, y + 22), (v + 22) << 8 | (u + 7)});
      else
        gp0({0x34000000u | (g() & 0xFFFFFF), xy(x, y), clut << 16 | v << 8 | u, g() & 0xFFFFFF, xy(x + 20, y + 3),
             page << 16 | (v + 3) << 8 | (u + 20), g() & 0xFFFFFF, xy(x + 4, y + 18), (v + 18) << 8 | (u + 4)});
    }
  };
  batch(1);
  *built_before = sw_clut_pages_built();
  write();
  // The second batch through a texture window too, which picks texels of the looked-up page.
  gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u, 0xE2000000u | 3u | 5u << 5 | 1u << 10 | 2u << 15});
  batch(2);
  sw_clut_pages_set_enabled(1);
  return drawn_pixels_at_1x(vram);
}

}  // namespace

// Every kind of VRAM write into a looked-up page or its CLUT, between two batches of triangles and
// sprites, leaves the pixels those drawn from VRAM itself; also for a page and CLUT whose columns
// run past the last one.
TEST(GpuSwExact, ClutPagesFollowEveryVramWriteIntoTheirPageOrClut) {
  auto upload = [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    gp0({0xA0000000u, y << 16 | x, h << 16 | w});
    for (uint32_t i = 0; i < (w * h + 1) / 2; ++i) gpu_write_gp0(0x13572468u + i * 0x01010101u);
  };
  auto draw_into = [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    gp0({0xE3000000u | y << 10 | x, 0xE4000000u | (y + h - 1) << 10 | (x + w - 1), 0xE5000000u});
    gp0({0x60345678u, y << 16 | x, h << 16 | w});
  };
  struct Case {
    const char* write;
    std::function<void()> fn;
  };
  const ClutPlacement kMiddle = {9, 32, 256, 0};  // page at column 576, CLUT at (32, 256)
  const Case middle[] = {
      {"upload into the page", [&] { upload(576, 0, 16, 48); }},
      {"upload into the CLUT", [&] { upload(32, 256, 256, 1); }},
      {"copy into the page", [] { gp0({0x80000000u, 100u << 16 | 700, 0u << 16 | 580, 40u << 16 | 12}); }},
      {"copy into the CLUT", [] { gp0({0x80000000u, 300u << 16 | 0, 256u << 16 | 40, 1u << 16 | 100}); }},
      {"fill over the page", [] { gp0({0x02123456u, 8u << 16 | 576, 32u << 16 | 16}); }},
      {"fill over the CLUT", [] { gp0({0x02654321u, 256u << 16 | 32, 1u << 16 | 256}); }},
      {"single pixels in the page and CLUT",
       [] {
         for (int i = 0; i < 40; ++i) gr_vram_write(576 + i % 10, i, (uint16_t)(0x1234 + 77 * i));
         for (int i = 0; i < 16; ++i) gr_vram_write(32 + i, 256, (uint16_t)(0x4321 + 91 * i));
       }},
      {"drawing into the page", [&] { draw_into(576, 0, 16, 48); }},
      {"drawing into the CLUT", [&] { draw_into(32, 256, 256, 1); }},
      {"state load of the whole VRAM",
       [] {
         std::vector<uint16_t> all(1024 * 512);
         for (size_t i = 0; i < all.size(); ++i) all[i] = (uint16_t)(i * 2654435761u >> 7);
         gr_vram_transfer_in(0, 0, 1024, 512, all.data());
       }},
      {"copy wrapping past the last column onto the CLUT",
       [] { gp0({0x80000000u, 300u << 16 | 0, 256u << 16 | 1000, 1u << 16 | 60}); }},
      {"copy wrapping past the last row onto the page",
       [] { gp0({0x80000000u, 100u << 16 | 700, 500u << 16 | 576, 20u << 16 | 16}); }},
  };
  // Page at column 960 row 256 (an 8-bit one runs on from column 0), CLUT at (1008, 511) (an 8-bit
  // one runs on from column 0); texels from column 100, across the 8-bit page's wrap.
  const ClutPlacement kLastColumns = {15 | 16, 1008, 511, 100};
  const Case last_columns[] = {
      {"upload into the page's last columns", [&] { upload(1000, 256, 24, 48); }},
      {"upload into the columns an 8-bit page wraps to", [&] { upload(0, 256, 24, 48); }},
      {"upload onto the CLUT at the last column", [&] { upload(1008, 511, 16, 1); }},
      {"upload onto the entries an 8-bit CLUT wraps to", [&] { upload(0, 511, 64, 1); }},
  };
  struct Placed {
    const ClutPlacement& at;
    const Case* cases;
    size_t n;
  };
  const Placed placed[] = {{kMiddle, middle, std::size(middle)}, {kLastColumns, last_columns, std::size(last_columns)}};
  // Every row form reads the looked-up page, whose rows are VRAM's stride but only 256 texels wide.
  for (int level = 0; level <= sw_simd_level_max(); ++level) {
    ASSERT_EQ(sw_set_simd_level(level), level);
    for (const Placed& p : placed)
      for (const int depth : {0, 1})
        for (size_t k = 0; k < p.n; ++k) {
          const Case& c = p.cases[k];
          int built = 0, built_off = 0;
          const std::vector<uint16_t> want = clut_page_scene(p.at, depth, false, c.fn, &built_off);
          const std::vector<uint16_t> got = clut_page_scene(p.at, depth, true, c.fn, &built);
          ASSERT_EQ(built, 1) << c.write << ", depth " << depth << ": the first batch did not look its page up";
          const size_t first = first_difference(got, want);
          EXPECT_EQ(first, got.size()) << c.write << ", depth " << depth << ", level " << level
                                       << ": first difference at halfword " << first;
        }
  }
  sw_set_simd_level(-1);
}

// A page's rows are looked up as primitives reach them: triangles and sprites whose texel rows lie
// past those looked up so far (above, below, and at the last row) draw VRAM's texels, on the
// high-resolution surface too.
TEST(GpuSwExact, ClutPagesHoldEveryTextureRowAPrimitiveReads) {
  const ClutPlacement kMiddle = {9, 32, 256, 0};
  auto reach = [] {
    const uint32_t clut = 256u << 6 | 2u;
    for (const uint32_t depth : {0u, 1u}) {
      const uint32_t page = 9u | depth << 7;
      // Texel per pixel, flat bottom at texture row 250, then flat top at row 200 (the first batch
      // read rows 0 to about 65; the page is looked up only where the depth matches).
      gp0({0x24808080u, 20u << 16 | 10, clut << 16 | 100u << 8 | 5, 170u << 16 | 10, page << 16 | 250u << 8 | 5,
           170u << 16 | 150, 250u << 8 | 145});
      gp0({0x24808080u, 20u << 16 | 160, clut << 16 | 200u << 8 | 5, 20u << 16 | 300, page << 16 | 200u << 8 | 145,
           75u << 16 | 230, 255u << 8 | 75});
      gp0({0xE1000000u | page, 0x64808080u, 180u << 16 | 20, clut << 16 | 240u << 8 | 9, 16u << 16 | 40u});
    }
  };
  for (int level = 0; level <= sw_simd_level_max(); ++level) {
    ASSERT_EQ(sw_set_simd_level(level), level);
    for (const int scale : {1, 2})
      for (const int depth : {0, 1}) {
        int built = 0, built_off = 0;
        const std::vector<uint16_t> want = clut_page_scene(kMiddle, depth, false, reach, &built_off, false, scale);
        const std::vector<uint16_t> got = clut_page_scene(kMiddle, depth, true, reach, &built, false, scale);
        ASSERT_EQ(built, 1) << "depth " << depth << ": the first batch did not look its page up";
        ASSERT_EQ(got.size(), want.size());
        const size_t first = first_difference(got, want);
        EXPECT_EQ(first, got.size()) << "depth " << depth << ", level " << level << ", scale " << scale
                                     << ": first difference at halfword " << first;
      }
  }
  sw_set_simd_level(-1);
}
