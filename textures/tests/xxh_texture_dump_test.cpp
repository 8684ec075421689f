// Dump authoring end to end: draws over tracked uploads or texture pages become named PNG files in
// the pack's "dumps" folder, written by the real worker.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "textures/texture_image.h"
#include "textures/tests/texture_fixtures.h"
#include "textures/xxh_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// VRAM is 1024 halfwords wide and 512 rows high; halfword (x, y) is at y * 1024 + x.
constexpr size_t kVramWords = 1024 * 512;

// Scales 0..31 to 0..255 with rounding to nearest: 16 gives (4080 + 15) / 31 = 132, and 31 gives
// 255.
uint8_t expand5(uint32_t c) { return uint8_t((c * 255 + 15) / 31); }

// Runs a real pack over a scratch folder. Tests write into vram, track it, draw from it and flush,
// then read the files back. draw() and flush() leave the pack's message in last_text for the
// assertions.
struct DumpTest : ::testing::Test {
  TvTempDir dir{"tv_xxh_dump"};
  std::vector<uint16_t> vram = std::vector<uint16_t>(kVramWords);
  XxhTexturePack* pack = nullptr;

  // The work sits in create() because gtest's ASSERT macros return from the function and so cannot
  // be used in a constructor.
  DumpTest() { create(); }
  // Runs before the members are destroyed, so the pack is gone before the VRAM and the folder it
  // uses.
  ~DumpTest() override { xxh_texture_pack_destroy(pack); }
  void create() {
    char err[256] = {};
    ASSERT_EQ(xxh_texture_pack_create(dir.str().c_str(), &pack, err, sizeof err), 1) << err;
  }
  // A 4-bit texture at (x, y) of w x h halfwords whose texels use palette indices 3 to 10.
  void fill_p4(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) {
        uint16_t v = 0;
        // The leftmost texel is in the lowest four bits. At c = 0, r = 0 the indices are 3, 4, 5,
        // 6 and the halfword is 0x6543. Each row shifts the pattern by one, and the first test
        // recomputes it to check the pixels.
        for (uint32_t k = 0; k < 4; ++k) v |= uint16_t((3 + (c * 4 + k + r) % 8) << (4 * k));
        vram[(y + r) * 1024 + x + c] = v;
      }
  }
  void palette(uint16_t clut_x, uint16_t clut_y, uint16_t base) {
    // Consecutive values make all 16 entries differ, and another base gives a palette with another
    // hash.
    for (uint16_t i = 0; i < 16; ++i) vram[clut_y * 1024 + clut_x + i] = uint16_t(base + i);
  }
  int track(int x, int y, int w, int h) {
    return xxh_texture_pack_track_upload(pack, x, y, w, h, vram.data(), vram.size());
  }
  // Draws from the page at (0, 0). Both u and v ranges include their ends, so 0..63 is 64 texels.
  // Depth 0 is 4-bit, 2 is direct 15-bit. The result is 1 for something new, 0 for nothing new and
  // -1 for an error.
  int draw(uint8_t depth, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1, uint16_t clut_x = 0, uint16_t clut_y = 480,
           int semi = 0) {
    const HdTextureDrawQuery q{0, 0, depth, u0, u1, v0, v1, clut_x, clut_y, vram.data(), vram.size()};
    char text[256] = {};
    const int r = xxh_texture_pack_dump_draw(pack, &q, semi, text, sizeof text);
    last_text = text;
    return r;
  }
  int flush() {
    char text[256] = {};
    const int r = xxh_texture_pack_flush_dumps(pack, text, sizeof text);
    last_text = text;
    return r;
  }
  // The error code turns a missing "dumps" folder into an empty list instead of an exception.
  // Names are sorted because directory order is unspecified.
  std::vector<std::string> dumps() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() / "dumps", ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  DecodedTextureImage read(const std::string& name) const {
    std::ifstream in(dir.path() / "dumps" / name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedTextureImage image;
    std::string error;
    EXPECT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 64u << 20, &image, &error)) << error;
    return image;
  }
  // Parses the file name back into a key, so tests check what the name says rather than its
  // spelling.
  XxhTextureKey key_of(const std::string& name) const {
    XxhTextureKey key{};
    EXPECT_EQ(xxh_texture_parse_name(name.c_str(), &key), 1) << name;
    return key;
  }
  std::string last_text;
};

