// The hash-named pack over real folders: catalogue, upload tracking, matching, the tracking state
// block, the decode cache and the preload.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/test_time.h"
#include "textures/hd_texture_pack_internal.h"
#include "textures/tests/texture_fixtures.h"
#include "textures/texture_preload.h"

namespace fs = std::filesystem;

namespace {

// VRAM is addressed as y * 1024 + x in 16-bit words over 512 lines. The CLUT hash and the match
// both refuse a buffer one word smaller than this.
constexpr uint64_t kVramWords = 1024 * 512;

// The parent folders are made first because ofstream doesn't create them. The temporary stream
// closes at the end of the statement, so the file is complete before a pack reads the folder.
// Binary mode keeps the "\r\n" of the ini tests unchanged.
void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Destroys the pack when the scope ends, also when a failed ASSERT returns early from a test. The
// pointer may still be null then, after a refused create or a manual destroy.
struct PackPtr {
  HdTexturePack* p = nullptr;
  ~PackPtr() { hd_texture_pack_destroy(p); }
};

// Returns the refusal text for a root, or "" when create succeeds, so comparing the result with a
// message also fails if the pack was accepted. A refused create must leave the pack pointer null.
std::string create_error(const std::string& root) {
  PackPtr pack;
  char err[256];
  if (hd_texture_pack_create(root.c_str(), &pack.p, err, sizeof err)) return "";
  EXPECT_EQ(pack.p, nullptr);
  return err;
}

// A pack built in memory: keys without files, for tracking and matching.
std::unique_ptr<HdTexturePack> memory_pack(std::initializer_list<std::pair<uint64_t, bool>> keys) {
  auto pack = std::make_unique<HdTexturePack>();
  for (const auto& [key, ambiguous] : keys) {
    // The texture hash is the upper half of the key and the palette hash the lower half. Create is
    // bypassed here, so the entries and the set of texture hashes must be filled together.
    pack->entries[key] = HdEntryRecord{uint32_t(key >> 32), uint32_t(key), "p", "", ambiguous};
    pack->texture_hashes.insert(uint32_t(key >> 32));
  }
  return pack;
}

// Returns a copy, so the result stays usable after later uploads or invalidations change the pack.
// An index past the end throws.
std::vector<HdFragment> fragments_of(HdTexturePack* pack, size_t i) { return pack->uploads.at(i).fragments; }

// A fragment is a rectangle in VRAM plus the place inside the original upload where its pixels
// came from. Both parts must agree.
bool same(const HdFragment& a, const HdFragment& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.src_x == b.src_x &&
         a.src_y == b.src_y;
}


}  // namespace

// ---- Catalogue ---------------------------------------------------------------------------------

TEST(HdTexturePackCatalogue, FileNamesAreAcceptedOrRefused) {
  // The key is read only for accepted names; refused ones carry a 0 as filler.
  struct Case {
    const char* name;
    bool accepted;
    uint64_t key;
  };
  // An accepted name is one to eight hex digits, a dash, then one to eight hex digits or "index"
  // in either case, and a .png extension. "ABC-1.PNG" gives 0xABC in the upper half and 1 in the
  // lower, while "index" stands for 0xFFFFFFFF and is valid only after the dash.
  const Case cases[] = {
      {"1a2b3c4d-5e6f7a8b.png", true, 0x1a2b3c4d5e6f7a8bull},
      {"ABC-1.PNG", true, 0xABC00000001ull},
      {"0-0.png", true, 0},
      {"12ab-INDEX.png", true, 0x12abFFFFFFFFull},
      {"1a2b3c4d.png", false, 0},
      {"1-2-3.png", false, 0},
      {"-1.png", false, 0},
      {"1-.png", false, 0},
      {"123456789-1.png", false, 0},
      {"0x12-34.png", false, 0},
      {"12 -34.png", false, 0},
      {"12-3g.png", false, 0},
      {"index-12.png", false, 0},
      {"12-34.jpg", false, 0},
      {"12-34.png.bak", false, 0},
      {"12-34.tar.png", false, 0},
  };
  for (const Case& c : cases) {
    TvTempDir dir;
    touch(dir.path() / c.name);
    // Without this file a refused name would leave no numeric PNG at all, and create would fail
    // instead of returning a pack whose count can be checked. Its key differs from those of the
    // cases, so the count is 2 or 1.
    touch(dir.path() / "ffff-ffff.png");  // keeps the folder a pack
    PackPtr pack;
    char err[256];
    ASSERT_EQ(hd_texture_pack_create(dir.str().c_str(), &pack.p, err, sizeof err), 1) << c.name << ": " << err;
    EXPECT_EQ(pack.p->png_count, c.accepted ? 2u : 1u) << c.name;
    if (c.accepted) {
      EXPECT_EQ(hd_texture_pack_lookup(pack.p, uint32_t(c.key >> 32), uint32_t(c.key), nullptr), 1) << c.name;
    }
  }
}

