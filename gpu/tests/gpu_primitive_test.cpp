// Polygon, rectangle and line executors and the per-triangle preparation, as a recording back-end
// sees them.
#include <algorithm>
#include <vector>

#include "gpu/tests/gpu_test_support.h"

namespace {

uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

std::vector<int64_t> call(int i, int* slot) {
  GpuDrawRecord r{};
  if (!gpu_rec_get(i, &r)) return {};
  *slot = r.slot;
  return std::vector<int64_t>(r.args, r.args + r.argc);
}

class GpuPrimitives : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    gpu_use_recording_backend();
    gp0({0xE4000000 | 511u << 10 | 1023u});
  }
  void TearDown() override { gpu_texture_correction_set(0); }
};

}  // namespace

TEST_F(GpuPrimitives, QuadShapesPickTheirPaths) {
  struct Row {
    const char* what;
    std::vector<uint32_t> words;
    std::vector<int> slots;  // oldest first
    std::vector<int64_t> last;
  };
  const uint32_t page = 0x0009u << 16;
  const Row rows[] = {
      {"semi flat quad as corners in any order", {0x2A0000F8, xy(64, 0), xy(0, 0), xy(64, 32), xy(0, 32)}, {20},
       {0, 0, 64, 32, 0x1F}},
      {"opaque flat quad", {0x280000F8, xy(64, 0), xy(0, 0), xy(64, 32), xy(0, 32)}, {16, 16}, {}},
      {"exact textured quad", {0x2C808080, xy(0, 0), 0, xy(64, 0), page | 64, xy(0, 32), 32 << 8, xy(64, 32),
                               32 << 8 | 64},
       {21}, {0, 0, 64, 32, 0, 0, 0, 0, 9}},
      {"textured quad with a short texel span", {0x2C808080, xy(0, 0), 0, xy(64, 0), page | 63, xy(0, 32), 32 << 8,
                                                 xy(64, 32), 32 << 8 | 63},
       {22}, {0, 0, 64, 32, 0, 0, 63, 32, 0, 0, 9}},
      {"mirrored textured quad", {0x2C808080, xy(64, 0), 0, xy(0, 0), page | 64, xy(64, 32), 32 << 8, xy(0, 32),
                                  32 << 8 | 64},
       {22}, {0, 0, 64, 32, 64, 0, 0, 32, 0, 0, 9}},
  };
  for (const Row& r : rows) {
    gpu_rec_clear();
    for (uint32_t w : r.words) gpu_write_gp0(w);
    ASSERT_EQ(gpu_rec_count(), r.slots.size()) << r.what;
    for (size_t i = 0; i < r.slots.size(); ++i) {
      int slot = -1;
      const std::vector<int64_t> args = call((int)(r.slots.size() - 1 - i), &slot);
      EXPECT_EQ(slot, r.slots[i]) << r.what;
      if (i + 1 == r.slots.size() && !r.last.empty()) {
        EXPECT_EQ(args, r.last) << r.what;
      }
    }
  }
}

TEST_F(GpuPrimitives, TexturedPolygonTakesItsPageEvenWhenDropped) {
  gp0({0x24808080, xy(-600, 0), 0, xy(600, 0), (0x1A5u) << 16, xy(0, 10), 0});  // x extent 1200
  EXPECT_EQ(gpu_rec_count(), 0u);
  EXPECT_EQ(g_gpu.texpage_x, 5);
  EXPECT_EQ(g_gpu.texpage_y, 0);
  EXPECT_EQ(g_gpu.semi_transparency, 1);
  EXPECT_EQ(g_gpu.texpage_colors, 3);
  gp0({0x64808080, xy(0, 0), 0, xy(8, 8)});
  int slot;
  EXPECT_EQ(call(0, &slot).back(), 0x1A5) << "the rectangle uses the page the polygon left";
}

