// The software rasterizer through the GP0 port: every result is checked against a small reference
// of the rule under test written here, or against hand-checked pixels.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/gpu_vram_dirty.h"
#include "testing/child_process.h"
#include "gpu/tests/gpu_test_support.h"

namespace {

// Masking to 16 bits lets negative coordinates through as two's complement: xy(-1, 0) gives
// 0x0000FFFF. Sizes use the same layout, with the height in the upper half.
uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

// Sets the inclusive corners (0, 0) and (1023, 511) and a zero drawing offset. Tests that call
// gpu_test_reset() midway call this again before they draw.
void full_area() { gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE5000000}); }

// px must hold w * h pixels in row order. Each data word carries two of them, the first in its low
// half, so an odd count is padded with a zero: a 1x1 upload of 7 sends 0x00000007.
void upload(int x, int y, int w, int h, const std::vector<uint16_t>& px) {
  gp0({0xA0000000, xy(x, y), xy(w, h)});
  std::vector<uint16_t> p = px;
  if (p.size() & 1) p.push_back(0);
  for (size_t i = 0; i < p.size(); i += 2) gpu_write_gp0(p[i] | (uint32_t)p[i + 1] << 16);
}

// Writes straight to VRAM rather than through GP0, so neither the drawing area nor the mask bits
// affect it.
void fill_vram(uint16_t v) {
  uint16_t* vr = gpu_get_vram();
  std::fill(vr, vr + 1024 * 512, v);
}

// Reference per-channel blend, written from the equations, not from the rasterizer.
uint16_t ref_blend(uint16_t b, uint16_t f, int mode) {
  // Only bits 0..14 are built here; callers that expect the mask bit OR it in themselves.
  uint16_t out = 0;
  for (int sh = 0; sh < 15; sh += 5) {
    const int B = (b >> sh) & 31, F = (f >> sh) & 31;
    // With B = 16 and F = 31 the modes give 23, 31, 0 and 23. Mode 3 divides F before adding, so
    // 31 / 4 counts as 7.
    const int v = mode == 0 ? (B + F) / 2 : mode == 1 ? std::min(B + F, 31) : mode == 2 ? std::max(B - F, 0)
                                                                                       : std::min(B + F / 4, 31);
    out |= (uint16_t)(v << sh);
  }
  return out;
}

// Puts each 5-bit channel in the top of its byte with the low three bits zero, so the rasterizer
// gets the exact value back: 31 becomes 0xF8.
uint32_t rgb24(int r5, int g5, int b5) { return (uint32_t)(r5 << 3 | g5 << 11 | b5 << 19); }

}  // namespace

class SwRaster : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    full_area();
  }
};

TEST_F(SwRaster, TriangleCoverageFollowsTheTopLeftRule) {
  struct Row {
    int x0, y0, x1, y1, x2, y2;
    std::vector<std::pair<int, int>> spans;  // [x_begin, x_end) per row from y = 0
  };
  const Row rows[] = {
      {0, 0, 4, 0, 0, 4, {{0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}},  // bottom row and right column never drawn
      {0, 0, 0, 4, 4, 4, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}}},
      {2, 0, 0, 3, 4, 3, {{2, 2}, {2, 3}, {1, 4}, {0, 0}}},  // edge steps of +-2/3 rounded away from zero
      {0, 0, 5, 0, 5, 0, {{0, 0}, {0, 0}}},                  // all y equal: nothing
      {0, 0, 1, 3, 1, 3, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},   // collinear: nothing
  };
  for (const Row& r : rows) {
    // Without the reset, pixels of the previous triangle would still be lit and break the zero
    // checks of the next row.
    gpu_test_reset();
    full_area();
    gp0({0x20FFFFFF, xy(r.x0, r.y0), xy(r.x1, r.y1), xy(r.x2, r.y2)});
    // The span lists run one row past the last drawn one, so a wrongly drawn bottom row is caught
    // too.
    for (int y = 0; y < (int)r.spans.size(); ++y)
      for (int x = 0; x < 8; ++x) {
        const bool in = x >= r.spans[y].first && x < r.spans[y].second;
        EXPECT_EQ(vram_at(x, y), in ? 0x7FFF : 0) << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1 << " " << r.x2
                                                  << "," << r.y2 << " at " << x << "," << y;
      }
  }
}