// All three names parse to the key 0xABC00000001, since letter case and leading zeros don't
// matter. The count of 3 needs a file system that keeps abc-1.png and ABC-1.png apart.
TEST(HdTexturePackCatalogue, DuplicateKeysAreAmbiguousAndTheFirstPathStays) {
  TvTempDir dir;
  touch(dir.path() / "abc-1.png");
  touch(dir.path() / "ABC-1.png");
  touch(dir.path() / "00000abc-1.png");
  PackPtr pack;
  char err[256];
  ASSERT_EQ(hd_texture_pack_create(dir.str().c_str(), &pack.p, err, sizeof err), 1) << err;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(pack.p, &info);
  EXPECT_EQ(info.png_count, 3u);
  EXPECT_EQ(info.ambiguous_count, 1u);
  // An ambiguous key isn't counted as a replacement, so the only key here leaves the count at 0.
  EXPECT_EQ(info.replacement_count, 0u);
  // This file was written last but comes first in byte order, so the kept path doesn't follow the
  // order of creation.
  EXPECT_EQ(fs::path(pack.p->entries.at(0xABC00000001ull).path).filename(), "00000abc-1.png");
  HdTextureLookup out;
  // Result 2 means the key exists but is ambiguous. The null path keeps a caller from loading one
  // of the candidates by accident.
  EXPECT_EQ(hd_texture_pack_lookup(pack.p, 0xABC, 1, &out), 2);
  EXPECT_EQ(out.path, nullptr);
}

TEST(HdTexturePackCatalogue, FlatAndNestedLayoutsAndTheirRefusals) {
  TvTempDir dir;
  const fs::path flat = dir.path() / "flat";
  touch(flat / "1-2.png");
  touch(flat / "x-texture-replacements" / "3-4.png");
  // The flat folder has no ini of its own, so the value for 1-2 can only come from this one in its
  // parent.
  touch(dir.path() / "Hashes.ini", "1-2=parent\n");
  PackPtr a;
  char err[256];
  // The root is normalised before it is stored, so the detour through ".." and the trailing "."
  // disappear.
  ASSERT_EQ(hd_texture_pack_create((dir.str() + "/flat/../flat/.").c_str(), &a.p, err, sizeof err), 1) << err;
  EXPECT_EQ(a.p->root, flat.string());
  EXPECT_EQ(a.p->entries.size(), 1u) << "a flat root ignores the replacements folder";
  EXPECT_EQ(a.p->entries.at(0x100000002ull).ini_value, "parent");

  const fs::path nested = dir.path() / "nested";
  touch(nested / "Hashes.ini", "3-4 = mine\n");
  touch(nested / "Game-Texture-Replacements" / "3-4.png");
  PackPtr b;
  ASSERT_EQ(hd_texture_pack_create(nested.c_str(), &b.p, err, sizeof err), 1) << err;
  EXPECT_EQ(b.p->replacements_dir, (nested / "Game-Texture-Replacements").string());
  EXPECT_EQ(b.p->entries.at(0x300000004ull).ini_value, "mine");

  // A second folder with the suffix makes the choice unclear, so a root that was accepted a moment
  // ago is now refused.
  touch(nested / "b-texture-replacements" / "5-6.png");
  EXPECT_EQ(create_error(nested.string()), "pack root must contain exactly one *-texture-replacements directory");
  const fs::path bare = dir.path() / "bare";
  // A nested layout needs Hashes.ini in the root itself. The one in the parent folder, which
  // served the flat root, doesn't count here.
  touch(bare / "a-texture-replacements" / "3-4.png");
  EXPECT_EQ(create_error(bare.string()), "no numeric PNGs or Hashes.ini + replacement directory found");
  const fs::path empty = dir.path() / "empty";
  touch(empty / "Hashes.ini");
  fs::create_directories(empty / "a-texture-replacements");
  EXPECT_EQ(create_error(empty.string()), "replacement directory has no numeric PNGs");
  EXPECT_EQ(create_error(dir.str() + "/missing"), "HD asset root is not a directory");
}