// GP0(E1h) bits 12-13 flip textured rectangles: a flipped axis counts its texels down (x from U OR
// 1), so the rectangle arrives as a mirrored span of the scaled form. Polygons neither use nor
// change the flips; GP1(00h) clears them.
TEST_F(GpuPrimitives, FlippedRectanglesArriveAsMirroredSpans) {
  struct Row {
    const char* what;
    std::vector<uint32_t> words;
    int slot;
    std::vector<int64_t> args;
  };
  const Row rows[] = {
      {"no flip", {0xE100010A, 0x65808080, xy(4, 6), 20u << 8 | 10, 4u << 16 | 8}, 21, {4, 6, 8, 4, 10, 20, 0, 0, 0x10A}},
      {"x", {0xE100110A, 0x65808080, xy(4, 6), 20u << 8 | 10, 4u << 16 | 8}, 22,
       {4, 6, 8, 4, 11, 20, 3, 24, 0, 0, 0x10A}},
      {"y", {0xE100210A, 0x7D808080, xy(4, 6), 20u << 8 | 10}, 22, {4, 6, 16, 16, 10, 20, 26, 4, 0, 0, 0x10A}},
      {"x and y, odd U", {0xE100310A, 0x75808080, xy(4, 6), 20u << 8 | 13}, 22, {4, 6, 8, 8, 13, 20, 5, 12, 0, 0, 0x10A}},
      {"a polygon's page keeps the flips",
       {0xE100310A, 0x24808080, xy(0, 0), 0, xy(4, 0), 0x0009u << 16, xy(0, 4), 0, 0x6D808080, xy(4, 6), 20u << 8 | 10},
       22, {4, 6, 1, 1, 11, 20, 10, 19, 0, 0, 9}},
      {"GP1(00h) clears them", {0xE100310A}, -1, {}},
  };
  for (const Row& r : rows) {
    gpu_rec_clear();
    for (uint32_t w : r.words) gpu_write_gp0(w);
    if (r.slot < 0) {
      gpu_write_gp1(0);
      gp0({0xE4000000 | 511u << 10 | 1023u, 0x65808080, xy(4, 6), 20u << 8 | 10, 4u << 16 | 8});
    }
    int slot = -1;
    const std::vector<int64_t> args = call(0, &slot);
    EXPECT_EQ(slot, r.slot < 0 ? 21 : r.slot) << r.what;
    if (r.slot >= 0) {
      EXPECT_EQ(args, r.args) << r.what;
    }
  }
}

// A textured polygon's page word sets GPUSTAT bit 15 as GP0(E1h) bit 11 does, while GP1(09h) allows.
TEST_F(GpuPrimitives, TexturedPolygonPageReachesTextureDisable) {
  const std::vector<uint32_t> triangle = {0x24808080, xy(0, 0), 0, xy(4, 0), 0x080Au << 16, xy(0, 4), 0};
  for (uint32_t allowed : {1u, 0u}) {
    gpu_write_gp1(0x09000000 | allowed);
    gp0({0xE1000000});
    for (uint32_t w : triangle) gpu_write_gp0(w);
    EXPECT_EQ((gpu_read_gpustat() >> 15) & 1, allowed);
    gp0({0xE1000000});
    EXPECT_EQ((gpu_read_gpustat() >> 15) & 1, 0u);
  }
}

TEST_F(GpuPrimitives, RectangleSizesAndCulls) {
  gp0({0xE3000000 | 10u << 10 | 10u, 0xE4000000 | 100u << 10 | 100u});
  struct Row {
    std::vector<uint32_t> words;
    int slot;  // -1 dropped
    std::vector<int64_t> args;
  };
  const Row rows[] = {
      {{0x60000000, xy(10, 10), 0x01FF0400}, 20, {10, 10, 1023, 511, 0}},
      {{0x60000000, xy(10, 10), 0x02000010}, 20, {10, 10, 16, 511, 0}},
      {{0x64808080, xy(10, 10), 0, 0x02000400}, -1, {}},  // masked to 0 x 0
      {{0x68000000, xy(100, 10)}, 20, {100, 10, 1, 1, 0}},
      {{0x68000000, xy(101, 10)}, -1, {}},
      {{0x78000000, xy(500, 500)}, 20, {500, 500, 16, 16, 0}},          // never culled
      {{0x6C808080, xy(500, 500), 0}, 21, {500, 500, 1, 1, 0, 0, 0, 0, 0}},  // never culled
      {{0x7C808080, xy(500, 500), 0}, -1, {}},
  };
  for (const Row& r : rows) {
    gpu_rec_clear();
    for (uint32_t w : r.words) gpu_write_gp0(w);
    int slot = -1;
    const std::vector<int64_t> args = call(0, &slot);
    EXPECT_EQ(slot, r.slot) << std::hex << r.words[0] << " " << r.words[1];
    if (r.slot >= 0) {
      EXPECT_EQ(args, r.args) << std::hex << r.words[0];
    }
  }
}

