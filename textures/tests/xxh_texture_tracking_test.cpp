// The XXH3-named pack's VRAM source tracking: capture, cuts, coalescing, copies, budgets and carry-over.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "textures/xxh_texture_pack_internal.h"

// Finalization is the dump side's; here it records which sources left and can be made to refuse.
namespace {
// Rectangles of the sources finalized so far, in order; the tests read from it which source was
// evicted and when.
std::vector<XxhRect> g_finalized;
// Set to false to make finalization fail, which must keep the source alive.
bool g_finalize_ok = true;
}  // namespace

// Called by the tracking code before it lets a source go. A refused source is not recorded, so the
// list holds successful finalizations.
bool xxh_texture_finalize_source(XxhTexturePack*, XxhSource& source, bool) {
  if (g_finalize_ok) g_finalized.push_back(source.rect);
  return g_finalize_ok;
}
// Nothing is queued in these tests, so it reports 1 and leaves the text buffer alone.
int xxh_texture_pack_flush_dumps(XxhTexturePack*, char*, size_t) { return 1; }

namespace {

// VRAM is 1024 by 512 16-bit words; the word at (x, y) has index y * 1024 + x.
constexpr size_t kVramWords = 1024 * 512;

// The framework builds a new fixture for each test, so the pack and VRAM start fresh, but the two
// globals outlive it and are reset in the constructor.
struct TrackingTest : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(kVramWords);
  std::unique_ptr<XxhTexturePack> pack = std::make_unique<XxhTexturePack>();

  TrackingTest() {
    // A repeatable scrambled pattern, so that rectangles do not all hold the same pixels and hash
    // alike.
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 13);
    g_finalized.clear();
    g_finalize_ok = true;
  }
  int track(int x, int y, int w, int h) { return xxh_texture_pack_track_upload(pack.get(), x, y, w, h, vram.data(), vram.size()); }
  // Plants a made-up cached answer for a page; a test can then tell from its disappearance that a
  // write cleared the cache.
  void cache_page(uint16_t x, uint16_t y) {
    XxhMatchCache c{};
    c.page_x = x, c.page_y = y, c.depth = 2;
    pack->match_cache.push_back(c);
  }
  // Recounts the bytes from the sources themselves, to check the pack's running total. Uploads
  // that share a source count it once.
  uint64_t source_bytes() const {
    uint64_t sum = 0;
    for (const auto& s : pack->sources) sum += s->pixels.size() * 2;
    return sum;
  }
};

void expect_rect(const XxhRect& r, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
}

TEST_F(TrackingTest, UploadSnapshotsItsRectangleAndHashesIt) {
  ASSERT_EQ(track(640, 0, 64, 64), 1);
  ASSERT_EQ(pack->uploads.size(), 1u);
  const XxhSource& s = *pack->uploads[0].source;
  // Index 65 is row 1, column 1 of the 64-wide snapshot, which is VRAM word (641, 1).
  EXPECT_EQ(s.pixels[65], vram[1024 + 641]);
  EXPECT_EQ(s.hash, xxh_texture_hash_rect(vram.data(), vram.size(), 640, 0, 64, 64));
  EXPECT_EQ(pack->snapshot_bytes, 64u * 64 * 2);
  EXPECT_EQ(s.owner, pack.get());
}

TEST_F(TrackingTest, UploadAcrossTheEdgeIsNotRecordedButItsWrappedPiecesAreInvalidated) {
  ASSERT_EQ(track(0, 0, 8, 4), 1);      // wrapped piece P3 lands here
  ASSERT_EQ(track(1016, 500, 8, 12), 1);  // P0
  ASSERT_EQ(track(900, 100, 8, 8), 1);  // untouched
  // The 16x16 write overruns the right edge by 8 columns and the bottom by 4 rows. Its pieces are
  // 8x12 at (1016, 500), 8x12 at (0, 500), 8x4 at (1016, 0) and 8x4 at (0, 0). The first and last
  // each remove an upload, hence the two finalizations.
  EXPECT_EQ(track(1016, 500, 16, 16), 0);
  ASSERT_EQ(pack->uploads.size(), 1u);
  expect_rect(pack->uploads[0].rect, 900, 100, 8, 8);
  EXPECT_EQ(pack->sources.size(), 1u);
  EXPECT_EQ(g_finalized.size(), 2u);
}