// Follows one upload from draw to file: the name must carry the right hash and rectangles, and the
// pixels must match the palette lookup. 16 halfwords of 4-bit data are 64 texels, which is why the
// source width is 16 and the rectangle width 64.
TEST_F(DumpTest, FourBitUploadBecomesOneNamedImageWithReducedPaletteRange) {
  fill_p4(0, 0, 16, 32);
  palette(0, 480, 0x0400);
  vram[480 * 1024 + 3] = 0;       // transparent black
  vram[480 * 1024 + 4] = 0x8000;  // black, opaque without semi-transparency
  ASSERT_EQ(track(0, 0, 16, 32), 1);
  EXPECT_EQ(draw(0, 0, 63, 0, 31), 1);
  EXPECT_EQ(draw(0, 0, 63, 0, 31), 0);  // nothing new
  char text[256] = {};
  ASSERT_EQ(xxh_texture_pack_checkpoint_dumps(pack, text, sizeof text), 1) << text;
  ASSERT_EQ(flush(), 1) << last_text;
  const std::vector<std::string> names = dumps();
  // The checkpoint and the flush after it must not write the image twice.
  ASSERT_EQ(names.size(), 1u);
  const XxhTextureKey key = key_of(names[0]);
  EXPECT_EQ(names[0].rfind("texupload-P4-", 0), 0u) << names[0];
  EXPECT_EQ(key.texture_hash, xxh_texture_hash_rect(vram.data(), vram.size(), 0, 0, 16, 32));
  EXPECT_EQ(key.source_width, 16);
  EXPECT_EQ(key.source_height, 32);
  EXPECT_EQ(key.rect_x, 0);
  EXPECT_EQ(key.rect_y, 0);
  EXPECT_EQ(key.rect_width, 64);
  EXPECT_EQ(key.rect_height, 32);
  // The texels use only indices 3 to 10, so the key holds that range and not 0..15.
  EXPECT_EQ(key.palette_min, 3);
  EXPECT_EQ(key.palette_max, 10);
  // The reduced range hashes as many entries as it spans, from entry 0.
  EXPECT_EQ(key.palette_hash, xxh_texture_hash_words_le(vram.data() + 480 * 1024, 8));
  // The flush leaves no palette records behind.
  EXPECT_EQ(pack->palette_record_count, 0u);

  const DecodedTextureImage image = read(names[0]);
  ASSERT_EQ(image.width, 64u);
  ASSERT_EQ(image.height, 32u);
  for (uint32_t i = 0; i < 32; ++i)
    for (uint32_t j = 0; j < 64; ++j) {
      // The same formula as fill_p4, with the texel's column in place of c * 4 + k.
      const uint32_t index = 3 + (j + i) % 8;
      const uint16_t colour = vram[480 * 1024 + index];
      const uint8_t* px = &image.rgba[(i * 64 + j) * 4];
      // Red is in the lowest five bits of a colour and blue in bits 10 to 14.
      ASSERT_EQ(px[0], expand5(colour & 31)) << j << "," << i;
      ASSERT_EQ(px[2], expand5((colour >> 10) & 31));
      // Only the value 0 is transparent. Entry 4, 0x8000, is black too but has its top bit set and
      // stays opaque.
      ASSERT_EQ(px[3], colour == 0 ? 0 : 255);
    }
}

// A draw can be recorded without earning a file. Records are kept per palette, and a larger draw
// with the same palette widens its record instead of adding one.
TEST_F(DumpTest, RecordsFollowThresholdsPalettesAndGrowth) {
  fill_p4(0, 0, 16, 32);
  palette(0, 480, 0x0400);
  palette(16, 480, 0x0800);
  ASSERT_EQ(track(0, 0, 16, 32), 1);
  EXPECT_EQ(draw(0, 0, 11, 0, 31), 1);  // 12 texels wide: recorded, below the width threshold
  ASSERT_EQ(flush(), 1);
  EXPECT_TRUE(dumps().empty());

  EXPECT_EQ(draw(0, 0, 31, 0, 15), 1);
  EXPECT_EQ(draw(0, 0, 31, 0, 15, 16, 480), 1);  // a second palette is a second record
  EXPECT_EQ(draw(0, 0, 63, 0, 15), 1);           // grows the first
  ASSERT_EQ(flush(), 1);
  const std::vector<std::string> names = dumps();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(key_of(names[0]).palette_hash, key_of(names[1]).palette_hash);
  // The record widened from 32 to 64 texels is written once, at its final width.
  EXPECT_EQ(std::max(key_of(names[0]).rect_width, key_of(names[1]).rect_width), 64);
}