// On a table other than the software one the shaded textured triangle's own form hands it back to
// the general form: it is drawn once, with the drawing offset, and counted once.
TEST_F(GpuPrimitives, ShadedTexturedTriangleOnAnotherTableIsDrawnOnce) {
  uint64_t before[2], after[2];
  gpu_texture_correction_stats(&before[0], nullptr, &before[1], nullptr, nullptr);
  gp0({0xE5000000 | 20u << 11 | 10u});
  gpu_rec_clear();
  gp0({0x37FF8040, xy(0, 0), 300u << 22 | 3u << 16 | 5 << 8 | 7, 0x0040FF80, xy(30, 2), 0x0189u << 16 | 40,
       0x00802010, xy(4, 30), 36 << 8 | 9});
  ASSERT_EQ(gpu_rec_count(), 1u);
  int slot = -1;
  const std::vector<int64_t> expected = {10, 20, 7,  5, 0xFF8040, 40, 22, 40, 0, 0x40FF80,
                                         14, 50, 9, 36, 0x802010, 48, 300, 0x189, 1};
  EXPECT_EQ(call(0, &slot), expected);
  EXPECT_EQ(slot, 19);
  gpu_texture_correction_stats(&after[0], nullptr, &after[1], nullptr, nullptr);
  EXPECT_EQ(after[0] - before[0], 1u);  // attempts
  EXPECT_EQ(after[1] - before[1], 1u);  // drawn without correction
}

TEST_F(GpuPrimitives, TrianglesClearExtrasWithoutCorrection) {
  gp0({0x2C808080, xy(0, 0), 0, xy(30, 0), 0, xy(0, 30), 0, xy(40, 50), 0});
  EXPECT_EQ(gpu_rec_count(), 2u);
  EXPECT_EQ(g_rec_extras.precise_calls, 2u);
  EXPECT_EQ(g_rec_extras.precise_valid, 0);
  EXPECT_GE(g_rec_extras.perspective_calls, 2u);
  EXPECT_EQ(g_rec_extras.perspective_valid, 0);
}

TEST_F(GpuPrimitives, PreciseVerticesCarryTheOffset) {
  g_gpu_stub.geometry_correction = 1;
  gp0({0xE5000000 | 20u << 11 | 10u});
  // Vertex words at 0x1004, 0x1008, 0x100C; the second has a precise position (5.5, 7.25).
  g_gpu_stub.precise[0] = {0x1008, (int32_t)(5.5 * 65536), (int32_t)(7.25 * 65536), 0x100};
  g_gpu_stub.precise_count = 1;
  gpu_set_gp0_source(0x1000);
  gp0({0x20FFFFFF, xy(0, 0), xy(5, 7), xy(0, 9)});
  ASSERT_EQ(gpu_rec_count(), 1u);
  EXPECT_EQ(g_rec_extras.precise_valid, 1);
  const int32_t want[6] = {10 << 16, 20 << 16, (int32_t)(15.5 * 65536), (int32_t)(27.25 * 65536), 10 << 16, 29 << 16};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_rec_extras.precise[i], want[i]) << i;
  EXPECT_EQ(g_gpu_stub.pgxp_triangles[1], 1);
  // The diagnostic record keeps the command and each vertex's decoded and precise positions.
  ASSERT_EQ(g_gpu_stub.triangle_details, 1);
  const PgxpTriangleRecord& t = g_gpu_stub.last_triangle;
  EXPECT_EQ(t.packet, 0x1000u);
  EXPECT_EQ(t.opcode, 0x20);
  const uint8_t source[3] = {0, 2, 0}, index[3] = {1, 2, 3};
  const int16_t dx[3] = {0, 5, 0}, dy[3] = {0, 7, 9};
  const int32_t px[3] = {0, (int32_t)(5.5 * 65536), 0}, py[3] = {0, (int32_t)(7.25 * 65536), 9 << 16};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t.source[k], source[k]) << k;
    EXPECT_EQ(t.word_index[k], index[k]) << k;
    EXPECT_EQ(t.x[k], dx[k]) << k;
    EXPECT_EQ(t.y[k], dy[k]) << k;
    EXPECT_EQ(t.word[k], uint32_t(dy[k]) << 16 | uint32_t(dx[k])) << k;
    EXPECT_EQ(t.x16[k], px[k]) << k;
    EXPECT_EQ(t.y16[k], py[k]) << k;
  }
  EXPECT_EQ(t.z[1], 0x100);
}

