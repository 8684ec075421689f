// The XXH3-named pack's hashes and draw matching over a synthetic VRAM and hand-made catalogues.
#include <xxhash.h>

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "textures/xxh_texture_pack_internal.h"

namespace {

constexpr size_t kVramWords = 1024 * 512;

// A fixed seed gives the same contents on each call, so hashes taken in one copy hold for another.
// The upper half of the generator's state is used, as its low bits repeat quickly.
std::vector<uint16_t> make_vram() {
  std::vector<uint16_t> vram(kVramWords);
  uint32_t seed = 12345;
  for (uint16_t& w : vram) seed = seed * 1103515245u + 12345u, w = uint16_t(seed >> 16);
  return vram;
}

// The palette is at (0, 480). The query points into vram, so the vector must outlive it and must
// not be resized.
HdTextureDrawQuery draw(const std::vector<uint16_t>& vram, uint8_t depth, uint8_t u0, uint8_t u1, uint8_t v0,
                        uint8_t v1, uint16_t page_x = 0, uint16_t page_y = 0) {
  return {page_x, page_y, depth, u0, u1, v0, v1, 0, 480, vram.data(), vram.size()};
}

// Key of a tracked upload: kind 0, depth 2 and no palette. The source size and the rectangle share
// units here because a 15-bit texel is one halfword.
XxhTextureKey c16_upload_key(uint64_t hash, uint16_t sw, uint16_t sh, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                             uint8_t semi = 0) {
  return {hash, 0, sw, sh, x, y, w, h, 0, 2, semi, 0, 0};
}

// Key of a texture page: kind 1 with a 256 x 256 source. Its hash covers only the named rectangle,
// offset by the page origin, and is taken from VRAM as it is at the call.
XxhTextureKey c16_page_key(const std::vector<uint16_t>& vram, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                           uint16_t page_x = 0, uint16_t page_y = 0) {
  const uint64_t hash = xxh_texture_hash_rect(vram.data(), vram.size(), page_x + x, page_y + y, w, h);
  return {hash, 0, 256, 256, x, y, w, h, 1, 2, 0, 0, 0};
}

// Matches against a pack built in memory, with no folder or image files. Tests add catalogue keys
// and tracked uploads by hand, then ask for matches.
struct MatchTest : ::testing::Test {
  std::vector<uint16_t> vram = make_vram();
  std::unique_ptr<XxhTexturePack> pack = std::make_unique<XxhTexturePack>();

  void add(const XxhTextureKey& key) { xxh_texture_pack_add_entry(pack.get(), key, "entry"); }

  // Tracks an upload of the VRAM rectangle as it is now; returns its hash.
  uint64_t track(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    auto s = std::make_shared<XxhSource>();
    s->rect = {x, y, w, h};
    for (uint32_t row = y; row < y + h; ++row)
      s->pixels.insert(s->pixels.end(), vram.begin() + row * 1024 + x, vram.begin() + row * 1024 + x + w);
    s->hash = xxh_texture_hash_words_le(s->pixels.data(), s->pixels.size());
    s->owner = pack.get();
    pack->uploads.push_back({s, s->rect, 0});
    return s->hash;
  }