TEST_F(DumpTest, SemiTransparentDrawNamesStAndHalvesAlphaOfMaskedTexels) {
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c) vram[r * 1024 + c] = uint16_t(c & 1 ? 0x801F : 0x03E0);
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  const HdTextureDrawQuery c16{0, 0, 2, 0, 15, 0, 15, 0, 0, vram.data(), vram.size()};
  EXPECT_EQ(xxh_texture_pack_dump_draw(pack, &c16, 0, nullptr, 0), 0);  // 15-bit dumps are off
  // The draw still marks the upload as sampled, although its dump is refused.
  EXPECT_TRUE(pack->uploads[0].source->sampled);
  pack->config.DumpC16Textures = true;
  EXPECT_EQ(xxh_texture_pack_dump_draw(pack, &c16, 0, nullptr, 0), 1);
  EXPECT_EQ(xxh_texture_pack_dump_draw(pack, &c16, 1, nullptr, 0), 1);  // semi-transparency is new
  ASSERT_EQ(flush(), 1);
  const std::vector<std::string> names = dumps();
  // The opaque and the semi-transparent draw share one record, and its single file takes the ST
  // name.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("texupload-STC16-", 0), 0u) << names[0];
  const DecodedTextureImage image = read(names[0]);
  ASSERT_EQ(image.width, 16u);
  EXPECT_EQ(image.rgba[3], 255);  // plain green
  EXPECT_EQ(image.rgba[4], 255);  // red with the mask bit
  // Alpha of the second pixel: the mask bit lowers it to 143 in an ST image, while the unmasked
  // green keeps 255.
  EXPECT_EQ(image.rgba[7], 143);
}

// Nothing is tracked here, so the draw falls back to a snapshot of its texture page. It samples 16
// x 8 texels, but the file must hold all 256 x 256.
TEST_F(DumpTest, FullTexturePagesDumpTheWholePage) {
  // A 4-bit page: 64 halfwords of four texels each, by 256 rows.
  fill_p4(0, 0, 64, 256);
  palette(0, 480, 0x0400);
  pack->config.DumpTexturePages = pack->config.DumpFullTexturePages = true;
  EXPECT_EQ(draw(0, 8, 15, 8, 15), 1);
  ASSERT_EQ(pack->page_sources.size(), 1u);
  // Writing the palette drops the page snapshot, and retiring it queues its dump.
  xxh_texture_pack_invalidate(pack, 0, 480, 16, 1);
  EXPECT_TRUE(pack->page_sources.empty());
  EXPECT_TRUE(pack->sources.empty());
  ASSERT_EQ(flush(), 1) << last_text;
  const std::vector<std::string> names = dumps();
  ASSERT_EQ(names.size(), 1u);
  const XxhTextureKey key = key_of(names[0]);
  EXPECT_EQ(key.kind, 1);
  EXPECT_EQ(key.texture_hash, xxh_texture_hash_rect(vram.data(), vram.size(), 0, 0, 64, 256));
  EXPECT_EQ(key.rect_width, 256);
  EXPECT_EQ(key.rect_height, 256);
  const DecodedTextureImage image = read(names[0]);
  EXPECT_EQ(image.width, 256u);
  EXPECT_EQ(image.height, 256u);
}