TEST(HdTexturePackCatalogue, HashesIniLines) {
  TvTempDir dir;
  touch(dir.path() / "1a-2.png");
  touch(dir.path() / "1b-2.png");
  touch(dir.path() / "1c-2.png");
  // A later line for the same key wins, lines starting with # or ; add nothing, and the value
  // begins after the first "=", with spaces and the carriage return trimmed. That turns "1c-2 =
  // a=b " into "a=b". An empty value isn't counted, but a key without a PNG, such as 99-1, is.
  touch(dir.path() / "Hashes.ini",
        "[section]\r\n1A-2 = first\r\n1a-2=second\r\n# 1b-2 = comment\r\n1b-2 =\r\n; 1c-2 = x\r\n1c-2 = a=b \r\n"
        "no equals\r\n99-1 = nobody\r\n");
  PackPtr pack;
  char err[256];
  ASSERT_EQ(hd_texture_pack_create(dir.str().c_str(), &pack.p, err, sizeof err), 1) << err;
  EXPECT_EQ(pack.p->entries.at(0x1a00000002ull).ini_value, "second");
  EXPECT_EQ(pack.p->entries.at(0x1b00000002ull).ini_value, "");
  EXPECT_EQ(pack.p->entries.at(0x1c00000002ull).ini_value, "a=b");
  EXPECT_EQ(pack.p->ini_count, 3u);  // 1a-2, 1c-2, 99-1
}

TEST(HdTexturePackCatalogue, IdentityComesFromTheKeysOnly) {
  TvTempDir a, b;
  touch(a.path() / "0-index.png");
  touch(b.path() / "0-INDEX.PNG");
  touch(b.path() / "Hashes.ini", "0-index = x\n");
  PackPtr pa, pb;
  char err[256];
  ASSERT_EQ(hd_texture_pack_create(a.str().c_str(), &pa.p, err, sizeof err), 1);
  ASSERT_EQ(hd_texture_pack_create(b.str().c_str(), &pb.p, err, sizeof err), 1);
  // The expected identity is a 32-bit FNV-1a hash over the eight bytes of the key, lowest byte
  // first. For 0-index that is four 0xFF bytes followed by four zeros. The ini text and the
  // spelling of the file name don't enter into it.
  uint32_t h = 0x811C9DC5u;
  const uint64_t key = 0xFFFFFFFFull;
  for (int i = 0; i < 8; ++i) h = (h ^ uint32_t((key >> (8 * i)) & 0xFF)) * 0x01000193u;
  EXPECT_EQ(hd_texture_pack_identity(pa.p), h);
  EXPECT_EQ(hd_texture_pack_identity(pb.p), h);
  // The catalogue is built at creation, so a new pack is opened over the changed folder to see the
  // added key.
  touch(b.path() / "1-1.png");
  PackPtr pc;
  ASSERT_EQ(hd_texture_pack_create(b.str().c_str(), &pc.p, err, sizeof err), 1);
  EXPECT_NE(hd_texture_pack_identity(pc.p), h);
}

TEST(HdTexturePackCatalogue, CrcAndClutCrc) {
  // Words are hashed low byte first, so 0x3231 supplies "1" and then "2".
  const uint16_t words[2] = {0x3231, 0x3433};  // "1234"
  EXPECT_EQ(hd_texture_crc32_words_le(words, 2), 0x9BE3E0A3u);
  EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 2), 0u);
  std::vector<uint16_t> vram(kVramWords);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 7);
  uint16_t clut[16];
  for (int i = 0; i < 16; ++i) clut[i] = vram[size_t(5) * 1024 + ((1020 + i) & 1023)];
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), kVramWords, 1020, 5, 0), hd_texture_crc32_words_le(clut, 16));
  // Depth 2 is 15-bit colour, which has no palette, so the hash is 0. Match keys for such draws
  // rely on that value.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), kVramWords, 1020, 5, 2), 0u);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), kVramWords - 1, 1020, 5, 0), 0u);
}

// ---- Tracking ----------------------------------------------------------------------------------