TEST_F(GpuPrimitives, PerspectiveWeightsFromDepths) {
  gpu_texture_correction_set(1);
  gpu_set_gp0_source(0x2000);
  // Textured triangle: vertex words at indices 1, 3, 5.
  g_gpu_stub.precise[0] = {0x2004, 0, 0, 100};
  g_gpu_stub.precise[1] = {0x200C, 0, 0, 200};
  g_gpu_stub.precise[2] = {0x2014, 0, 0, 400};
  g_gpu_stub.precise_count = 3;
  gp0({0x24808080, xy(0, 0), 0, xy(30, 0), 0, xy(0, 30), 0});
  ASSERT_EQ(gpu_rec_count(), 1u);
  EXPECT_EQ(g_rec_extras.perspective_valid, 1);
  EXPECT_FLOAT_EQ(g_rec_extras.q[0], 1.0f);
  EXPECT_FLOAT_EQ(g_rec_extras.q[1], 0.5f);
  EXPECT_FLOAT_EQ(g_rec_extras.q[2], 0.25f);
  uint64_t st[5];
  gpu_texture_correction_stats(&st[0], &st[1], &st[2], &st[3], &st[4]);
  EXPECT_EQ(st[1], 1u);
  // One vertex without a record: no weights.
  g_gpu_stub.precise_count = 2;
  gpu_set_gp0_source(0x2000);
  gp0({0x24808080, xy(0, 0), 0, xy(30, 0), 0, xy(0, 30), 0});
  EXPECT_EQ(g_rec_extras.perspective_valid, 0);
}

namespace {

// The software table clears a triangle's extras and takes its record directly; the other tables get
// them through the forwarders. Either way a triangle draws as if nothing had been set before it.
class GpuSoftwarePrimitives : public GpuTest {
 protected:
  void TearDown() override { gr_set_scale(1); }

  // The triangle's pixels at the given scale, optionally after a stale set-up of both extras, with
  // the texture tracker listening or not.
  std::vector<uint32_t> draw(const std::vector<uint32_t>& words, int scale, bool stale_extras, int listening = 0) {
    gpu_test_reset();
    gpu_stub_set_hd(listening, 0);
    gr_set_scale(scale);
    uint16_t* vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)(i * 2654435761u >> 16);
    gp0({0xE3000000, 0xE4000000 | 127u << 10 | 127u, 0xE5000000});
    if (stale_extras) {
      gr_set_precise_triangle(1, 90 << 16, 5 << 16, 120 << 16, 100 << 16, 3 << 16, 110 << 16);
      gr_set_perspective_triangle(1, 0.125f, 1.0f, 0.5f);
    }
    for (uint32_t w : words) gpu_write_gp0(w);
    std::vector<uint32_t> out((size_t)128 * scale * 128 * scale);
    gr_render_display_hires(out.data(), 128 * scale * 4, 0, 0, 128, 128);
    return out;
  }
};

}  // namespace

// A shaded textured triangle takes one hand-off to the software table only while nothing listens;
// otherwise it goes through the forwarders, which must set its semi-transparency all the same.
TEST_F(GpuSoftwarePrimitives, ShadedTexturedTrianglesBlendAlikeWhileTheTrackerListens) {
  for (uint32_t mode = 0; mode < 4; ++mode) {
    const uint32_t page = (0x0009u | mode << 5 | 2u << 7) << 16;
    const std::vector<uint32_t> words = {0x36FF8040, xy(10, 10), 0, 0x0040FF80, xy(60, 14), page | 50,
                                         0x00802010, xy(20, 70), 60 << 8 | 10};
    EXPECT_EQ(draw(words, 1, false, 1), draw(words, 1, false, 0)) << "mode " << mode;
  }
}

