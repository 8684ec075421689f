// The software rasterizer's faithful path: every expected pixel and drawing time is worked out here
// from the drawing rules, not read back from the rasterizer.
#include <algorithm>
#include <vector>

#include "gpu/gpu_sw_source.h"
#include "gpu/tests/gpu_test_support.h"

namespace {

class SourceRaster : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    std::fill(vram(), vram() + 1024 * 512, 0);
    sw_source_texture_control(0, 0);
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
  }
  static uint16_t* vram() { return gpu_get_vram(); }

  static SourceBlock block(std::vector<uint32_t>& words, uint32_t texpage = 0) {
    const auto sx = [](uint32_t v) { return (int32_t)(v << 21) >> 21; };
    return SourceBlock{words.data(), texpage, 0, sx(words[1]), sx(words[1] >> 16), 0, 0, 0, 0, 1023, 511};
  }
  static uint32_t draw(std::vector<uint32_t> words, uint32_t texpage = 0) {
    const SourceBlock b = block(words, texpage);
    uint32_t time = 99;
    EXPECT_EQ(sw_draw_source_block(&b, &time), 1);
    return time;
  }
};

uint32_t tri(const int32_t (&x)[3], const int32_t (&y)[3], uint32_t colour, int gouraud = 0, int dither = 0,
             const SourceTextureContext* tex = nullptr) {
  const uint32_t c[3] = {colour, colour, colour};
  uint32_t time = 99;
  EXPECT_EQ(sw_draw_source_triangle(x, y, c, gouraud, dither, 0, 0, tex, &time), 1);
  return time;
}

TEST_F(SourceRaster, SharedEdgesDrawOnce) {
  sw_set_semi_transparency(1, 1);  // additive: a pixel drawn twice reads 2
  tri({0, 16, 0}, {0, 0, 16}, 0x080808);
  tri({16, 16, 0}, {0, 16, 16}, 0x080808);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      ASSERT_EQ(vram_at(x, y), (x < 16 && y < 16) ? 0x0421 : 0) << x << "," << y;
}

TEST_F(SourceRaster, TextureCacheAndPaletteTime) {
  // A 4-bit page at page X 4 (column 256), its palette at row 500: entry 3 = 0x1234.
  vram()[500 * 1024 + 3] = 0x1234;
  vram()[0 * 1024 + 256] = 0x3330;  // u 1 -> nibble 3
  SourceTextureContext tex{};
  tex.u[0] = tex.u[1] = tex.u[2] = 1;
  tex.page = 4;
  tex.palette = (uint16_t)(500 << 6);
  tex.raw = 1;
  tex.palette_load = 1;
  EXPECT_EQ(tri({0, 8, 0}, {0, 0, 8}, 0, 0, 0, &tex), 16u + 4u);
  EXPECT_EQ(vram_at(1, 1), 0x1234);
  EXPECT_EQ(tri({0, 8, 0}, {0, 0, 8}, 0, 0, 0, &tex), 0u);
  sw_source_texture_control(1, 0);  // GP0 01h
  EXPECT_EQ(tri({0, 8, 0}, {0, 0, 8}, 0, 0, 0, &tex), 16u + 4u);
  tex.palette_load = 0;  // a quad's second triangle
  sw_source_texture_control(2, 0);
  EXPECT_EQ(tri({0, 8, 0}, {0, 0, 8}, 0, 0, 0, &tex), 4u);
}

TEST_F(SourceRaster, DepthChangesAndTransparentTexels) {
  SourceTextureCaches& c = g_source_texture;
  sw_source_texture_control(5, 0x100);  // 15-bit
  c.line_valid[7] = 1;
  sw_source_texture_control(5, 0x080);  // 8-bit: lines kept
  EXPECT_EQ(c.line_valid[7], 1u);
  sw_source_texture_control(5, 0x000);  // 4-bit: cleared
  EXPECT_EQ(c.line_valid[7], 0u);

  // 15-bit texels: 0000h leaves VRAM alone, 8000h is black and blends.
  vram()[256] = 0x0000;
  vram()[257] = 0x8000;
  vram()[10 * 1024 + 0] = 0x0010;
  vram()[10 * 1024 + 1] = 0x0010;
  sw_set_semi_transparency(1, 1);
  std::vector<uint32_t> words = {0x65000000u, 10u << 16, 0u, 0x00010002u};  // raw textured, 2x1, u 0..1
  draw(words, 0x104);
  EXPECT_EQ(vram_at(0, 10), 0x0010);
  EXPECT_EQ(vram_at(1, 10), 0x8010);
}