TEST_F(SwRaster, SharedEdgesCoverEveryPixelOnce) {
  // A jittered grid of quads split along alternating diagonals, drawn additively with colour 1:
  // every pixel inside the mesh must end up exactly 1.
  std::mt19937 rng(7);
  // The mesh is 6 * 24 = 144 pixels on a side and covers x 40..183 and y 30..173.
  const int n = 6, cell = 24, ox = 40, oy = 30;
  int px[n + 1][n + 1], py[n + 1][n + 1];
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      // Border points stay put so the outline is an exact rectangle. Inner points move by -7..7,
      // which leaves neighbours along a row or column at least 10 pixels apart on that axis.
      const bool edge = i == 0 || j == 0 || i == n || j == n;
      px[j][i] = ox + i * cell + (edge ? 0 : (int)(rng() % 15) - 7);
      py[j][i] = oy + j * cell + (edge ? 0 : (int)(rng() % 15) - 7);
    }
  gp0({0xE1000000 | 1u << 5});  // additive
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const uint32_t a = xy(px[j][i], py[j][i]), b = xy(px[j][i + 1], py[j][i + 1]),
                     c = xy(px[j + 1][i], py[j + 1][i]), d = xy(px[j + 1][i + 1], py[j + 1][i + 1]);
      // Odd cells are split along b-c and even ones along a-d, so shared edges of both slopes are
      // tested. Red 8 is 1 in five bits: a gap reads 0 and a pixel drawn twice reads 2.
      if ((i + j) & 1) {
        gp0({0x22000008, a, b, c});
        gp0({0x22000008, b, d, c});
      } else {
        gp0({0x22000008, a, b, d});
        gp0({0x22000008, a, d, c});
      }
    }
  for (int y = oy; y < oy + n * cell; ++y)
    for (int x = ox; x < ox + n * cell; ++x) ASSERT_EQ(vram_at(x, y), 1) << x << "," << y;
  // The column and row just past the mesh belong to its right and bottom edges, which the top-left
  // rule leaves out.
  for (int x = ox; x < ox + n * cell; ++x) EXPECT_EQ(vram_at(x, oy + n * cell), 0);
  for (int y = oy; y < oy + n * cell; ++y) EXPECT_EQ(vram_at(ox + n * cell, y), 0);
}

TEST_F(SwRaster, ThinTrianglesKeepTheirPixels) {
  // A one-pixel-wide sliver: x_left = 10 + y/64-ish, x_right one further, every row drawn once.
  gp0({0x20FFFFFF, xy(10, 0), xy(11, 0), xy(10, 64)});
  for (int y = 0; y < 64; ++y) {
    int count = 0;
    for (int x = 0; x < 16; ++x) count += vram_at(x, y) != 0;
    EXPECT_LE(count, 1) << y;
  }
  // In row 0 the sliver runs from x = 10 to 11, which is exactly pixel 10.
  EXPECT_EQ(vram_at(10, 0), 0x7FFF);
}