// A textured rectangle goes to the software table as its command's words while nothing listens,
// its colour modulation and semi-transparency set there; otherwise through the forwarders. Both
// must draw the same pixels for every size, depth, CLUT, blend mode and the raw and blend bits.
TEST_F(GpuSoftwarePrimitives, TexturedRectanglesDrawAlikeWhileTheTrackerListens) {
  const uint32_t clut = 300u << 22 | 3u << 16;
  struct Row {
    const char* what;
    uint32_t page;  // GP0(E1h) bits
    std::vector<uint32_t> words;
  };
  const Row rows[] = {
      {"16x16, 15-bit, modulated", 9u | 2u << 7, {0x7CFF8040, xy(10, 10), 5 << 8 | 7}},
      {"16x16, 15-bit, past u 255", 9u | 2u << 7, {0x7C4080FF, xy(30, 12), 40 << 8 | 250}},
      {"8x8, 4-bit, blended, raw", 9u | 1u << 5, {0x77FF2040, xy(50, 20), clut | 60 << 8 | 3}},
      {"1x1, 8-bit, blended", 9u | 3u << 5 | 1u << 7, {0x6E20A0F0, xy(70, 30), clut | 9}},
      {"40x20, 15-bit, blended, modulated", 9u | 2u << 5 | 2u << 7,
       {0x66F02080, xy(5, 60), 200 << 8 | 100, 20u << 16 | 40}},
      {"16x16, clipped at the area's corner", 9u | 2u << 7, {0x7D808080, xy(120, 120), 0}},
  };
  for (const Row& r : rows)
    for (int scale : {1, 2}) {
      std::vector<uint32_t> words = {0xE1000000 | r.page};
      words.insert(words.end(), r.words.begin(), r.words.end());
      EXPECT_EQ(draw(words, scale, false, 1), draw(words, scale, false, 0)) << r.what << " at " << scale << "x";
    }
}

TEST_F(GpuSoftwarePrimitives, TrianglesNeverInheritEarlierExtras) {
  const uint32_t page15 = (0x0009u | 2u << 7) << 16, page4 = 0x0009u << 16, clut = 300u << 22;
  struct Row {
    const char* what;
    std::vector<uint32_t> words;
  };
  const Row rows[] = {
      {"flat", {0x20408020, xy(10, 10), xy(60, 14), xy(20, 70)}},
      {"gouraud", {0x30FF0000, xy(10, 10), 0x0000FF00, xy(60, 14), 0x000000FF, xy(20, 70)}},
      {"textured, 15-bit", {0x24808080, xy(10, 10), 0, xy(60, 14), page15 | 50, xy(20, 70), 60 << 8 | 10}},
      {"shaded textured, 4-bit",
       {0x34FF8040, xy(10, 10), clut, 0x0040FF80, xy(60, 14), page4 | 50, 0x00802010, xy(20, 70), 60 << 8 | 10}},
      {"shaded textured quad, raw", {0x3D808080, xy(10, 10), clut, 0x00808080, xy(60, 14), page15 | 50, 0x00808080,
                                     xy(20, 70), 60 << 8 | 10, 0x00808080, xy(70, 80), 70 << 8 | 60}},
  };
  for (int scale : {1, 2})
    for (const Row& r : rows)
      EXPECT_EQ(draw(r.words, scale, true), draw(r.words, scale, false)) << r.what << " at " << scale << "x";
}

