// The Vulkan back-end on one lavapipe device with the validation layer on: batching, the upload
// queue, read-back, texel rules, the pipeline cache and frame records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/vk/tests/vk_test_support.h"
#include "render/vk/vk_renderer.h"
#include "render/vk/vk_test_hooks.h"

namespace {

// Drives the back-end with small draws and uploads through the fixture's vk_, then judges it by
// pixels read with at() and by how far the perf counters have moved. Counters and pipelines can
// carry over from earlier work, so the cases take a baseline first and compare against it. Reading
// a pixel after drawing is itself an action: it makes the back-end bring its drawing back to the
// CPU copy, which raises the sync counter. Cases that change the mask bits, blend mode or texture
// window put them back, so that later draws are not affected.
PerfFrameRecord perf() {
  PerfFrameRecord r;
  vk_test_perf_current(&r);
  return r;
}

// The hook fills in four ints per waiting rectangle and returns the number of rectangles, so the
// buffer has room for 64 of them and is then cut to what was written. Entries are inclusive
// corners: x1, y1, x2, y2.
std::vector<int> queue() {
  std::vector<int> q(64 * 4);
  q.resize((size_t)vk_test_upload_queue(q.data()) * 4);
  return q;
}

using VkBatches = VkTest;

TEST_F(VkBatches, DrawAreaFlushesOnlyWhenItChanges) {
  vk_.draw_flat_rect(10, 10, 4, 4, 0x001F);
  const uint32_t geo = perf().geo;
  // Expecting no flush here relies on the area in force already being the whole 1024 x 512 VRAM.
  vk_.set_draw_area(0, 0, 1023, 511);
  EXPECT_EQ(perf().geo, geo) << "an unchanged area";
  vk_.set_draw_area(0, 0, 1000, 511);
  EXPECT_EQ(perf().geo, geo + 1) << "a new right edge";
  EXPECT_EQ(at(11, 11), 0x001F);
}

// Each rectangle covers its own pixel and has a colour from 1 to 31, never 0, so a lost one can be
// told from black.
TEST_F(VkBatches, FullGeometryArenaWaitsAndKeepsEveryPrimitive) {
  const uint32_t sync = perf().sync;
  // 10,923 rectangles of six vertices: the 65,537th vertex needs the arena's start again.
  for (int i = 0; i < 10923; ++i) vk_.draw_flat_rect(i % 1024, i / 1024, 1, 1, (uint16_t)(1 + i % 31));
  // Going back to the arena's start has to wait for the GPU, which shows as a sync before any
  // pixel is read.
  EXPECT_GT(perf().sync, sync);
  EXPECT_EQ(at(0, 0), 1);
  // The last rectangle, i = 10922, lands at x 682, y 10 with colour 11, and it is the one drawn
  // after the arena started again.
  EXPECT_EQ(at(10922 % 1024, 10922 / 1024), 1 + 10922 % 31);
}

TEST_F(VkBatches, SemiTransparentTexturedRectangleIsTwoBatches) {
  // Bit 15 is set in every texel, so each takes part in blending. A texture may also hold texels
  // without the bit, hence one opaque and one blended batch.
  std::vector<uint16_t> tex(16 * 16, 0x801F);
  vk_.vram_transfer_in(0, 0, 16, 16, tex.data());
  const uint32_t tex_flushes = perf().tex;
  vk_.set_semi_transparency(1, 1);
  vk_.draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, 0x0100);  // 15-bit page 0
  vk_.set_semi_transparency(0, 0);
  vk_.draw_flat_rect(0, 200, 1, 1, 1);  // flushes the last textured batch
  EXPECT_EQ(perf().tex, tex_flushes + 2);
}

// The sprites are drawn at y 300, below the 256 rows of pages 0 and 5, so drawing them does not
// make either page dirty again.
TEST_F(VkBatches, PackOncePerDirtyTexturePage) {
  vk_.draw_flat_rect(0, 0, 32, 32, 0x7FFF);  // drawn where page 0 is read
  const uint32_t packs = perf().pack;
  vk_.draw_textured_rect(300, 300, 8, 8, 0, 0, 0, 0, 0x0100);
  EXPECT_EQ(perf().pack, packs + 1) << "page 0 holds GPU drawing";
  vk_.draw_textured_rect(310, 300, 8, 8, 0, 0, 0, 0, 0x0100);
  EXPECT_EQ(perf().pack, packs + 1) << "nothing new was drawn there";
  vk_.draw_textured_rect(320, 300, 8, 8, 0, 0, 0, 0, 0x0105);
  EXPECT_EQ(perf().pack, packs + 1) << "page 5 was never drawn to";
  // Texel 0x7FFF came from the rectangle the GPU drew, so the pack did carry the drawing into the
  // texture data.
  EXPECT_EQ(at(301, 301), 0x7FFF);
}