TEST_F(TrackingTest, WholeVramIsOnePieceAndAnOversizedWriteResets) {
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  const uint64_t revision = pack->revision;
  xxh_texture_pack_invalidate(pack.get(), 0, 0, 1024, 512);
  EXPECT_TRUE(pack->uploads.empty());
  // A single step shows that the full-size write was handled as one piece and not as several
  // wrapped ones.
  EXPECT_EQ(pack->revision, revision + 1);
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  // One word wider than VRAM, so no split into wrapped pieces describes it; the tracking state is
  // dropped instead.
  xxh_texture_pack_invalidate(pack.get(), 0, 0, 1025, 1);
  EXPECT_TRUE(pack->uploads.empty());
  EXPECT_TRUE(pack->sources.empty());
  EXPECT_EQ(pack->snapshot_bytes, 0u);
}

TEST_F(TrackingTest, UnrelatedWritesKeepCachesAndRevision) {
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  cache_page(512, 0);
  pack->rect_hashes.push_back({{512, 0, 4, 4}, 1, vram.data()});
  const uint64_t revision = pack->revision;
  xxh_texture_pack_invalidate(pack.get(), 300, 300, 10, 10);
  EXPECT_EQ(pack->revision, revision);
  EXPECT_EQ(pack->match_cache.size(), 1u);
  // Word (515, 2) lies in the last column of the 4x4 hash rectangle at (512, 0) and in the page
  // there, but far from the upload at (0, 0), which must survive.
  xxh_texture_pack_invalidate(pack.get(), 515, 2, 1, 1);  // inside both cached areas
  EXPECT_EQ(pack->revision, revision + 1);
  EXPECT_TRUE(pack->match_cache.empty());
  EXPECT_TRUE(pack->rect_hashes.empty());
  EXPECT_EQ(pack->uploads.size(), 1u);
}

// The second strip is 32 rows high and directly below the first: a setting of 32 lets them merge,
// 31 does not. Once a draw has sampled the first source it must stay as it was read, so the strips
// remain apart.
TEST_F(TrackingTest, CoalescingFollowsTheHeightSettingAndStopsAfterADrawReadIt) {
  struct Case {
    uint16_t height_setting;
    bool sampled;
    size_t uploads;
  } cases[] = {{32, false, 1}, {31, false, 2}, {32, true, 2}};
  for (const Case& c : cases) {
    pack = std::make_unique<XxhTexturePack>();
    pack->config.MaxVRAMWriteCoalesceHeight = c.height_setting;
    ASSERT_EQ(track(0, 0, 64, 32), 1);
    pack->uploads[0].source->sampled = c.sampled;
    ASSERT_EQ(track(0, 32, 64, 32), 1);
    ASSERT_EQ(pack->uploads.size(), c.uploads) << c.height_setting << c.sampled;
    EXPECT_EQ(pack->sources.size(), c.uploads);
    EXPECT_EQ(pack->snapshot_bytes, source_bytes());
    if (c.uploads == 1) {
      expect_rect(pack->uploads[0].rect, 0, 0, 64, 64);
      // 64 * 64 words of 2 bytes; the merged source replaces the first strip's bytes and does not
      // add to them.
      EXPECT_EQ(pack->snapshot_bytes, 8192u);
    }
  }
}

TEST_F(TrackingTest, SplitsCutUploadsIntoPiecesOrDropThem) {
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  xxh_texture_pack_invalidate(pack.get(), 4, 4, 1, 1);
  EXPECT_TRUE(pack->uploads.empty());
  EXPECT_TRUE(pack->sources.empty());

  pack->config.MaxVRAMWriteSplits = 1;
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  xxh_texture_pack_invalidate(pack.get(), 4, 4, 1, 1);
  // The hole at (4, 4) leaves full-width strips above and below, then the remains of its row left
  // and right: 64 + 176 + 4 + 11 = 255 of 256 words.
  ASSERT_EQ(pack->uploads.size(), 4u);
  expect_rect(pack->uploads[0].rect, 0, 0, 16, 4);
  expect_rect(pack->uploads[1].rect, 0, 5, 16, 11);
  expect_rect(pack->uploads[2].rect, 0, 4, 4, 1);
  expect_rect(pack->uploads[3].rect, 5, 4, 11, 1);
  for (const XxhUpload& u : pack->uploads) EXPECT_EQ(u.splits, 1u);
  // The pieces share the original snapshot, so cutting an upload does not copy pixels.
  EXPECT_EQ(pack->sources.size(), 1u);
  // That piece has already used its one allowed split, so a second cut removes it entirely.
  xxh_texture_pack_invalidate(pack.get(), 0, 10, 1, 1);  // inside the bottom piece: it goes whole
  EXPECT_EQ(pack->uploads.size(), 3u);
}