TEST_F(SwRaster, GouraudSpansAndDitherHasNoEffect) {
  // Span from red 0 (left) to 31 (right) over 4 pixels: 0, 7, 15, 23.
  gp0({0x38000000, xy(0, 0), 0x0000F8, xy(4, 0), 0x00000000, xy(0, 1), 0x0000F8, xy(4, 1)});
  // The exact values are 31 * x / 4, or 0, 7.75, 15.5 and 23.25, with the fraction dropped.
  const uint16_t expect[4] = {0, 7, 15, 23};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(vram_at(x, 0) & 31, expect[x]) << x;
  // This has to be a copy: gpu_get_vram() points at live memory, which the reset and the second
  // draw change.
  std::vector<uint16_t> off(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  gpu_test_reset();
  full_area();
  gp0({0xE1000200});  // dither on
  gp0({0x38000000, xy(0, 0), 0x0000F8, xy(4, 0), 0x00000000, xy(0, 1), 0x0000F8, xy(4, 1)});
  EXPECT_TRUE(std::equal(off.begin(), off.end(), gpu_get_vram())) << "dithering must not change any pixel";
}

TEST_F(SwRaster, GouraudEdgesTruncateTowardsTheTopColour) {
  // Left edge from (0,0) to (0,4): each row's edge value is the top colour plus the truncated step,
  // so it stays on the top colour's side of the exact value (31 - 7.75 y, or 7.75 y).
  struct Case {
    uint32_t top, bottom;
    uint16_t rows[4];
  } cases[] = {{0xF8, 0x00, {31, 24, 16, 8}}, {0x00, 0xF8, {0, 7, 15, 23}}};
  for (const Case& c : cases) {
    gpu_test_reset();
    full_area();
    // Falling from 31, row 1 has a step of -7.75 that truncates to -7 and gives 24, not 23; row 2
    // has -15.5, giving 16. The third vertex's colour does not reach column 0, which lies on the
    // left edge.
    gp0({0x30000000 | c.top, xy(0, 0), c.bottom, xy(0, 4), 0xF8, xy(4, 0)});
    for (int y = 0; y < 4; ++y) EXPECT_EQ(vram_at(0, y) & 31, c.rows[y]) << c.top << " row " << y;
  }
}

TEST_F(SwRaster, BlendModesAndMaskBits) {
  // In five bits per channel these are black, mid grey (16), white, full green with bit 15, and
  // dark grey (7), so the sums and differences both clamp and stay in range.
  const uint16_t backs[] = {0x0000, 0x4210, 0x7FFF, 0x83E0 /* mask bit set */, 0x1CE7};
  const uint32_t front24 = rgb24(31, 8, 3);
  // The same colour as front24 in VRAM layout; the two must be changed together.
  const uint16_t front = 31 | 8 << 5 | 3 << 10;
  for (int mode = 0; mode < 4; ++mode)
    for (int semi = 0; semi < 2; ++semi)
      for (int mask = 0; mask < 4; ++mask) {
        gpu_test_reset();
        full_area();
        // Stored directly, so the backgrounds keep their exact bits, including bit 15 of 0x83E0.
        for (int i = 0; i < 5; ++i) gpu_get_vram()[i] = backs[i];
        gp0({0xE1000000 | (uint32_t)mode << 5, 0xE6000000 | (uint32_t)mask});
        gp0({0x68000000 | (uint32_t)semi << 25 | front24, xy(0, 0)});  // 1x1 at each pixel
        for (int i = 1; i < 5; ++i) gp0({0x68000000 | (uint32_t)semi << 25 | front24, xy(i, 0)});
        for (int i = 0; i < 5; ++i) {
          const uint16_t b = backs[i];
          uint16_t want = b;
          // Mask bit 1 protects pixels that already have bit 15, and bit 0 sets bit 15 on those
          // that are written. Protection comes first: with mask 3, 0x83E0 stays as it is.
          if (!((mask & 2) && (b & 0x8000))) {
            want = semi ? ref_blend(b, front, mode) : front;
            if (mask & 1) want |= 0x8000;
          }
          EXPECT_EQ(vram_at(i, 0), want) << "mode " << mode << " semi " << semi << " mask " << mask << " back " << b;
        }
      }
}

TEST_F(SwRaster, TextureDepthsClutWindowAndModulation) {
  // Page at (640, 0); CLUT at (0, 480). Indices 0..15 (4-bit) and 0..255 (8-bit) map to colours
  // i + 1 with bit 15 on every odd index.
  std::vector<uint16_t> clut(256);
  // The + 1 keeps every entry nonzero, because a zero texel is not drawn.
  for (int i = 0; i < 256; ++i) clut[i] = (uint16_t)(((i + 1) & 0x7FFF) | ((i & 1) ? 0x8000 : 0));
  upload(0, 480, 256, 1, clut);
  std::vector<uint16_t> page(64 * 32);
  std::mt19937 rng(3);
  // A random word may be zero and then leaves its pixel undrawn at depth 2, but the comparison
  // still holds because the background is zero as well.
  for (auto& p : page) p = (uint16_t)rng();
  upload(640, 0, 64, 32, page);
  auto word = [&](int u, int v) { return page[v * 64 + u]; };
  // Four indices share a word, lowest bits first: u = 5 reads bits 4..7 of word 1.
  auto ref4 = [&](int u, int v) { return clut[(word(u >> 2, v) >> ((u & 3) * 4)) & 15]; };
  // Two indices share a word: u = 5 reads bits 8..15 of word 2.
  auto ref8 = [&](int u, int v) { return clut[(word(u >> 1, v) >> ((u & 1) * 8)) & 255]; };
  auto ref15 = [&](int u, int v) { return word(u, v); };
  struct Row {
    int depth;
    uint32_t window;
    int u0, v0;
  };
  // The second row starts at texel (4, 2) to test the start offset. The last two set a window, one
  // in u with 4-bit texels and one in v with 15-bit texels.
  const Row rows[] = {{0, 0, 0, 0}, {1, 0, 4, 2}, {2, 0, 0, 0}, {0, 1 | 1 << 10, 0, 0}, {2, 3 << 5 | 1 << 15, 0, 0}};
  for (const Row& r : rows) {
    gpu_test_reset();
    full_area();
    // The reset has dropped the palette and the page, so both are loaded again for each row.
    upload(0, 480, 256, 1, clut);
    upload(640, 0, 64, 32, page);
    // Page number 10 counts units of 64 pixels, hence x = 640; the depth goes into bits 7 and 8.
    gp0({0xE1000000 | 10u | (uint32_t)r.depth << 7, 0xE2000000 | r.window});
    // The upper half of the texture word selects the CLUT: its row starts at bit 22 and the column
    // field below it is 0. The command is opaque, so texels with bit 15 are stored unblended.
    gp0({0x65000000, xy(0, 100), 480u << 22 | (uint32_t)r.v0 << 8 | (uint32_t)r.u0, xy(32, 16)});  // raw
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) {
        int u = r.u0 + x, v = r.v0 + y;
        const int mx = r.window & 31, my = (r.window >> 5) & 31, ofx = (r.window >> 10) & 31, ofy = (r.window >> 15) & 31;
        // The window replaces the masked bits, in units of 8 texels. With mask 1 and offset 1, u =
        // 3 becomes 11 and u = 17 becomes 25.
        u = (u & ~(mx * 8)) | ((ofx & mx) * 8);
        v = (v & ~(my * 8)) | ((ofy & my) * 8);
        const uint16_t t = r.depth == 0 ? ref4(u, v) : r.depth == 1 ? ref8(u, v) : ref15(u, v);
        ASSERT_EQ(vram_at(x, 100 + y), t) << "depth " << r.depth << " window " << r.window << " at " << x << "," << y;
      }
  }
  // Modulation: texel channel 20 under factors 16, 31 and 8 gives 20, 31 and 10; texel 0 is never drawn.
  struct Mod {
    uint32_t colour;
    int want;
  };
  // The factor is the 8-bit colour channel shifted down by 3, and 16 means unchanged: 20 * 31 / 16
  // is 38 and clamps to 31, while 20 * 8 / 16 is 10.
  for (const Mod m : {Mod{0x808080, 20}, Mod{0xFFFFFF, 31}, Mod{0x404040, 10}}) {
    gpu_test_reset();
    full_area();
    upload(640, 0, 2, 1, {(uint16_t)(20 | 20 << 5 | 20 << 10), 0});
    // A marker under the second pixel: it survives only if the zero texel is skipped rather than
    // written as black.
    gpu_get_vram()[200 * 1024 + 1] = 0x1234;
    gp0({0xE1000000 | 10u | 2u << 7});
    gp0({0x64000000 | m.colour, xy(0, 200), 0, xy(2, 1)});
    EXPECT_EQ(vram_at(0, 200), (uint16_t)(m.want | m.want << 5 | m.want << 10)) << std::hex << m.colour;
    EXPECT_EQ(vram_at(1, 200), 0x1234) << "a zero texel is transparent";
  }
}