using VkTransfers = VkTest;

TEST_F(VkTransfers, QueueMergesAndWraps) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> writes;  // x, y, w, h
    std::vector<int> queued;               // x1, y1, x2, y2 per entry
  };
  // Queued corners are inclusive: 8 columns from x 10 end at 17. A 64-wide write at x 1000 has 24
  // columns up to 1023 and its other 40 at 0 to 39, so it takes two entries.
  const Case cases[] = {
      {"adjacent rows of the same columns merge", {{10, 10, 8, 1}, {10, 11, 8, 1}}, {10, 10, 17, 11}},
      {"a blank row between keeps two", {{10, 10, 8, 1}, {10, 12, 8, 1}}, {10, 10, 17, 10, 10, 12, 17, 12}},
      {"a contained rectangle adds nothing", {{0, 0, 32, 32}, {4, 4, 4, 4}}, {0, 0, 31, 31}},
      {"64 x 64 at x 1000 wraps to x 0", {{1000, 0, 64, 64}}, {1000, 0, 1023, 63, 0, 0, 39, 63}},
  };
  for (const Case& c : cases) {
    vk_.draw_flat_rect(1000, 500, 1, 1, 1);  // a primitive pushes the queue first
    for (const auto& w : c.writes) {
      std::vector<uint16_t> px((size_t)w[2] * w[3], 0x1234);
      vk_.vram_transfer_in(w[0], w[1], w[2], w[3], px.data());
    }
    EXPECT_EQ(queue(), c.queued) << c.what;
  }
}

TEST_F(VkTransfers, SixtyFifthRectangleFlushesTheQueue) {
  // Steps of three columns leave gaps between the single pixels, so none merge and the queue fills
  // to its 64 entries.
  for (int i = 0; i < 64; ++i) vk_.vram_write(i * 3, 7, 0x7C00);
  EXPECT_EQ(queue().size(), 64u * 4);
  const uint32_t uploads = perf().upload;
  vk_.vram_write(500, 100, 0x03E0);
  // The full queue goes out as one upload, and the rectangle that did not fit becomes the first
  // entry of the emptied queue.
  EXPECT_EQ(queue(), (std::vector<int>{500, 100, 500, 100}));
  EXPECT_EQ(perf().upload, uploads + 1);
}

TEST_F(VkTransfers, OneReadBackAfterDrawing) {
  // With the first flag on, drawing sets bit 15 of what it writes: 0x401F is stored as 0xC01F.
  vk_.set_mask_bits(1, 0);
  vk_.draw_flat_rect(40, 40, 2, 2, 0x401F);
  vk_.set_mask_bits(0, 0);
  const uint32_t syncs = perf().sync;
  EXPECT_EQ(at(40, 40), 0xC01F) << "drawn colour with the mask bit";
  const uint32_t after = perf().sync;
  EXPECT_GT(after, syncs);
  EXPECT_EQ(at(41, 41), 0xC01F);
  EXPECT_EQ(perf().sync, after) << "nothing drawn since: no second read-back";
}

using VkShaders = VkTest;

TEST_F(VkShaders, TexelRules) {
  struct Case {
    const char* what;
    uint16_t clut0;     // CLUT entry 0 (4-bit texels all index 0)
    int semi;           // -1 opaque, else the blend mode
    uint32_t window;    // E2h word
    int u;              // texel column of a 1x1 sprite
    uint16_t dest;      // destination before
    uint16_t expected;  // destination after
  };
  // In the additive row 0x0421 plus black stays 0x0421 and gains the texel's bit 15, giving
  // 0x8421. In the subtractive row each channel is 2 - 31, clamped to 0, which leaves just the
  // bit: 0x8000.
  const Case cases[] = {
      {"CLUT entry 0x0000 is transparent", 0x0000, -1, 0, 0, 0x1234, 0x1234},
      {"CLUT entry 0x8000 is black with the bit", 0x8000, -1, 0, 0, 0x1234, 0x8000},
      {"0x8000 is left out of the opaque pass and adds nothing", 0x8000, 1, 0, 0, 0x0421, 0x8421},
      {"white stays white at modulation 128", 0x7FFF, -1, 0, 0, 0, 0x7FFF},
      {"subtracting a brighter source clamps to black", 0xFFFF, 2, 0, 0, 0x0842, 0x8000},
  };
  for (const Case& c : cases) {
    // One VRAM halfword holds four 4-bit texels, so this covers 256 x 4 texels. All of them take
    // their colour from CLUT entry 0, uploaded to (0, 500).
    std::vector<uint16_t> page(64 * 4, 0);  // 4-bit texels, all index 0
    vk_.vram_transfer_in(0, 0, 64, 4, page.data());
    vk_.vram_transfer_in(0, 500, 1, 1, &c.clut0);
    vk_.vram_transfer_in(600, 300, 1, 1, &c.dest);
    vk_.set_texture_window(c.window);
    vk_.set_semi_transparency(c.semi >= 0, c.semi < 0 ? 0 : c.semi);
    vk_.draw_textured_rect(600, 300, 1, 1, c.u, 0, 0, 500, 0x0000);
    vk_.set_semi_transparency(0, 0);
    vk_.set_texture_window(0);
    EXPECT_EQ(at(600, 300), c.expected) << c.what;
  }
}