// The history stops a name from being dumped twice, up to 8192 names. The test fills it, checks
// that the first name is still held back, adds one more and sees the first dumped again.
TEST_F(DumpTest, HistoryForgetsItsOldestNameAfter8192) {
  fill_p4(0, 0, 16, 16);
  fill_p4(64, 0, 16, 16);
  vram[64] ^= 1;  // a second texture with another hash
  palette(0, 480, 0x0400);
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  ASSERT_EQ(draw(0, 0, 63, 0, 15), 1);
  ASSERT_EQ(flush(), 1);
  const std::vector<std::string> first = dumps();
  ASSERT_EQ(first.size(), 1u);
  // The history keeps names without the ".png" ending.
  const std::string first_name = first[0].substr(0, first[0].size() - 4);
  // With the file gone, a new one in the folder can only come from a second dump.
  fs::remove(dir.path() / "dumps" / first[0]);
  XxhDumpHistory& history = *pack->dump_history;
  ASSERT_EQ(history.order.front(), first_name);
  // Adds 8191 fillers to the one real name. The ordered list and the lookup set must change
  // together, as eviction takes from both.
  for (int i = 1; i < 8192; ++i) history.order.push_back("filler" + std::to_string(i)), history.names.insert(history.order.back());

  // The draw is still recorded and answers 1; the history holds it back later, so the flush writes
  // no file.
  ASSERT_EQ(draw(0, 0, 63, 0, 15), 1);  // remembered: not dumped again
  ASSERT_EQ(flush(), 1);
  EXPECT_TRUE(dumps().empty());

  ASSERT_EQ(track(64, 0, 16, 16), 1);
  // Page x of 64 points the query at the second texture.
  const HdTextureDrawQuery second{64, 0, 0, 0, 63, 0, 15, 0, 480, vram.data(), vram.size()};
  ASSERT_EQ(xxh_texture_pack_dump_draw(pack, &second, 0, nullptr, 0), 1);
  ASSERT_EQ(flush(), 1);
  EXPECT_EQ(dumps().size(), 1u);  // the 8,193rd name
  EXPECT_EQ(history.order.size(), 8192u);
  EXPECT_EQ(history.names.count(first_name), 0u);

  ASSERT_EQ(draw(0, 0, 63, 0, 15), 1);
  ASSERT_EQ(flush(), 1);
  EXPECT_EQ(dumps().size(), 2u);  // forgotten, so dumped again
}

// The hook samples the queue while the worker runs, and the highest values seen must stay within
// both limits.
TEST_F(DumpTest, QueueStaysWithinEightJobsAnd32MiB) {
  struct Seen {
    std::mutex mutex;
    size_t max_jobs = 0;
    uint64_t max_bytes = 0;
  };
  // Static, so that the hook, a lambda without captures, can reach it.
  static Seen seen;
  seen.max_jobs = seen.max_bytes = 0;
  g_xxh_texture_dump_hook = [](XxhTexturePack* p) {
    // Guards the queue while it is read. The mutex is not recursive, so the hook must be called
    // without it held.
    std::lock_guard<std::mutex> lock(p->mutex);
    std::lock_guard<std::mutex> seen_lock(seen.mutex);
    seen.max_jobs = std::max(seen.max_jobs, p->dump_queue.size() + 1);  // the job in hand too
    seen.max_bytes = std::max(seen.max_bytes, p->queued_dump_bytes);
  };
  // 8 MiB images (a whole-width 4-bit upload) fill the byte budget before the job count.
  fill_p4(0, 0, 1024, 512);
  // Each image is 4096 x 512 texels of 4 bytes, or 8 MiB. Four fill the 32 MiB budget, so the
  // fifth has to wait for room.
  ASSERT_EQ(track(0, 0, 1024, 512), 1);
  // Five palettes with different first colours, side by side in row 0, make five records of one
  // upload. They overwrite part of the texture area, so they are written after tracking.
  for (uint16_t i = 0; i < 5; ++i) palette(uint16_t(i * 16), 0, uint16_t(0x0400 + i));
  for (uint16_t i = 0; i < 5; ++i) {
    const HdTextureDrawQuery q{0, 0, 0, 0, 255, 0, 255, uint16_t(i * 16), 0, vram.data(), vram.size()};
    ASSERT_EQ(xxh_texture_pack_dump_draw(pack, &q, 0, nullptr, 0), 1);
  }
  // Widen each record to the whole upload, then queue them all.
  for (XxhPaletteRecord& r : pack->uploads[0].source->records) r.rect = {0, 0, 1024, 512};
  EXPECT_EQ(flush(), 1) << last_text;
  // The hook is global and would otherwise run in later tests.
  g_xxh_texture_dump_hook = nullptr;
  EXPECT_EQ(dumps().size(), 5u);
  EXPECT_LE(seen.max_jobs, 8u);
  EXPECT_LE(seen.max_bytes, 32u << 20);
}