TEST_F(SwRaster, TexturedTrianglesAndSemiTransparentTexels) {
  // 15-bit texture 16x16 where texel (u, v) = u | v << 5, bit 15 on even u. An upright textured
  // triangle maps 1:1, so every covered pixel shows the texel under it.
  std::vector<uint16_t> tex(16 * 16);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) tex[v * 16 + u] = (uint16_t)((u + 1) | v << 5 | ((u & 1) ? 0 : 0x8000));
  upload(640, 0, 16, 16, tex);
  fill_vram(0);
  upload(640, 0, 16, 16, tex);
  // Puts the value 2 in each channel of the 16x16 target area, so that blended and opaque texels
  // give different results.
  for (int i = 0; i < 16 * 16; ++i) gpu_get_vram()[(300 + i / 16) * 1024 + i % 16] = 0x0842;
  const uint32_t page = 10u | 2u << 7 | 1u << 5;  // mode 1 (additive)
  // The upper half of the second vertex's texture word carries the page settings. The first
  // vertex's upper half would select a CLUT, which 15-bit texels do not use. Colour 0x80 is the
  // neutral factor.
  gp0({0x26808080, xy(0, 300), 0, xy(16, 300), page << 16 | 16, xy(0, 316), 16u << 8});
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16 - y; ++x) {
      const uint16_t t = tex[y * 16 + x];
      // A semi-transparent command blends only texels with bit 15 set, and the result keeps that
      // bit: 0x8001 over 0x0842 gives 0x8843. Other texels are stored as they are.
      const uint16_t want = (t & 0x8000) ? (uint16_t)(ref_blend(0x0842, t, 1) | 0x8000) : t;
      ASSERT_EQ(vram_at(x, 300 + y), want) << x << "," << y;
    }
  // No 0xE1 command is sent in this test, so the mode can only have come from the polygon.
  EXPECT_EQ(g_gpu.semi_transparency, 1) << "the polygon's page word reached the drawing state";
}