TEST(HdTexturePackTracking, WrappingUploadAndOneWordWrite) {
  auto pack = memory_pack({});
  const std::vector<uint16_t> px(64 * 64, 1);
  ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), 1000, 500, 64, 64, px.data(), px.size(), nullptr), 1);
  // The upload crosses both edges. 1000 + 64 leaves 24 columns on the right and 40 from x 0; 500 +
  // 64 leaves 12 lines at the bottom and 52 from y 0. The last two numbers keep each piece's
  // offset within the upload.
  const std::vector<HdFragment> want = {
      {1000, 500, 24, 12, 0, 0}, {0, 500, 40, 12, 24, 0}, {1000, 0, 24, 52, 0, 12}, {0, 0, 40, 52, 24, 12}};
  const auto got = fragments_of(pack.get(), 0);
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(same(got[i], want[i])) << i;
  EXPECT_EQ(pack->uploads[0].cells.size(), 512u);

  auto b = memory_pack({});
  ASSERT_EQ(hd_texture_pack_track_upload(b.get(), 100, 100, 64, 64, px.data(), px.size(), nullptr), 1);
  // Removing one word splits the rectangle into the full-width lines above, those below, and the
  // left and right rests of the cut line. The word is at offset 30, 20, so the pieces hold 1280 +
  // 2752 + 30 + 33 = 4095 of 4096 words.
  hd_texture_pack_invalidate(b.get(), 130, 120, 1, 1);
  const auto cut = fragments_of(b.get(), 0);
  ASSERT_EQ(cut.size(), 4u);
  EXPECT_TRUE(same(cut[0], {100, 100, 64, 20, 0, 0}));
  EXPECT_TRUE(same(cut[1], {100, 121, 64, 43, 0, 21}));
  EXPECT_TRUE(same(cut[2], {100, 120, 30, 1, 0, 20}));
  EXPECT_TRUE(same(cut[3], {131, 120, 33, 1, 31, 20}));

  // The same pixels again replace the older upload; a short pixel count changes nothing.
  ASSERT_EQ(hd_texture_pack_track_upload(b.get(), 100, 100, 64, 64, px.data(), px.size(), nullptr), 1);
  ASSERT_EQ(b->uploads.size(), 1u);
  // The replacement takes a new serial instead of reusing the old one, so serials keep rising in
  // upload order.
  EXPECT_EQ(b->uploads[0].serial, 2u);
  EXPECT_EQ(hd_texture_pack_track_upload(b.get(), 0, 0, 64, 64, px.data(), px.size() - 1, nullptr), 0);
  // One word wider than VRAM is refused, even though there are enough pixels.
  EXPECT_EQ(hd_texture_pack_track_upload(b.get(), 0, 0, 1025, 1, px.data(), px.size(), nullptr), 0);
  EXPECT_EQ(b->uploads.size(), 1u);
}

TEST(HdTexturePackTracking, DebugListingNewestFirstAndCut) {
  auto pack = memory_pack({});
  const std::vector<uint16_t> px(16 * 16, 3);
  hd_texture_pack_track_upload(pack.get(), 0, 0, 16, 16, px.data(), px.size(), nullptr);
  // Overlaps the first upload from 8 to 15 on both axes, so the point 10, 10 now belongs to the
  // newer one.
  hd_texture_pack_track_upload(pack.get(), 8, 8, 16, 16, px.data(), px.size(), nullptr);
  char buf[512];
  ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 10, 10, buf, sizeof buf), 1);
  const std::string one = buf;
  // rfind with position 0 tests whether the text starts with this prefix.
  EXPECT_EQ(one.rfind("{\"serial\":2,", 0), 0u) << one;
  EXPECT_NE(one.find("\"rect\":[8,8,16,16],\"src\":[0,0],\"in_pack\":0}"), std::string::npos) << one;
  // A buffer too small for the listing makes the call return 0.
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 2, 2, buf, 10), 0);
}

// ---- Matching ----------------------------------------------------------------------------------

struct HdMatchTest : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(kVramWords);

  // Writes a pattern into VRAM and tracks it as an upload; returns its CRC.
  uint32_t upload(HdTexturePack* pack, int x, int y, int w, int h, uint16_t seed) {
    std::vector<uint16_t> block(size_t(w) * h);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        // crc_of repeats this formula, and the two must stay the same, or the keys built in
        // advance no longer match the uploads.
        const uint16_t v = uint16_t(seed + i * 31 + j);
        block[size_t(i) * w + j] = v;
        // The masks wrap at the VRAM edges, as the tracker does, so a block starting at x 960 with
        // width 256 ends at x 191.
        vram[size_t((y + i) & 511) * 1024 + ((x + j) & 1023)] = v;
      }
    uint32_t crc = 0;
    hd_texture_pack_track_upload(pack, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), block.data(), block.size(),
                                 &crc);
    return crc;
  }
  // Gives the hash before anything is uploaded, because the pack's keys must exist when the upload
  // is tracked and matched.
  uint32_t crc_of(int w, int h, uint16_t seed) {
    std::vector<uint16_t> block(size_t(w) * h);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) block[size_t(i) * w + j] = uint16_t(seed + i * 31 + j);
    return hd_texture_crc32_words_le(block.data(), block.size());
  }
  HdTextureDrawQuery query(uint16_t page_x, uint8_t depth, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1) {
    return {page_x, 0, depth, u0, u1, v0, v1, 0, 480, vram.data(), kVramWords};
  }
};