TEST_F(TrackingTest, BudgetEvictsTheOldestSourceAfterFinalizingIt) {
  pack->max_hash_cache_vram_bytes = 1 << 20;
  ASSERT_EQ(track(0, 0, 1024, 256), 1);
  ASSERT_EQ(track(0, 256, 1024, 256), 1);
  // Each upload takes 1024 * 256 * 2 = 524288 bytes, so two fill the 1 MiB budget exactly, which
  // is still allowed.
  EXPECT_EQ(pack->snapshot_bytes, 1u << 20);
  const XxhRect page{0, 0, 64, 256};
  // The page needs 32768 bytes more, so the oldest source must go. A captured page becomes a
  // source but not an upload, which is why one upload is left below.
  ASSERT_NE(xxh_texture_capture_source(pack.get(), page, vram.data(), 1), nullptr);
  ASSERT_EQ(g_finalized.size(), 1u);
  expect_rect(g_finalized[0], 0, 0, 1024, 256);
  ASSERT_EQ(pack->uploads.size(), 1u);
  expect_rect(pack->uploads[0].rect, 0, 256, 1024, 256);
  EXPECT_EQ(pack->snapshot_bytes, source_bytes());

  // A source that cannot be finalized stays, and the capture fails.
  g_finalize_ok = false;
  // With 557056 bytes held, another 524288 would exceed 1048576, so an eviction is needed and is
  // refused.
  EXPECT_EQ(track(0, 0, 1024, 256), 0);
  EXPECT_EQ(pack->sources.size(), 2u);

  g_finalize_ok = true;
  pack->max_hash_cache_vram_bytes = 0;
  // Even two bytes cannot fit a budget of zero, so the upload fails with an error text.
  EXPECT_EQ(track(0, 0, 1, 1), 0);
  EXPECT_EQ(pack->last_error, "upload snapshot exceeds bounded authoring budget");
}

TEST_F(TrackingTest, At8192UploadsTheOldestSourceGoes) {
  // Separate one-word uploads fill rows 0 to 7, ending at (1022, 7); the next one, the 8192nd,
  // still fits without an eviction.
  for (int i = 0; i < 8191; ++i) ASSERT_EQ(track(i % 1024, i / 1024, 1, 1), 1);
  ASSERT_EQ(track(1023, 500, 1, 1), 1);
  EXPECT_TRUE(g_finalized.empty());
  EXPECT_EQ(pack->uploads.size(), 8192u);
  ASSERT_EQ(track(1023, 501, 1, 1), 1);
  ASSERT_EQ(g_finalized.size(), 1u);
  expect_rect(g_finalized[0], 0, 0, 1, 1);
  EXPECT_EQ(pack->uploads.size(), 8192u);
  EXPECT_EQ(pack->sources.size(), 8192u);
  EXPECT_EQ(pack->snapshot_bytes, source_bytes());
}