TEST_F(SwRaster, ShadedTexturedTriangleModulatesPerVertex) {
  upload(640, 0, 1, 1, {(uint16_t)(16 | 16 << 5 | 16 << 10)});
  // All three vertices at factor 8 (colour 0x40): every texel channel 16 becomes 8.
  gp0({0x34404040, xy(0, 0), 0, 0x404040, xy(8, 0), (10u | 2u << 7) << 16, 0x404040, xy(0, 8), 0});
  EXPECT_EQ(vram_at(0, 0), 8 | 8 << 5 | 8 << 10);
  // Row 1 covers x 0..6, so this is its last pixel, next to the slanted edge.
  EXPECT_EQ(vram_at(6, 1), 8 | 8 << 5 | 8 << 10);
}

TEST_F(SwRaster, LinesAndEndPoints) {
  gp0({0x40FFFFFF, xy(0, 0), xy(3, 1)});
  const std::pair<int, int> pts[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
  int lit = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) lit += vram_at(x, y) != 0;
  // Counting the lit pixels in a slightly larger box shows that nothing beyond the four listed
  // points is drawn.
  EXPECT_EQ(lit, 4);
  for (auto p : pts) EXPECT_EQ(vram_at(p.first, p.second), 0x7FFF) << p.first << "," << p.second;
  // Shaded from red 0 to 31 over 4 points: 0, 10, 20, 31; reversed the end colours swap places.
  gp0({0x50000000, xy(0, 10), 0x0000F8, xy(3, 10)});
  gp0({0x500000F8, xy(3, 12), 0x000000, xy(0, 12)});
  const int want[4] = {0, 10, 20, 31};
  // Steps are truncated from the starting colour, so direction matters: 31 - 10.33 becomes 31 - 10
  // = 21, while 0 + 10.33 becomes 10.
  const int reversed[4] = {0, 11, 21, 31};  // drawn from x = 3: 31, 21, 11, 0
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(vram_at(x, 10), want[x]) << x;
    EXPECT_EQ(vram_at(x, 12), reversed[x]) << x;
  }
  // One point.
  gp0({0x40FFFFFF, xy(20, 20), xy(20, 20)});
  EXPECT_EQ(vram_at(20, 20), 0x7FFF);
}