TEST_F(HdMatchTest, CoverageOverwritesStraddlingAndIndexEntries) {
  for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = uint16_t(0x100 + i);  // the 4-bit CLUT
  const uint32_t clut = hd_texture_hash_clut(vram.data(), kVramWords, 0, 480, 0);
  const uint32_t tex = crc_of(16, 64, 7);
  // The exact key for this palette, not an index entry, so the match depends on both hashes.
  auto pack = memory_pack({{uint64_t(tex) << 32 | clut, false}});
  ASSERT_EQ(upload(pack.get(), 64, 0, 16, 64, 7), tex);
  HdTextureMatch m;
  // At depth 0 four texels share a word, so u 8 to 63 covers words 2 to 15 of the upload. That is
  // why source_x is 2, while v 4 gives source_y 4 directly.
  HdTextureDrawQuery q = query(64, 0, 8, 63, 4, 63);
  ASSERT_EQ(hd_texture_pack_match(pack.get(), &q, &m), 1);
  EXPECT_EQ(m.texture_hash, tex);
  EXPECT_EQ(m.clut_hash, clut);
  EXPECT_EQ(m.source_x, 2);
  EXPECT_EQ(m.source_y, 4);
  EXPECT_EQ(hd_texture_pack_match(pack.get(), &q, nullptr), 1);

  hd_texture_pack_invalidate(pack.get(), 64, 0, 16, 2);  // above the sampled lines
  EXPECT_EQ(hd_texture_pack_match(pack.get(), &q, &m), 1) << "an overwrite outside the draw keeps the match";
  EXPECT_EQ(m.source_y, 4);
  hd_texture_pack_invalidate(pack.get(), 70, 30, 1, 1);
  EXPECT_EQ(hd_texture_pack_match(pack.get(), &q, &m), 0) << "an overwrite inside ends it";

  // Two uploads side by side: a draw across both has no covering upload.
  const uint32_t left = crc_of(8, 16, 50), right = crc_of(8, 16, 90);
  auto two = memory_pack({{uint64_t(left) << 32 | 0xFFFFFFFFu, false}, {uint64_t(right) << 32 | 0xFFFFFFFFu, false}});
  upload(two.get(), 128, 0, 8, 16, 50);
  upload(two.get(), 136, 0, 8, 16, 90);
  // u 0 to 63 reads words 128 to 143, half from each upload. Starting at u 32 instead reads 136 to
  // 143, which lie wholly in the right one.
  HdTextureDrawQuery across = query(128, 0, 0, 63, 0, 15);
  EXPECT_EQ(hd_texture_pack_match(two.get(), &across, &m), 0);
  HdTextureDrawQuery inside = query(128, 0, 32, 63, 0, 15);
  ASSERT_EQ(hd_texture_pack_match(two.get(), &inside, &m), 1) << "index entry for any palette";
  EXPECT_EQ(m.clut_hash, 0xFFFFFFFFu);
  EXPECT_EQ(m.texture_hash, right);
}

TEST_F(HdMatchTest, AmbiguousExactEntryBlocksTheIndexFallback) {
  const uint32_t tex = crc_of(64, 64, 9);
  // A 15-bit draw has palette hash 0, so the first key is its exact entry. Being ambiguous, it
  // ends the search with 2.
  auto pack = memory_pack({{uint64_t(tex) << 32, true}, {uint64_t(tex) << 32 | 0xFFFFFFFFu, false}});
  upload(pack.get(), 192, 0, 64, 64, 9);
  HdTextureDrawQuery q = query(192, 2, 0, 63, 0, 63);
  EXPECT_EQ(hd_texture_pack_match(pack.get(), &q, nullptr), 2);
  // A 15-bit draw never uses an index entry.
  auto index_only = memory_pack({{uint64_t(tex) << 32 | 0xFFFFFFFFu, false}});
  upload(index_only.get(), 192, 0, 64, 64, 9);
  EXPECT_EQ(hd_texture_pack_match(index_only.get(), &q, nullptr), 0);
  HdTextureDrawQuery bad = q;
  bad.depth = 3;
  EXPECT_EQ(hd_texture_pack_match(pack.get(), &bad, nullptr), -1);
  bad = q;
  bad.vram_words = kVramWords - 1;
  EXPECT_EQ(hd_texture_pack_match(pack.get(), &bad, nullptr), -1);
  HdTextureMatch m;
  // Filled with a pattern first, so the zero serial below proves that a refused call clears the
  // result.
  std::memset(&m, 0xAB, sizeof m);
  EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), 0x180, 0, 0, 0, 1, 0, 1, vram.data(), kVramWords, &m), -1);
  EXPECT_EQ(m.upload_serial, 0u);
}