// The shaded textured triangle has a form of its own while no switch asks more of it; texture
// correction on, with no known source, sends it through the general form, which must draw the same
// pixels and leave the same texture page, whether the triangle is drawn, culled or too large.
TEST_F(GpuSoftwarePrimitives, ShadedTexturedTrianglesDrawAsTheGeneralFormDraws) {
  const uint32_t page15 = (0x0009u | 2u << 7) << 16, page4 = (0x0009u | 1u << 5) << 16, clut = 300u << 22 | 3u << 16;
  const uint32_t offset = 0xE5000000 | (uint32_t)(-3 & 0x7FF) << 11 | 5u;
  struct Row {
    const char* what;
    bool drawn;
    std::vector<uint32_t> words;
  };
  const Row rows[] = {
      {"plain", true,
       {0x34FF8040, xy(10, 10), 0, 0x0040FF80, xy(60, 14), page15 | 50, 0x00802010, xy(20, 70), 60 << 8 | 10}},
      {"offset, bits above the coordinates and colours", true,
       {offset, 0x34FF8040, xy(2048 + 10, -2048 + 10), 0, 0xFF40FF80, xy(60, 14), page15 | 50, 0xAA802010,
        xy(-4, 70), 60 << 8 | 10}},
      {"semi-transparent, raw, 4-bit", true,
       {0x37808080, xy(10, 10), clut | 5 << 8 | 7, 0x00FF8040, xy(60, 14), page4 | 50, 0x00802010, xy(20, 70),
        60 << 8 | 10}},
      {"too wide", false,
       {0x34808080, xy(-600, 10), 0, 0x00808080, xy(500, 14), page4 | 50, 0x00808080, xy(20, 70), 0}},
      {"outside the area", false,
       {0x34808080, xy(200, 10), 0, 0x00808080, xy(260, 14), page4 | 50, 0x00808080, xy(220, 70), 0}},
  };
  const std::vector<uint32_t> blank = draw({}, 1, false);
  for (const Row& r : rows) {
    std::vector<uint32_t> pixels[2];
    int32_t texpage[2][4];
    for (int general : {0, 1}) {
      gpu_texture_correction_set(general);
      pixels[general] = draw(r.words, 1, false);
      gpu_texture_correction_set(0);
      const GpuCore& s = g_gpu;
      const int32_t state[4] = {s.texpage_x, s.texpage_y, s.semi_transparency, s.texpage_colors};
      std::copy(state, state + 4, texpage[general]);
    }
    EXPECT_EQ(pixels[0], pixels[1]) << r.what;
    EXPECT_EQ(pixels[0] != blank, r.drawn) << r.what;
    EXPECT_TRUE(std::equal(texpage[0], texpage[0] + 4, texpage[1])) << r.what;
    EXPECT_NE(texpage[0][0], 0) << r.what;  // the page was taken
  }
}

// With geometry correction on, the triangle's own form hands it to the general form, which looks up
// its precise vertices (and notes the triangle); off, nothing is looked up.
TEST_F(GpuSoftwarePrimitives, ShadedTexturedTriangleFollowsTheGeometrySwitch) {
  const std::vector<uint32_t> words = {0x34808080, xy(0, 0), 0, 0x00808080, xy(30, 0), 0x0009u << 16 | 30,
                                       0x00808080, xy(0, 30), 30 << 8};
  for (int on : {1, 0}) {
    gpu_test_reset();
    g_gpu_stub.geometry_correction = on;
    gp0({0xE4000000 | 511u << 10 | 1023u});
    for (uint32_t w : words) gpu_write_gp0(w);
    const int* noted = g_gpu_stub.pgxp_triangles;
    EXPECT_EQ(noted[0] + noted[1] + noted[2] + noted[3], on) << "geometry correction " << on;
  }
}

TEST_F(GpuSoftwarePrimitives, TexturedDrawsReachTheTextureTrackerOnlyWhileItListens) {
  const uint32_t page = 0x0009u << 16;
  struct Row {
    const char* what;
    std::vector<uint32_t> words;
  };
  const Row rows[] = {
      {"textured triangle", {0x24808080, xy(0, 0), 0, xy(30, 0), page | 30, xy(0, 30), 30 << 8}},
      {"shaded textured triangle",
       {0x34808080, xy(0, 0), 0, 0x00808080, xy(30, 0), page | 30, 0x00808080, xy(0, 30), 30 << 8}},
      {"16x16 sprite", {0x7C808080, xy(4, 4), 0}},
  };
  for (const Row& r : rows)
    for (int listening : {0, 1}) {
      gpu_test_reset();
      gp0({0xE4000000 | 511u << 10 | 1023u});
      gpu_stub_set_hd(listening, 0);
      for (uint32_t w : r.words) gpu_write_gp0(w);
      EXPECT_EQ(g_gpu_stub.hd_invalidates, (uint64_t)listening) << r.what;
    }
}