TEST_F(SwRaster, PrimitivesClipAtVramEdgesAndNeverWrap) {
  gp0({0xE5000000 | (1000u & 0x7FF)});  // offset x 1000
  gp0({0x20FFFFFF, xy(0, 0), xy(60, 0), xy(0, 60)});    // reaches x 1060
  gp0({0x64808080, xy(16, 100), 0, xy(16, 8)});          // sprite x 1016..1031
  gp0({0x40FFFFFF, xy(20, 200), xy(40, 200)});            // line x 1020..1040
  // Wrapped pixels would land at x 0..35 at most. All rows are scanned because running past the
  // end of a row in linear memory would come out one row lower.
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(vram_at(x, y), 0) << "wrapped to " << x << "," << y;
  EXPECT_EQ(vram_at(1023, 0), 0x7FFF);
  EXPECT_EQ(vram_at(1023, 200), 0x7FFF);
}

TEST_F(SwRaster, DrawingAreaClipsPrimitivesButNotFills) {
  gp0({0xE3000000 | 10u << 10 | 10u, 0xE4000000 | 19u << 10 | 19u});
  gp0({0x60FFFFFF, xy(0, 0), xy(40, 40)});
  gp0({0x0200FF00, xy(32, 32), xy(16, 2)});
  for (int y = 0; y < 34; ++y)
    for (int x = 0; x < 48; ++x) {
      // Both area limits are inclusive. The fill needs no upper bounds here because the loops stop
      // at its right and bottom edges, x = 48 and y = 34.
      const bool in_area = x >= 10 && x <= 19 && y >= 10 && y <= 19, in_fill = x >= 32 && y >= 32;
      ASSERT_EQ(vram_at(x, y), in_fill ? 0x03E0 : in_area ? 0x7FFF : 0) << x << "," << y;
    }
}