TEST_F(HdMatchTest, PageAt960WrapsAndManyCandidatesMatchLikeFew) {
  const uint32_t tex = crc_of(256, 16, 3);
  auto pack = memory_pack({{uint64_t(tex) << 32, false}});
  upload(pack.get(), 960, 0, 256, 16, 3);
  // 256 words from x 960 reach the edge after 64 and go on for 192 from x 0. The match must accept
  // both fragments together, as they belong to one upload.
  HdTextureDrawQuery q = query(960, 2, 0, 255, 0, 15);
  HdTextureMatch m;
  ASSERT_EQ(hd_texture_pack_match(pack.get(), &q, &m), 1);
  EXPECT_EQ(m.upload_width, 256);

  // Over 64 serials in the touched cells: small uploads beside the matching one, all in one cell.
  const uint32_t big = crc_of(8, 8, 1000);
  auto crowded = memory_pack({{uint64_t(big) << 32, false}});
  // Seventy single words at x 16 to 31, y 16 to 20, none overlapping another or the 8 x 8 block at
  // the origin. With that block, cell 0 holds 71 serials.
  for (int i = 0; i < 70; ++i) upload(crowded.get(), 16 + (i % 16), 16 + i / 16, 1, 1, uint16_t(i));
  upload(crowded.get(), 0, 0, 8, 8, 1000);
  HdTextureDrawQuery small = query(0, 2, 0, 7, 0, 7);
  EXPECT_EQ(hd_texture_pack_match(crowded.get(), &small, &m), 1);
  EXPECT_GT(crowded->cells[0].size(), 64u);
}

// ---- Tracking state ----------------------------------------------------------------------------

TEST(HdTexturePackState, RoundTripAndRefusals) {
  auto pack = memory_pack({});
  const std::vector<uint16_t> px(64 * 64, 5);
  hd_texture_pack_track_upload(pack.get(), 1000, 500, 64, 64, px.data(), px.size(), nullptr);
  // Only 64 of the 4096 pixels are needed: a longer buffer is fine, a shorter one is not. The
  // block falls inside the wrapped piece at x 0, y 0 and cuts it into four.
  hd_texture_pack_track_upload(pack.get(), 10, 10, 8, 8, px.data(), px.size(), nullptr);
  hd_texture_pack_invalidate(pack.get(), 12, 12, 1, 1);
  void* block = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(hd_texture_pack_tracking_state_save(pack.get(), &block, &size), 1);
  // The saved block belongs to the caller, who copies what is needed and releases it with
  // std::free.
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
  std::free(block);
  // A header of 24 bytes, 20 per upload and 12 per fragment: 24 + 40 + 132 = 196.
  EXPECT_EQ(size, 24u + 2 * 20 + (7 + 4) * 12) << "the 8 x 8 upload cut the wrapping one into 7";

  auto fresh = memory_pack({});
  ASSERT_EQ(hd_texture_pack_tracking_state_load(fresh.get(), bytes.data(), bytes.size()), 1);
  ASSERT_EQ(hd_texture_pack_tracking_state_save(fresh.get(), &block, &size), 1);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size), bytes);
  std::free(block);
  EXPECT_EQ(fresh->uploads[0].cells.size(), 512u) << "the grid is rebuilt";

  // Applies one change to a copy of the good block and demands that both the check and the load
  // turn it down, so the two can't drift apart.
  const auto refused = [&](const std::function<void(std::vector<uint8_t>&)>& mutate) {
    std::vector<uint8_t> b = bytes;
    mutate(b);
    return hd_texture_pack_tracking_state_check(b.data(), b.size()) == 0 &&
           hd_texture_pack_tracking_state_load(fresh.get(), b.data(), b.size()) == 0;
  };
  EXPECT_TRUE(refused([](auto& b) { b.push_back(0); }));
  EXPECT_TRUE(refused([](auto& b) { b.pop_back(); }));
  EXPECT_TRUE(refused([](auto& b) { b[20] = 1; }));                      // reserved
  EXPECT_TRUE(refused([](auto& b) { b[4] = 2; }));                       // version
  EXPECT_TRUE(refused([](auto& b) { std::memset(&b[8], 0, 8); }));       // next serial 0
  // Two uploads were tracked, so the stored next serial was 3; lowering it to 2 collides with the
  // second upload.
  EXPECT_TRUE(refused([](auto& b) { b[8] = 2; }));                       // serial 2 not below next
  // Start of the second upload's record: the header, the first record and its seven fragments come
  // before it, 128 bytes in all. Its own fragments begin 20 bytes further on.
  const size_t second = 24 + 20 + 7 * 12;
  EXPECT_TRUE(refused([&](auto& b) { b[second] = 1; }));  // both uploads serial 1
  EXPECT_TRUE(refused([&](auto& b) { std::memcpy(&b[second + 32], &b[second + 20], 12); }));  // overlapping fragments
  EXPECT_TRUE(refused([](auto& b) { std::memset(&b[24 + 16], 0, 4); }));  // fragment count 0
  EXPECT_EQ(fresh->uploads.size(), 2u) << "refused blocks leave the pack alone";
}