  // Returns the match result and trims the list to the count reported. The count starts at 99, so
  // a call that forgets to set it shows up as a list of the wrong size.
  int parts(const HdTextureDrawQuery& q, int semi, std::vector<XxhTextureMatch>* out, size_t capacity = 64) {
    out->assign(capacity, {});
    size_t count = 99;
    const int r = xxh_texture_pack_match_parts(pack.get(), &q, semi, out->data(), capacity, &count);
    out->resize(count);
    return r;
  }
};

// The hash must not depend on the machine's byte order. Zero is the answer for refused input: a
// null pointer with a length, or more words than VRAM holds.
TEST(XxhTextureHash, WordsAreHashedAsLittleEndianBytesAndLimited) {
  EXPECT_EQ(xxh_texture_hash_words_le(nullptr, 0), 0x2D06800538D394C2ull);  // XXH3-64 of empty input
  EXPECT_EQ(xxh_texture_hash_words_le(nullptr, 3), 0u);
  const uint8_t bytes[] = {'T', 'e', 's', 's', 'i', 'v', 'a', 'n'};
  uint16_t words[4];
  // The first byte of each pair goes into the low half, so the words spell the same eight bytes.
  for (int i = 0; i < 4; ++i) words[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  EXPECT_EQ(xxh_texture_hash_words_le(words, 4), XXH3_64bits(bytes, sizeof bytes));
  const std::vector<uint16_t> vram = make_vram();
  EXPECT_NE(xxh_texture_hash_words_le(vram.data(), kVramWords), 0u);
  EXPECT_EQ(xxh_texture_hash_words_le(vram.data(), kVramWords + 1), 0u);
}

// A rectangle hashes like its rows joined together. It must lie wholly inside VRAM and does not
// wrap at the edges.
TEST(XxhTextureHash, RectHashesRowsInOrderAndRefusesTheEdge) {
  const std::vector<uint16_t> vram = make_vram();
  std::vector<uint16_t> rows;
  for (int row = 10; row < 13; ++row) rows.insert(rows.end(), vram.begin() + row * 1024 + 1000, vram.begin() + row * 1024 + 1024);
  EXPECT_EQ(xxh_texture_hash_rect(vram.data(), kVramWords, 1000, 10, 24, 3), xxh_texture_hash_words_le(rows.data(), rows.size()));
  EXPECT_EQ(xxh_texture_hash_rect(vram.data(), kVramWords, 1000, 10, 25, 3), 0u);
  EXPECT_EQ(xxh_texture_hash_rect(vram.data(), kVramWords, 0, 510, 4, 3), 0u);
  EXPECT_EQ(xxh_texture_hash_rect(vram.data(), kVramWords, 0, 0, 0, 3), 0u);
  // A buffer one word short of full VRAM is refused even though this rectangle would fit in it.
  EXPECT_EQ(xxh_texture_hash_rect(vram.data(), kVramWords - 1, 0, 0, 4, 3), 0u);
  EXPECT_EQ(xxh_texture_hash_rect(nullptr, kVramWords, 0, 0, 4, 3), 0u);
}

TEST(XxhTextureHash, PaletteRangesHashFromTheClutOrigin) {
  const std::vector<uint16_t> vram = make_vram();
  const uint16_t* row = vram.data() + 480 * 1024;
  struct Case {
    uint8_t depth;
    uint16_t clut_x;
    uint32_t min, max;
    bool valid;
    // The count comes from the range's span, but hashing starts at the palette's first entry:
    // 3..10 hashes entries 0..7. A full 8-bit palette at column 896 is cut to the 128 words left
    // in the row, while 0..20 at column 1008 is refused because only 16 are left.
    uint32_t words;  // hashed from clut_x
  } cases[] = {
      {0, 16, 3, 10, true, 8},     {0, 16, 0, 15, true, 16},   {1, 896, 0, 255, true, 128},
      {1, 0, 0, 255, true, 256},   {1, 1008, 0, 20, false, 0}, {0, 16, 0, 16, false, 0},
      {0, 16, 5, 4, false, 0},     {0, 8, 0, 15, false, 0},    {2, 7, 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    HdTextureDrawQuery q = draw(vram, c.depth, 0, 0, 0, 0);
    q.clut_x = c.clut_x;
    // Starts as the opposite of the expected value, so the function has to write it.
    bool valid = !c.valid;
    const uint64_t hash = xxh_texture_palette_hash(q, c.min, c.max, &valid);
    EXPECT_EQ(valid, c.valid) << int(c.depth) << " " << c.clut_x << " " << c.min << ".." << c.max;
    if (c.valid && c.depth != 2) {
      EXPECT_EQ(hash, xxh_texture_hash_words_le(row + c.clut_x, c.words));
    }
    // Direct colour has no palette, which is a valid case with hash 0.
    if (c.depth == 2) {
      EXPECT_EQ(hash, 0u);
    }
  }
}

// Turns texel ranges into halfwords: 4-bit texels 5..12 lie in halfwords 1..3, and page x of 64
// moves them to 65.
TEST(XxhTextureHash, QueryRectCoversTheSampledHalfwords) {
  const std::vector<uint16_t> vram = make_vram();
  XxhRect r{};
  ASSERT_TRUE(xxh_texture_query_rect(draw(vram, 0, 5, 12, 2, 9, 64, 256), &r));
  EXPECT_EQ(r.x, 65u);
  EXPECT_EQ(r.width, 3u);  // texels 5..12 touch halfwords 1..3
  EXPECT_EQ(r.y, 258u);
  EXPECT_EQ(r.height, 8u);
  // A range that ends before it starts is refused, as are the page origins y = 128 and x = 32 in
  // the next two checks.
  EXPECT_FALSE(xxh_texture_query_rect(draw(vram, 0, 5, 4, 0, 0), &r));
  EXPECT_FALSE(xxh_texture_query_rect(draw(vram, 2, 0, 0, 0, 0, 0, 128), &r));
  EXPECT_FALSE(xxh_texture_query_rect(draw(vram, 2, 0, 0, 0, 0, 32), &r));
  EXPECT_FALSE(xxh_texture_query_rect(draw(vram, 2, 0, 0, 0, 0, 832), &r));  // page past the right edge
}

// With both variants in the catalogue, the semi-transparent draw gets the ST entry and the plain
// match the other one.
TEST_F(MatchTest, SemiTransparentDrawsGetTheStEntry) {
  const uint64_t hash = track(0, 0, 16, 16);
  add(c16_upload_key(hash, 16, 16, 0, 0, 16, 16, 0));
  add(c16_upload_key(hash, 16, 16, 0, 0, 16, 16, 1));
  XxhTextureMatch m{};
  const HdTextureDrawQuery q = draw(vram, 2, 0, 15, 0, 15);
  ASSERT_EQ(xxh_texture_pack_match_draw(pack.get(), &q, 1, &m), 1);
  EXPECT_EQ(m.key.semi_transparent, 1);
  ASSERT_EQ(xxh_texture_pack_match(pack.get(), &q, &m), 1);
  EXPECT_EQ(m.key.semi_transparent, 0);
  // Entries are numbered from 1 in the order they were added.
  EXPECT_EQ(m.entry_number, 1u);
  EXPECT_EQ(m.covered_width, 16);
  EXPECT_TRUE(pack->uploads[0].source->sampled);
}

TEST_F(MatchTest, TexpageComesBeforeTexuploadAndLargerRectanglesFirst) {
  const uint64_t hash = track(0, 0, 32, 32);
  add(c16_upload_key(hash, 32, 32, 0, 0, 8, 8));     // covers the whole draw, small
  add(c16_upload_key(hash, 32, 32, 4, 4, 24, 24));   // larger, covers less of it
  add(c16_page_key(vram, 0, 0, 8, 8));
  std::vector<XxhTextureMatch> out;
  // The order is page entry first, then the 24 x 24 upload, then the 8 x 8 one, although the small
  // one covers more of this draw.
  ASSERT_EQ(parts(draw(vram, 2, 0, 7, 0, 7), 0, &out), 1);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].key.kind, 1);
  EXPECT_EQ(out[1].entry_number, 2u);
  // The 24 x 24 rectangle starts at texel 4, so of texels 0..7 it covers 4..7.
  EXPECT_EQ(out[1].covered_u, 4);
  EXPECT_EQ(out[1].covered_width, 4);
  EXPECT_EQ(out[2].entry_number, 1u);
  // Two candidates cover the whole range.
  XxhTextureMatch m{};
  const HdTextureDrawQuery q = draw(vram, 2, 0, 7, 0, 7);
  // The page entry and the small upload each cover the whole draw, so the single-match call
  // reports 2 for ambiguous.
  EXPECT_EQ(xxh_texture_pack_match_draw(pack.get(), &q, 0, &m), 2);
}

TEST_F(MatchTest, IndexedUploadMatchesNeedTheirPalette) {
  // P4: 8 halfwords are 32 texels; the key's palette is the reduced range 3..10 of the CLUT at (0, 480).
  const uint64_t hash = track(64, 0, 8, 16);
  const uint64_t palette = xxh_texture_hash_words_le(vram.data() + 480 * 1024, 8);
  add({hash, palette, 8, 16, 0, 0, 32, 16, 0, 0, 0, 3, 10});
  // The right texture hash with a wrong palette hash; this entry must not show up.
  add({hash, palette ^ 1, 8, 16, 0, 0, 16, 16, 0, 0, 0, 3, 10});
  std::vector<XxhTextureMatch> out;
  ASSERT_EQ(parts(draw(vram, 0, 4, 20, 0, 15, 64), 0, &out), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].origin_u, 0);
  EXPECT_EQ(out[0].covered_u, 4);
  // Texels 4..20, both ends included.
  EXPECT_EQ(out[0].covered_width, 17);
}