TEST_F(SourceRaster, DitherRules) {
  const int c = 100;
  const int8_t table[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  tri({0, 8, 0}, {0, 0, 8}, 0x646464, 0, 1);  // flat: never dithered
  EXPECT_EQ(vram_at(1, 1), (c >> 3) * 0x0421);
  tri({0, 8, 0}, {0, 0, 8}, 0x646464, 1, 1);  // gouraud: dithered
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4 - y; ++x) {
      const int v = std::clamp(c + table[y][x], 0, 255) >> 3;
      EXPECT_EQ(vram_at(x, y), v * 0x0421) << x << "," << y;
    }
  // Rectangles never dither.
  draw({0x60646464u, 20u << 16, 0x00010004u}, 0x200);
  EXPECT_EQ(vram_at(1, 20), (c >> 3) * 0x0421);
}

TEST_F(SourceRaster, FillsCopiesAndFlips) {
  EXPECT_EQ(draw({0x020000F8u, 5u | 2u << 16, 1u | 1u << 16}), 0u);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(vram_at(x, 2), x < 16 ? 0x001F : 0) << x;
  draw({0x020000F8u, 5u | 3u << 16, 0u | 1u << 16});
  EXPECT_EQ(vram_at(0, 3), 0);

  // A copy onto itself one pixel right: each 128-pixel chunk is read before it is written.
  std::vector<uint16_t> want(1024);
  for (int x = 0; x < 1024; ++x) want[x] = vram()[50 * 1024 + x] = (uint16_t)(x + 1);
  for (int off = 0; off < 200; off += 128) {
    const int n = std::min(128, 200 - off);
    std::vector<uint16_t> chunk(want.begin() + off, want.begin() + off + n);
    std::copy(chunk.begin(), chunk.end(), want.begin() + 1 + off);
  }
  draw({0x80000000u, 50u << 16, 1u | 50u << 16, 200u | 1u << 16});
  for (int x = 0; x < 260; ++x) ASSERT_EQ(vram_at(x, 50), want[x]) << x;

  // A textured 16x16 rectangle with flip x and U = 10 samples u = 11, 10, 9 ... from its left.
  for (int u = 0; u < 256; ++u) vram()[100 * 1024 + 256 + u] = (uint16_t)(u + 1);
  draw({0x7D000000u, 200u << 16, 10u | 100u << 8}, 0x1104);
  for (int c = 0; c < 12; ++c) EXPECT_EQ(vram_at(c, 200), (uint16_t)(11 - c + 1)) << c;
}

TEST_F(SourceRaster, Lines) {
  draw({0x50FF0000u, 10u, 0x00000000u, 0u});  // gouraud (10,0) blue 255 -> (0,0) black
  EXPECT_EQ(vram_at(0, 0), 0);
  EXPECT_EQ(vram_at(10, 0), 31u << 10);
  EXPECT_EQ(vram_at(5, 0), (uint16_t)((((0 << 12) + 5 * ((255 << 12) / 10) + 2048) >> 12 & 0xFF) >> 3) << 10);

  draw({0x40FFFFFFu, 0u | 100u << 16, 2u | 101u << 16});
  EXPECT_EQ(vram_at(0, 100), 0x7FFF);
  EXPECT_EQ(vram_at(1, 101), 0x7FFF);
  EXPECT_EQ(vram_at(2, 101), 0x7FFF);
  EXPECT_EQ(vram_at(1, 100), 0);
}

}  // namespace