TEST_F(SwRaster, ScaledAndMirroredRectangles) {
  std::vector<uint16_t> tex(16);
  for (int u = 0; u < 16; ++u) tex[u] = (uint16_t)(u + 1);
  upload(640, 0, 16, 1, tex);
  gr_set_color_modulation(128, 128, 128, 1);
  // Sixteen texels over 32 pixels is a step of one half, so each texel appears twice.
  gr_draw_textured_rect_scaled(0, 0, 32, 1, 0, 0, 16, 0, 0, 0, 10 | 2 << 7);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(vram_at(x, 0), x / 2 + 1) << x;
  gr_draw_textured_rect_scaled(0, 1, 16, 1, 15, 0, 0, 0, 0, 0, 10 | 2 << 7);
  // The step is -15/16 and is truncated towards the start: x = 1 moves by -0.94 and stays at 15, x
  // = 2 moves by -1.88 and reads 14. Texel 0 is never reached.
  const int mirrored[16] = {15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  for (int x = 0; x < 16; ++x) EXPECT_EQ(vram_at(x, 1), mirrored[x] + 1) << x;
}

TEST_F(SwRaster, HighResolutionSurfaceDrawsBlocks) {
  upload(640, 0, 2, 1, {0x001F, 0x03E0});
  gr_set_scale(2);
  EXPECT_EQ(gr_scale(), 2);
  gp0({0xE1000000 | 10u | 2u << 7, 0x65808080, xy(100, 100), 0, xy(2, 1)});
  std::vector<uint32_t> img(4 * 2);
  ASSERT_EQ(gr_render_display_hires(img.data(), 4 * 4, 100, 100, 2, 1), 8);
  // At scale 2 each native pixel is a 2x2 block, so the two-pixel sprite becomes two red and two
  // green columns in both rows.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img[y * 4 + x], x < 2 ? 0xFFFF0000u : 0xFF00FF00u) << x << "," << y;
  // A whole-VRAM upload rebuilds the surface as an exact enlargement.
  std::vector<uint16_t> all(1024 * 512);
  // Scrambled values vary from pixel to pixel, so a shifted or misplaced block would show up
  // below.
  for (size_t i = 0; i < all.size(); ++i) all[i] = (uint16_t)(i * 2654435761u >> 17);
  gr_vram_transfer_in(0, 0, 1024, 512, all.data());
  std::vector<uint32_t> hi(2048 * 4), lo(1024 * 2);
  gr_render_display_hires(hi.data(), 2048 * 4, 0, 300, 1024, 2);
  gr_render_display(lo.data(), 1024 * 4, 0, 300, 1024, 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2048; ++x) ASSERT_EQ(hi[y * 2048 + x], lo[(y / 2) * 1024 + x / 2]);
  // Scales out of range are clamped: 0 and -3 give 1, and 9 gives 4.
  for (int s : {0, -3, 9}) {
    gr_set_scale(s);
    EXPECT_EQ(gr_scale(), s == 9 ? 4 : 1);
  }
  // The loop ends at scale 4, so native scale has to be restored here.
  gr_set_scale(1);
}

TEST_F(SwRaster, FlatRectangleRepeatCache) {
  uint64_t st[2];
  sw_flat_rect_repeat_stats(st);
  // The checks use differences from these starting counts, so draws made earlier in the process do
  // not matter.
  const uint64_t drawn0 = st[0], skipped0 = st[1];
  for (int i = 0; i < 3; ++i) gr_draw_flat_rect(0, 0, 64, 64, 0x1234);
  sw_flat_rect_repeat_stats(st);
  EXPECT_EQ(st[0] - drawn0, 2u);
  EXPECT_EQ(st[1] - skipped0, 1u) << "the third identical rectangle is skipped";
  // A CPU-to-VRAM word inside the area makes the next repeat draw again and restore the pixel.
  upload(5, 5, 2, 1, {0x7FFF, 0x7FFF});
  gr_draw_flat_rect(0, 0, 64, 64, 0x1234);
  EXPECT_EQ(vram_at(5, 5), 0x1234);
  // Any serial advance (here a fill) makes the next one draw as well.
  gr_fill_rect(512, 0, 16, 1, 0);
  sw_flat_rect_repeat_stats(st);
  // Read after the fill, so only the rectangle that follows can account for the increase.
  const uint64_t before = st[0];
  gr_draw_flat_rect(0, 0, 64, 64, 0x1234);
  sw_flat_rect_repeat_stats(st);
  EXPECT_EQ(st[0], before + 1);
}

TEST_F(SwRaster, OversizePrimitivesAreDropped) {
  gp0({0x20FFFFFF, xy(0, 0), xy(1023, 0), xy(0, 10)});
  EXPECT_EQ(vram_at(0, 0), 0x7FFF) << "x extent 1023 is drawn";
  gpu_test_reset();
  full_area();
  // Moving one vertex to -1 makes the x extent 1024, one more than the largest that is drawn.
  gp0({0x20FFFFFF, xy(-1, 0), xy(1023, 0), xy(0, 10)});
  gp0({0x20FFFFFF, xy(0, 0), xy(10, -512), xy(0, 10)});  // y extent 522
  gp0({0x40FFFFFF, xy(-1, 0), xy(1023, 0)});
  // Each of the three dropped primitives would touch row 0, so checking this row covers them all.
  for (int x = 0; x < 1024; ++x) ASSERT_EQ(vram_at(x, 0), 0) << x;
  gp0({0x40FFFFFF, xy(0, 0), xy(1023, 0)});
  EXPECT_EQ(vram_at(1023, 0), 0x7FFF);
}

TEST(GpuVramDirty, TrackingMarksRowsOfEveryWriter) {
  gpu_test_reset();
  // With tracking off, clearing has no visible effect: readers are still told that all 512 rows
  // changed.
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_any(), 1) << "off reports everything dirty";
  gpu_vram_dirty_set_tracking(1);
  // Switching tracking on starts with every row dirty, so a reader's first pass takes in the whole
  // of VRAM.
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  struct Row {
    const char* what;
    void (*op)();
    std::vector<int> rows;
  };
  // Rows wrap modulo 512: 700 becomes 188, and four rows from 510 include 0 and 1. The triangle
  // marks 30 and 31 but not 32, its undrawn bottom row, while the line includes both end points.
  const Row rows[] = {
      {"pixel at row 700", [] { gr_vram_write(3, 700, 1); }, {188}},
      {"wrapping rect", [] { gpu_vram_dirty_mark_rect(0, 510, 1, 4); }, {0, 1, 510, 511}},
      {"fill", [] { gr_fill_rect(0, 20, 16, 2, 5); }, {20, 21}},
      {"copy of width 0", [] { gr_copy_rect(0, 0, 0, 40, 0, 2); }, {40, 41}},
      {"triangle", [] { gp0({0x20FFFFFF, xy(0, 30), xy(8, 30), xy(0, 32)}); }, {30, 31}},
      {"word upload", [] { upload(0, 50, 1, 1, {7}); }, {50}},
      {"line", [] { gp0({0x40FFFFFF, xy(0, 60), xy(0, 61)}); }, {60, 61}},
  };
  for (const Row& r : rows) {
    // Cleared before full_area(), so the test also requires that setting the drawing state marks
    // no row.
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    full_area();
    r.op();
    std::vector<int> got;
    // Row i is bit i % 64 of word i / 64, so row 188 is bit 60 of word 2. Rows are collected in
    // ascending order, and the expected lists must be sorted the same way.
    for (int i = 0; i < 512; ++i)
      if (gpu_vram_dirty_mask()[i / 64] >> (i % 64) & 1) got.push_back(i);
    EXPECT_EQ(got, r.rows) << r.what;
  }
  // A range longer than VRAM covers every row, and each is still counted once.
  gpu_vram_dirty_mark_rows(3, 600);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_set_tracking(0);
}

TEST(GpuVramDirty, VerifySwitchIsReadOnce) {
  struct Row {
    const char* value;
    int want;
  };
  // Each value gets its own child process, since a setting read once would carry over to the next
  // row. The lambda's result comes back as the exit code.
  for (const Row r : {Row{"0", 0}, Row{"", 0}, Row{"1", 1}, Row{"yes", 1}}) {
    TvChildResult res = tv_run_in_child({{{"PSX_NET_VRAM_DIRTY_VERIFY", r.value}}, {}},
                                        [] { return gpu_vram_dirty_verify_enabled(); });
    EXPECT_EQ(res.exit_code, r.want) << r.value;
  }
}