TEST_F(VkShaders, TextureWindowForcesBitThree) {
  std::vector<uint16_t> row(32);
  for (int u = 0; u < 32; ++u) row[u] = (uint16_t)(0x8000 | u);  // 15-bit texels naming their u
  vk_.vram_transfer_in(0, 0, 32, 1, row.data());
  vk_.set_texture_window(1 | (1 << 10));  // mask x 1, offset x 1: bit 3 of u on
  const int us[] = {3, 11, 16};
  // The window works in steps of 8 texels: u becomes (u with bit 3 cleared) | 8, so 3 gives 11, 11
  // stays 11 and 16 gives 24.
  const uint16_t read[] = {0x8000 | 11, 0x8000 | 11, 0x8000 | 24};
  for (int i = 0; i < 3; ++i) vk_.draw_textured_rect(700 + i, 310, 1, 1, us[i], 0, 0, 0, 0x0100);
  // The window is reset before any pixel is read, so the values below also show that sprites
  // already submitted keep the window they were drawn with.
  vk_.set_texture_window(0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(at(700 + i, 310), read[i]) << "u " << us[i];
}

TEST_F(VkShaders, OnePipelinePerKey) {
  vk_.draw_flat_rect(0, 0, 1, 1, 1);
  // Syncing after the draw ends its batch, so a pipeline it needs has been made before the count
  // is taken.
  vk_renderer_sync_cpu();
  const int made = vk_test_pipeline_count();
  vk_.draw_flat_rect(2, 0, 1, 1, 2);
  vk_renderer_sync_cpu();
  EXPECT_EQ(vk_test_pipeline_count(), made);
  vk_.set_semi_transparency(1, 3);
  vk_.draw_flat_rect(4, 0, 1, 1, 3);
  vk_renderer_sync_cpu();
  vk_.set_semi_transparency(0, 0);
  // The extra one needs blend mode 3 to be new for flat drawing on this device. A case run earlier
  // on the same device that drew with it would break this count.
  EXPECT_EQ(vk_test_pipeline_count(), made + 1);
}

using VkFrames = VkTest;

TEST_F(VkFrames, RecordsKeepTheNewest256) {
  char buf[64 * 1024];
  for (int i = 0; i < 300; ++i) vk_renderer_present_blank();
  // Asking for 500 records shows that the limit of 256 comes from what is kept, not from the
  // request.
  const std::string all(buf, (size_t)vk_perf_json(buf, sizeof buf, 500));
  size_t records = 0;
  for (size_t at = 0; (at = all.find("{\"f\":", at)) != std::string::npos; ++at) ++records;
  EXPECT_EQ(records, 256u);
  // The frame numbers run on from earlier cases' frames: the oldest kept is 255 before the newest.
  const size_t last = all.rfind("{\"f\":");
  ASSERT_NE(last, std::string::npos);
  const long newest = std::strtol(all.c_str() + last + 5, nullptr, 10);
  EXPECT_GE(newest, 299);
  // rfind with position 0 tests for a prefix, so the array must open with the oldest kept record.
  EXPECT_EQ(all.rfind("[{\"f\":" + std::to_string(newest - 255) + ",", 0), 0u) << all.substr(0, 40);
  EXPECT_EQ(all.back(), ']');
  // A buffer too small for one record still closes the array.
  char small[200];
  const int n = vk_perf_json(small, sizeof small, 60);
  EXPECT_STREQ(small, "[]");
  EXPECT_EQ(n, 2);
}

}  // namespace
