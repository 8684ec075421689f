// Gouraud pixels of the GL back-end against the exact plane of their vertex colours: each pixel is
// read back from its first target texel and must be the interpolated 8-bit value (vertex channel
// times 8) at the pixel's own coordinates, stored rounded and kept to its top five bits, or with
// dithering on, floor((value + matrix offset) / 8). Values within a fiftieth of a rounding step may
// go either way (the rasterizer interpolates in floats).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "render/gl/tests/gl_test_support.h"
#include "testing/child_process.h"

namespace {

struct Vtx {
  int x, y, r, g, b;
};
struct Tri {
  Vtx v[3];
};

// Each in its own box, with colours rising and falling from the top left, gentle and steep.
const Tri kTris[] = {
    {{{10, 10, 0, 0, 0}, {200, 10, 31, 31, 31}, {20, 150, 16, 24, 8}}},
    {{{230, 10, 31, 31, 31}, {420, 10, 0, 0, 0}, {240, 150, 3, 9, 30}}},
    {{{440, 5, 31, 0, 0}, {580, 15, 0, 31, 0}, {470, 150, 0, 0, 31}}},
    {{{600, 10, 31, 0, 0}, {610, 150, 0, 31, 0}, {640, 60, 0, 0, 31}}},
    {{{660, 150, 2, 30, 17}, {900, 140, 29, 1, 5}, {700, 8, 12, 12, 31}}},
};

const int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// The plane through the three vertices' 8-bit channels, at (x, y).
double plane(const Tri& t, int k, double x, double y) {
  auto ch = [&](const Vtx& v) { return 8.0 * (k == 0 ? v.r : k == 1 ? v.g : v.b); };
  const Vtx &a = t.v[0], &b = t.v[1], &c = t.v[2];
  const double area = (double)(b.x - a.x) * (c.y - a.y) - (double)(c.x - a.x) * (b.y - a.y);
  const double wb = ((x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y)) / area;
  const double wc = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / area;
  return ch(a) + (ch(b) - ch(a)) * wb + (ch(c) - ch(a)) * wc;
}

int expected(double v, int offset, bool dither) {
  if (dither) return (int)std::fmin(31.0, std::fmax(0.0, std::floor((v + offset) / 8.0)));
  return (int)std::floor(std::floor(v + 0.5) / 8.0);
}

// Draws the table at native y offsets 0, 170 and 340: dither bit off, dithering on, fine dithering
// (the matrix follows target pixels). Prints each mismatch (at most 20); returns their number.
int draw_and_check(int scale) {
  std::vector<uint16_t> vram(1024 * 512);
  const GpuBackend& gl = GL_BACKEND;
  gl.init(vram.data());
  gl.set_draw_area(0, 0, 1023, 511);
  gl.set_draw_offset(0, 0);
  gl.set_mask_bits(1, 0);  // bit 15 marks the pixels drawn
  gl.set_semi_transparency(0, 0);
  gl.set_skip_field(-1);
  const int modes[3] = {0, 1, 2};
  for (int band = 0; band < 3; ++band) {
    gl.set_dither(modes[band] != 0);
    if (modes[band]) gl_renderer_set_dithering(modes[band]);
    for (const Tri& t : kTris) {
      auto c15 = [](const Vtx& v) { return (uint16_t)(v.r | v.g << 5 | v.b << 10); };
      const int dy = 170 * band;
      gl.draw_gouraud_triangle(t.v[0].x, t.v[0].y + dy, c15(t.v[0]), t.v[1].x, t.v[1].y + dy, c15(t.v[1]),
                               t.v[2].x, t.v[2].y + dy, c15(t.v[2]));
    }
  }
  gl_renderer_sync_cpu();
  int bad = 0, seen = 0;
  for (int band = 0; band < 3; ++band) {
    for (const Tri& t : kTris) {
      int x0 = 1023, x1 = 0, y0 = 511, y1 = 0;
      for (const Vtx& v : t.v)
        x0 = std::min(x0, v.x), x1 = std::max(x1, v.x), y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const uint16_t w = vram[(size_t)(y + 170 * band) * 1024 + x];
          if (!(w & 0x8000)) continue;
          ++seen;
          // Fine dithering indexes the matrix by the first target texel's position.
          const int px = modes[band] == 2 ? x * scale : x, py = modes[band] == 2 ? (y + 170 * band) * scale : y + 170 * band;
          const int offset = kDither[py & 3][px & 3];
          for (int k = 0; k < 3; ++k) {
            const double v = plane(t, k, x, y);
            const int got = (w >> (5 * k)) & 31, lo = expected(v - 0.02, offset, modes[band] != 0),
                      hi = expected(v + 0.02, offset, modes[band] != 0);
            if ((got < lo || got > hi) && bad++ < 20)
              printf("%dx mode %d (%d,%d) channel %d: %d, expected %d (value %.3f)\n", scale, modes[band], x,
                     y + 170 * band, k, got, lo, v);
          }
        }
    }
  }
  printf("%dx: %d pixels checked, %d channels off\n", scale, seen, bad);
  return seen < 30000 ? 100 : std::min(bad, 99);
}

class GlShading : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  }
};

TEST_P(GlShading, GouraudPixelsAreThePlaneKeptToFiveBits) {
  const int scale = GetParam();
  TvChildResult r = tv_run_in_child({}, [&] {
    if (!gl_test_init_in_child(scale) || s_out_scale != scale) return 101;
    return draw_and_check(scale);
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Scales, GlShading, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return std::to_string(info.param) + "x"; });

}  // namespace