TEST_F(MatchTest, AmbiguousCandidatesAnswerTwo) {
  const uint64_t hash = track(0, 0, 16, 16);
  add(c16_upload_key(hash, 16, 16, 0, 0, 16, 16));
  add(c16_upload_key(hash, 16, 16, 0, 0, 16, 16));  // same name again: ambiguous
  XxhTextureMatch m{};
  const HdTextureDrawQuery q = draw(vram, 2, 0, 15, 0, 15);
  EXPECT_EQ(xxh_texture_pack_match_draw(pack.get(), &q, 0, &m), 2);
  // An ambiguous answer names no entry.
  EXPECT_EQ(m.entry_number, 0u);
}

TEST_F(MatchTest, TooManyCandidatesOrTooLittleRoomGiveMinusOneFromTheCacheToo) {
  const uint64_t hash = track(0, 0, 256, 1);
  // 65 one-texel rectangles, all inside the draw, are one more than the limit of 64 candidates.
  for (uint16_t i = 0; i < 65; ++i) add(c16_upload_key(hash, 256, 1, i, 0, 1, 1));
  std::vector<XxhTextureMatch> out;
  const HdTextureDrawQuery q = draw(vram, 2, 0, 255, 0, 0);
  EXPECT_EQ(parts(q, 0, &out), -1);
  // Without uploads a new search would find nothing and answer 0, so a second -1 can only come
  // from the cache.
  pack->uploads.clear();  // the repeat must not search again
  EXPECT_EQ(parts(q, 0, &out), -1);
  EXPECT_EQ(pack->match_cache.size(), 1u);

  pack = std::make_unique<XxhTexturePack>();
  const uint64_t small = track(0, 0, 4, 1);
  for (uint16_t i = 0; i < 4; ++i) add(c16_upload_key(small, 4, 1, i, 0, 1, 1));
  // Four matches do not fit in three slots: the call fails with a count of zero, not a partial
  // list. The same query with four slots then succeeds.
  EXPECT_EQ(parts(q, 0, &out, 3), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(parts(q, 0, &out, 4), 1);
  EXPECT_EQ(out.size(), 4u);
}

// Two caches work in layers: match_cache holds whole answers and rect_hashes the hashes of page
// rectangles. The test changes VRAM without telling the pack and clears them one at a time to show
// which one answers.
TEST_F(MatchTest, RepeatsAreAnsweredFromTheCacheAndPageHashesAreReused) {
  add(c16_page_key(vram, 0, 0, 16, 16));
  std::vector<XxhTextureMatch> out;
  const HdTextureDrawQuery q = draw(vram, 2, 0, 15, 0, 15);
  ASSERT_EQ(parts(q, 0, &out), 1);
  EXPECT_EQ(pack->rect_hashes.size(), 1u);
  vram[0] ^= 1;  // only tracking's invalidation makes the cache forget
  EXPECT_EQ(parts(q, 0, &out), 1);
  pack->match_cache.clear();
  EXPECT_EQ(parts(q, 0, &out), 1);  // the rectangle hash is reused
  pack->match_cache.clear(), pack->rect_hashes.clear();
  EXPECT_EQ(parts(q, 0, &out), 0);  // hashed afresh: the page changed

  pack->max_hash_cache_entries = 0;
  pack->match_cache.clear(), pack->rect_hashes.clear();
  // Flipping the same bit again restores the word, so the page matches once more.
  vram[0] ^= 1;
  EXPECT_EQ(parts(q, 0, &out), 1);
  // With a limit of zero the hash is computed for the match but not kept.
  EXPECT_TRUE(pack->rect_hashes.empty());
}

// A draw refused for its page origin or its reversed range answers 0 before either cache is
// touched. Bad arguments answer -1 instead.
TEST_F(MatchTest, InvalidDrawsGiveZeroAndCacheNothing) {
  add(c16_page_key(vram, 0, 0, 16, 16));
  std::vector<XxhTextureMatch> out;
  EXPECT_EQ(parts(draw(vram, 2, 0, 15, 0, 15, 0, 128), 0, &out), 0);
  EXPECT_EQ(parts(draw(vram, 2, 9, 8, 0, 15), 0, &out), 0);
  EXPECT_TRUE(pack->match_cache.empty());
  EXPECT_TRUE(pack->rect_hashes.empty());
  size_t count = 7;
  const HdTextureDrawQuery q = draw(vram, 2, 0, 15, 0, 15);
  EXPECT_EQ(xxh_texture_pack_match_parts(nullptr, &q, 0, nullptr, 0, &count), -1);
  // The count is reset even when the pack is null.
  EXPECT_EQ(count, 0u);
  // A null list is refused when its capacity says there is room in it.
  EXPECT_EQ(xxh_texture_pack_match_parts(pack.get(), &q, 0, nullptr, 1, &count), -1);
  EXPECT_EQ(xxh_texture_pack_match_parts(pack.get(), &q, 0, nullptr, 0, nullptr), -1);
}

TEST_F(MatchTest, AnExhaustedSearchIsNotedOnce) {
  const uint64_t hash = track(0, 0, 256, 2);
  // 256 entries fill the first row, and the 257th goes to the start of the second.
  for (uint16_t i = 0; i < 257; ++i) add(c16_upload_key(hash, 256, 2, i % 256, i / 256, 1, 1));
  std::vector<XxhTextureMatch> out;
  const uint64_t ignored = pack->ignored_count;
  EXPECT_EQ(parts(draw(vram, 2, 0, 255, 0, 1), 0, &out), -1);
  // The same draw, now semi-transparent, fails the same way but must not raise the count or add a
  // second note.
  EXPECT_EQ(parts(draw(vram, 2, 0, 255, 0, 1), 1, &out), -1);
  EXPECT_EQ(pack->ignored_count, ignored + 1);
  EXPECT_NE(pack->notes.find("page candidate geometry/hash budget exceeded"), std::string::npos);
}

}  // namespace