TEST(HdTexturePackState, UploadLimit) {
  auto pack = memory_pack({});
  for (uint32_t i = 0; i < 8192; ++i) {
    HdUpload u{};
    u.serial = i + 1;
    u.width = 1, u.height = 1;
    u.fragments = {{i % 1024, i / 1024, 1, 1, 0, 0}};
    pack->uploads.push_back(u);
  }
  // Must be above the serials in use, or the load would refuse the block for that reason.
  pack->next_serial = 8193;
  void* block = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(hd_texture_pack_tracking_state_save(pack.get(), &block, &size), 1);
  auto other = memory_pack({});
  EXPECT_EQ(hd_texture_pack_tracking_state_load(other.get(), block, size), 1);
  EXPECT_EQ(other->uploads.size(), 8192u);
  std::free(block);
  pack->uploads.push_back(HdUpload{8193, 0, 1, 1, {}, {{0, 100, 1, 1, 0, 0}}, {}});
  pack->next_serial = 8194;
  EXPECT_EQ(hd_texture_pack_tracking_state_save(pack.get(), &block, &size), 0);
  // The pointer still held the block freed above; a failed save must reset it so that a caller
  // doesn't free it twice.
  EXPECT_EQ(block, nullptr);
}

// ---- Decode cache and preload ------------------------------------------------------------------

struct HdDecodeTest : ::testing::Test {
  TvTempDir dir;
  PackPtr pack;

  // Files are named from 1 up in hex with palette hash 0, so image k has the key k << 32. Decoded
  // pixels take four bytes, which gives a 4 x 4 image a stride of 16.
  void make(int count, int side = 4) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%x-0.png", i + 1);
      fixture_write(dir.file(name), fixture_png(side, side));
    }
    char err[256];
    ASSERT_EQ(hd_texture_pack_create(dir.str().c_str(), &pack.p, err, sizeof err), 1) << err;
  }
  int request(uint32_t tex) { return hd_texture_pack_request_decode(pack.p, tex, 0); }
  // Polls until the answer is no longer 0, so a failure (-1) ends the wait early, then asks again
  // to tell success from failure. Each poll is also a request, which queues the key again if it
  // was dropped.
  bool ready(uint32_t tex) {
    return tv_wait_until([&] { return request(tex) != 0; }, 30) && request(tex) == 1;
  }
};

TEST_F(HdDecodeTest, RequestsQueueDecodeAndHandOut) {
  make(40);
  HdTexturePixels px;
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 0, &px), 0) << "acquire queues nothing";
  EXPECT_EQ(hd_texture_pack_request_decode(pack.p, 99, 0), -1);
  EXPECT_EQ(request(1), 0);
  ASSERT_TRUE(ready(1));
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 0, &px), 1);
  EXPECT_EQ(px.width, 4);
  EXPECT_EQ(px.stride, 16);
  // Pixels handed out outlive the cache's copy.
  hd_texture_pack_set_decode_budget(pack.p, 0);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.p, 1, 0, nullptr), -1);
  EXPECT_EQ(px.pixels[0], 0);  // gradient's first pixel is black-red 0
  hd_texture_pixels_release(&px);
  EXPECT_EQ(px.handle, nullptr);
  EXPECT_EQ(request(2), -1) << "budget 0 turns on-demand decoding off";
}

TEST_F(HdDecodeTest, QueueHoldsThirtyTwoKeys) {
  make(40);
  // 32 keys waiting (the thread is not started yet, so nothing drains them).
  for (uint32_t k = 1; k <= 32; ++k) {
    // A waiting key needs both an item and a queue entry, so the test fills the two together.
    pack.p->decode.items.emplace(uint64_t(k) << 32, HdDecodeItem{0, "x", nullptr, 0, 0, false});
    pack.p->decode.queue.push_back(uint64_t(k) << 32);
  }
  // A full queue answers 0 as for a pending decode, so the caller simply asks again later.
  EXPECT_EQ(request(33), 0);
  EXPECT_EQ(pack.p->decode.items.count(uint64_t(33) << 32), 0u) << "a 33rd key is not remembered";
  EXPECT_FALSE(pack.p->decode.started);
}