// The calls must bracket the copy: begin takes the overlapped upload off the list before VRAM
// changes, and end captures its whole rectangle from the new contents.
TEST_F(TrackingTest, ConvertedCopiesAreCapturedAgainAfterTheCopy) {
  pack->config.ConvertCopiesToWrites = true;
  ASSERT_EQ(track(0, 0, 32, 32), 1);
  ASSERT_EQ(xxh_texture_pack_begin_copy(pack.get(), 100, 100, 8, 8, 4, 4, vram.data(), vram.size()), 1);
  EXPECT_TRUE(pack->uploads.empty());
  // Plays the part of the real copy, moving the 4x4 block from (100, 100) to (8, 8).
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) vram[(8 + row) * 1024 + 8 + col] = vram[(100 + row) * 1024 + 100 + col];
  const uint64_t revision = pack->revision;
  ASSERT_EQ(xxh_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 1);
  ASSERT_EQ(pack->uploads.size(), 1u);
  expect_rect(pack->uploads[0].rect, 0, 0, 32, 32);
  EXPECT_EQ(pack->uploads[0].source->hash, xxh_texture_hash_rect(vram.data(), vram.size(), 0, 0, 32, 32));
  EXPECT_EQ(pack->revision, revision + 1);

  // Nothing pending: no change. Pending with nothing converted: the caches still go.
  EXPECT_EQ(xxh_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 0);
  ASSERT_EQ(xxh_texture_pack_begin_copy(pack.get(), 0, 300, 0, 400, 4, 4, vram.data(), vram.size()), 1);
  // Planted after begin, so that clearing it can be credited to end.
  cache_page(512, 256);
  EXPECT_EQ(xxh_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 1);
  EXPECT_TRUE(pack->match_cache.empty());
  // A copy that wraps is never tracked; its destination is invalidated.
  EXPECT_EQ(xxh_texture_pack_begin_copy(pack.get(), 1020, 0, 0, 0, 8, 8, vram.data(), vram.size()), 0);
  EXPECT_TRUE(pack->uploads.empty());
}

TEST_F(TrackingTest, CarryOverClonesSourcesUnlessOverBudget) {
  ASSERT_EQ(track(0, 0, 64, 64), 1);
  ASSERT_EQ(track(64, 0, 64, 64), 1);
  auto fresh = std::make_unique<XxhTexturePack>();
  // Room for one of the two 8192-byte sources. The carry-over is all or nothing, so the new pack
  // stays empty and can be tried again with a larger budget.
  fresh->max_hash_cache_vram_bytes = 64 * 64 * 2;
  EXPECT_EQ(xxh_texture_pack_copy_tracking(fresh.get(), pack.get()), 0);
  EXPECT_TRUE(fresh->uploads.empty());
  EXPECT_EQ(fresh->snapshot_bytes, 0u);

  fresh->max_hash_cache_vram_bytes = 1 << 20;
  ASSERT_EQ(xxh_texture_pack_copy_tracking(fresh.get(), pack.get()), 1);
  ASSERT_EQ(fresh->uploads.size(), 2u);
  EXPECT_EQ(fresh->sources.size(), 2u);
  EXPECT_EQ(fresh->uploads[0].source->owner, fresh.get());
  // The sources are clones with the new pack as owner, so neither pack depends on the other's
  // snapshots.
  EXPECT_NE(fresh->uploads[0].source, pack->uploads[0].source);
  EXPECT_EQ(fresh->uploads[1].source->hash, pack->uploads[1].source->hash);
  EXPECT_EQ(fresh->snapshot_bytes, pack->snapshot_bytes);
  EXPECT_EQ(xxh_texture_pack_copy_tracking(pack.get(), pack.get()), 1);
  EXPECT_EQ(xxh_texture_pack_copy_tracking(nullptr, pack.get()), 0);
}

TEST_F(TrackingTest, ATrackedUploadIsFoundByItsNameUntilOverwritten) {
  ASSERT_EQ(track(640, 0, 64, 64), 1);
  const uint64_t hash = pack->uploads[0].source->hash;
  // The key uses the hash the tracker computed, as a replacement file named after this upload
  // would.
  xxh_texture_pack_add_entry(pack.get(), {hash, 0, 64, 64, 0, 0, 64, 64, 0, 2, 0, 0, 0}, "cube.png");
  const HdTextureDrawQuery q{640, 0, 2, 0, 63, 0, 63, 0, 0, vram.data(), vram.size()};
  XxhTextureMatch m{};
  ASSERT_EQ(xxh_texture_pack_match(pack.get(), &q, &m), 1);
  EXPECT_STREQ(m.path, "cube.png");
  // A match marks the source as read by a draw, the flag that stops later strips from being merged
  // into it.
  EXPECT_TRUE(pack->uploads[0].source->sampled);
  // Changing VRAM alone tells the tracker nothing; the invalidate call that follows reports the
  // write.
  vram[640] ^= 1;
  xxh_texture_pack_invalidate(pack.get(), 640, 0, 1, 1);  // the write drops the upload and the cached answer
  EXPECT_EQ(xxh_texture_pack_match(pack.get(), &q, &m), 0);
}

}  // namespace