// An error on the worker surfaces in later calls. It lasts until a call with a text buffer has
// reported it, and the reset then lets dumping start again.
TEST_F(DumpTest, WorkerErrorStopsDumpingUntilReportedAndReset) {
  fill_p4(0, 0, 16, 16);
  palette(0, 480, 0x0400);
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  // A regular file where a parent folder is needed makes creating the folder fail on any system.
  fixture_write((dir.path() / "blocker").string(), {1});
  pack->dump_dir = dir.path() / "blocker" / "dumps";  // a folder that cannot be made
  // Drawing only records, so it succeeds although the folder is unusable.
  ASSERT_EQ(draw(0, 0, 63, 0, 15), 1);
  ASSERT_EQ(xxh_texture_pack_checkpoint_dumps(pack, nullptr, 0), 1);
  EXPECT_EQ(xxh_texture_pack_flush_dumps(pack, nullptr, 0), -1);  // unreported: the error stays
  EXPECT_EQ(draw(0, 0, 63, 0, 31), -1);
  EXPECT_EQ(last_text.rfind("cannot create texture dump directory: ", 0), 0u) << last_text;
  EXPECT_EQ(flush(), -1);  // reports the error and clears it
  EXPECT_EQ(last_text.rfind("cannot create texture dump directory: ", 0), 0u) << last_text;

  pack->dump_dir = dir.path() / "dumps";
  xxh_texture_pack_reset_dump(pack);
  EXPECT_TRUE(pack->last_error.empty());
  EXPECT_EQ(draw(0, 0, 63, 0, 15), 1);
  ASSERT_EQ(flush(), 1) << last_text;
  EXPECT_EQ(dumps().size(), 1u);
  // A fresh history offers the same name again; the file on disk stays and the worker skips it.
  xxh_texture_pack_reset_dump(pack);
  EXPECT_EQ(draw(0, 0, 63, 0, 15), 1);
  ASSERT_EQ(flush(), 1) << last_text;
  EXPECT_EQ(dumps().size(), 1u);
}

// Closes the loop: a dumped file, put into "replacements" under its own name, must match the draw
// that made it, both at its original size and as an image four times larger.
TEST_F(DumpTest, DumpPlacedInReplacementsIsItsDrawsSingleCoveringCandidate) {
  fill_p4(0, 0, 16, 32);
  palette(0, 480, 0x0400);
  ASSERT_EQ(track(0, 0, 16, 32), 1);
  ASSERT_EQ(draw(0, 0, 63, 0, 31), 1);
  ASSERT_EQ(flush(), 1);
  const std::vector<std::string> names = dumps();
  ASSERT_EQ(names.size(), 1u);
  for (int scale : {1, 4}) {
    SCOPED_TRACE(scale);
    fs::create_directories(dir.path() / "replacements");
    if (scale == 1) fs::copy_file(dir.path() / "dumps" / names[0], dir.path() / "replacements" / names[0]);
    else fixture_write((dir.path() / "replacements" / names[0]).string(), fixture_png(64 * scale, 32 * scale));
    // A second pack is created once the file is in place. It has seen no uploads itself, so the
    // tracking state is copied from the first.
    XxhTexturePack* replaced = nullptr;
    char err[256] = {};
    ASSERT_EQ(xxh_texture_pack_create(dir.str().c_str(), &replaced, err, sizeof err), 1) << err;
    ASSERT_EQ(xxh_texture_pack_copy_tracking(replaced, pack), 1);
    const HdTextureDrawQuery q{0, 0, 0, 0, 63, 0, 31, 0, 480, vram.data(), vram.size()};
    XxhTextureMatch match{};
    EXPECT_EQ(xxh_texture_pack_match_draw(replaced, &q, 0, &match), 1);
    EXPECT_EQ(fs::path(match.path).filename().string(), names[0]);
    xxh_texture_pack_destroy(replaced);
    // Clears the folder for the next scale, so each round has exactly one replacement.
    fs::remove_all(dir.path() / "replacements");
  }
}

}  // namespace