TEST_F(HdDecodeTest, EvictionSparesPreloadedItems) {
  make(3, 16);  // 1024 bytes each
  TexturePreloadStats st;
  // Each 16 x 16 image takes 1024 bytes, so the cap admits one and the other two count as over the
  // cap, not as failed. The result is 0 because not everything was loaded.
  ASSERT_EQ(hd_texture_pack_preload(pack.p, 1024, 2, &st), 0);
  EXPECT_EQ(st.total, 3);
  EXPECT_EQ(st.loaded, 1);
  EXPECT_EQ(st.over_cap, 2);
  EXPECT_EQ(st.failed, 0);
  EXPECT_EQ(st.bytes, 1024u);
  hd_texture_pack_set_decode_budget(pack.p, 1024);
  uint32_t preloaded = 0;
  // Which image won the cap depends on thread timing, so the test finds out by asking. Each key is
  // asked once, and the other two merely get queued.
  for (uint32_t k = 1; k <= 3; ++k)
    if (request(k) == 1) preloaded = k;
  ASSERT_NE(preloaded, 0u);
  // Picks the two other keys in rising order: a preloaded 1 gives 2 and 3, 2 gives 1 and 3, and 3
  // gives 1 and 2.
  const uint32_t a = preloaded == 1 ? 2 : 1, b = preloaded == 3 ? 2 : 3;
  ASSERT_TRUE(ready(a));
  ASSERT_TRUE(ready(b)) << "the newcomer evicts the older on-demand item, not the preloaded one";
  // The decode thread shares this map, so it must be read under the lock.
  std::lock_guard<std::mutex> lock(pack.p->decode.mutex);
  EXPECT_EQ(pack.p->decode.items.count(uint64_t(a) << 32), 0u);
  EXPECT_EQ(pack.p->decode.items.count(uint64_t(preloaded) << 32), 1u);
}

// An on-demand decode of one image, queued, decoding or done before the preload's merge: the preload
// holds every image all the same, and a second preload finds them all held.
TEST_F(HdDecodeTest, PreloadAgainDecodesNothingAndTakesOverOnDemand) {
  make(6);
  EXPECT_EQ(request(6), 0);
  TexturePreloadStats st;
  EXPECT_EQ(hd_texture_pack_preload(pack.p, 1 << 20, 4, &st), 1);
  EXPECT_EQ(st.total, 6);
  EXPECT_EQ(st.loaded, 6);
  EXPECT_EQ(request(6), 1);
  TexturePreloadStats again;
  EXPECT_EQ(hd_texture_pack_preload(pack.p, 1 << 20, 4, &again), 1);
  EXPECT_EQ(again.loaded, st.loaded);
  EXPECT_EQ(again.bytes, st.bytes);
  // The six 4 x 4 images hold 384 bytes, far more than a cap of 1.
  EXPECT_EQ(hd_texture_pack_preload(pack.p, 1, 4, &again), -1) << "a cap below what is held";
  EXPECT_EQ(again.failed, again.total - again.loaded);
}

TEST_F(HdDecodeTest, DestroyWhileDecoding) {
  make(20, 64);
  // Leaves up to twenty larger decodes waiting or running, so destroy has to stop the thread with
  // work still in the queue.
  for (uint32_t k = 1; k <= 20; ++k) request(k);
  hd_texture_pack_destroy(pack.p);
  // Keeps the fixture's own destructor from destroying the pack a second time.
  pack.p = nullptr;
}

TEST(TexturePreloadPool, CapReachedHalfwayNeverOverReserves) {
  psx_texpreload::Allowance allowance;
  allowance.cap = 1000;
  std::atomic<uint64_t> granted{0};
  // 200 items of 10 ask for 2000 against a cap of 1000, so four threads compete for the last
  // grants. The two totals must both end at exactly 1000.
  const int errors = psx_texpreload::run(200, 4, [&](size_t i) {
    if (allowance.reserve(10)) granted += 10;
    // Thrown after the reservation: the pool counts it as one error and carries on with the other
    // items.
    if (i == 7) throw std::runtime_error("item");
  });
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(granted.load(), 1000u);
  EXPECT_EQ(allowance.reserved.load(), 1000u);
  EXPECT_EQ(psx_texpreload::run(0, 0, [](size_t) {}), 0);
}
