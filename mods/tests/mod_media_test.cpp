// Donor media: the four kinds on mkdisc images and cartridge files, their refusals, and the
// ISO 9660 view over Mode 2 data.
#include "mods/mod_media.h"

#include <gtest/gtest.h>

#include "disc/tests/disc_test_util.h"
#include "mods/mod_packages.h"

using namespace TessivaneV4;

namespace {

// Gives the digest in the form load_mod_media takes as its last input, so each test can derive the
// expected value from the bytes it built itself.
std::string sha(const std::vector<uint8_t>& bytes) {
  return fingerprint_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The Mode 2 form of the data track straight from mkdisc's raw sectors.
std::vector<uint8_t> mode2_of(const mkdisc::Image& image) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t>& raw = image.tracks[0].raw;
  // Drops the first 16 bytes of each 2352-byte raw sector (sync pattern and header) and keeps the
  // other 2336. The raw size must be a whole number of sectors, or the last range would run past
  // the end of the vector.
  for (size_t at = 0; at < raw.size(); at += 2352) out.insert(out.end(), raw.begin() + at + 16, raw.begin() + at + 2352);
  return out;
}

struct Loaded {
  bool ok;
  std::string error;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

Loaded load(const std::string& path, const std::string& kind, uint64_t size, const std::string& digest) {
  Loaded l;
  l.ok = load_mod_media(path, kind, size, digest, &l.bytes, &l.error);
  return l;
}

class ModMedia : public ::testing::Test {
 protected:
  disc_test::TempDir dir;
  mkdisc::Image image = disc_test::build(disc_test::standard_spec(1));  // data + one audio track
};

TEST_F(ModMedia, DiscKindsProduceOnlyTheDataTrack) {
  const disc_test::DiscForms forms = disc_test::write_all_forms(image, dir, "donor");
  const std::vector<uint8_t> mode2 = mode2_of(image);
  const std::vector<uint8_t> user = disc_test::read_bytes(forms.iso);
  // Both forms must cover the same number of sectors: 2336 bytes each with the Mode 2 subheader
  // and trailing data, 2048 as plain user data.
  ASSERT_EQ(mode2.size() / 2336, user.size() / 2048);

  // The image also has an audio track, so exact equality with the data track's bytes shows that no
  // audio sectors are appended, whichever container is read.
  for (const std::string& path : {forms.cue, forms.chd}) {
    const Loaded m2 = load(path, "psx-mode2", mode2.size(), sha(mode2));
    ASSERT_TRUE(m2.ok) << path << ": " << m2.error;
    EXPECT_EQ(*m2.bytes, mode2);
    const Loaded d = load(path, "psx-disc", user.size(), sha(user));
    ASSERT_TRUE(d.ok) << path << ": " << d.error;
    EXPECT_EQ(*d.bytes, user);
  }
  EXPECT_TRUE(load(forms.iso, "psx-disc", user.size(), sha(user)).ok);

  struct Case {
    std::string path, kind;
    uint64_t size;
    std::string digest, error;
  };
  // Each row spoils one input, apart from the gba-rom row with the "ABCDEF" digest. That one has
  // two faults and expects the digest message, so size and digest are checked before the kind. The
  // digest there has the right length, 6 + 58 = 64, and is refused for its capitals. 536870913 is
  // one byte over 512 MiB.
  const Case cases[] = {
      {forms.iso, "psx-mode2", mode2.size(), sha(mode2),
       "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media"},
      {forms.cue, "psx-mode2", mode2.size() - 2336, sha(mode2), "Mode-2 donor data-track size does not match"},
      {forms.cue, "psx-disc", user.size() + 2048, sha(user), "donor data-track size does not match"},
      {forms.cue, "psx-mode2", mode2.size(), std::string(64, '0'), "donor SHA-256 does not match"},
      {dir.file("none.cue"), "psx-mode2", mode2.size(), sha(mode2), "cannot open Mode-2 donor disc"},
      {dir.file("none.cue"), "psx-disc", user.size(), sha(user), "cannot open donor disc"},
      {forms.cue, "psx-disc", 0, sha(user), "invalid donor size or SHA-256"},
      {forms.cue, "psx-disc", 536870913, sha(user), "invalid donor size or SHA-256"},
      {forms.cue, "psx-disc", user.size(), "ABCDEF" + std::string(58, '0'), "invalid donor size or SHA-256"},
      {forms.cue, "gba-rom", user.size(), "ABCDEF" + std::string(58, '0'), "invalid donor size or SHA-256"},
      {forms.cue, "gba-rom", user.size(), sha(user), "unsupported donor media format"},
  };
  for (const Case& c : cases) {
    const Loaded l = load(c.path, c.kind, c.size, c.digest);
    EXPECT_FALSE(l.ok) << c.error;
    EXPECT_EQ(l.error, c.error);
    // A refused load must leave the caller's pointer empty, even when the disc was opened and the
    // mismatch was found late.
    EXPECT_FALSE(l.bytes) << c.error;
  }
}

TEST_F(ModMedia, CartridgeByteOrdersGiveOneDigest) {
  std::vector<uint8_t> big(4096);
  // Neighbouring bytes differ by 7, so a wrong swap shows, and adding i >> 8 keeps the 256-byte
  // blocks from being identical.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  // The big-endian N64 header word. Swapped in pairs it reads 37 80 40 12, fully reversed 40 12 37
  // 80, which lets the loader tell the orders apart.
  big[0] = 0x80, big[1] = 0x37, big[2] = 0x12, big[3] = 0x40;
  std::vector<uint8_t> swapped = big, little = big;
  for (size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  for (size_t i = 0; i < big.size(); i += 4) std::reverse(little.begin() + i, little.begin() + i + 4);
  for (const auto* form : {&big, &swapped, &little}) {
    const std::string path = dir.file("rom.bin");
    disc_test::write_bytes(path, *form);
    const Loaded l = load(path, "n64-rom", big.size(), sha(big));
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(*l.bytes, big);
  }
  // The last pass left the little-endian form in rom.bin. The "file" kind does not reorder bytes,
  // so here the digest is that of little.
  const Loaded plain = load(dir.file("rom.bin"), "file", big.size(), sha(little));
  EXPECT_TRUE(plain.ok) << plain.error;

  struct Case {
    size_t size;
    uint8_t first;
    const char* error;
  };
  const Case cases[] = {{63, 0x80, "invalid N64 ROM size"},
                        {65, 0x80, "invalid N64 ROM size"},
                        {64, 0x12, "unrecognized N64 ROM byte order"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> rom(big.begin(), big.begin() + c.size);
    rom[0] = c.first;
    disc_test::write_bytes(dir.file("small.bin"), rom);
    EXPECT_EQ(load(dir.file("small.bin"), "n64-rom", c.size, sha(rom)).error, c.error);
  }
  // small.bin still holds the 64 bytes of the last row, so asking for 65 fails on size.
  EXPECT_EQ(load(dir.file("small.bin"), "file", 65, sha(big)).error, "donor file size does not match");
}

TEST_F(ModMedia, Mode2ViewFindsAndReadsIsoFiles) {
  const std::vector<uint8_t> mode2 = mode2_of(image);
  const ModMode2Disc view{mode2.data(), mode2.size()};
  std::vector<uint8_t> level;
  ASSERT_TRUE(view.read("data\\level1.dat", level));
  ASSERT_EQ(level.size(), 5000u);
  // The 5000 bytes span three sectors (2048 + 2048 + 904). Byte 2048 should be 8 where byte 0 is
  // 0, so a sector read twice or out of order is caught.
  for (size_t i = 0; i < level.size(); ++i) ASSERT_EQ(level[i], static_cast<uint8_t>(i ^ (i >> 8))) << i;

  uint32_t lba = 1, size = 1;
  struct Case {
    const char* path;
    bool found;
  };
  // Letter case, slash direction and repeated slashes do not matter. Dot components, a version
  // suffix, directories and a path through a file are not found.
  const Case cases[] = {{"/DATA/LEVEL1.DAT", true}, {"//data//level1.dat", true},  {"SYSTEM.CNF", true},
                        {"DATA/../LEVEL1.DAT", false}, {"./SYSTEM.CNF", false},       {"data\\level1.dat;1", false},
                        {"DATA", false},               {"", false},                   {"SYSTEM.CNF/X", false},
                        {"MISSING.BIN", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(view.find(c.path, lba, size), c.found) << c.path;
    if (!c.found) {
      // lba and size start at 1 or hold the previous hit, so a zero sum proves that a failed find
      // clears both.
      EXPECT_EQ(lba + size, 0u) << c.path;
    }
  }
  // Sixteen sectors end just before sector 16, where ISO 9660 puts its first volume descriptor.
  const ModMode2Disc truncated{mode2.data(), 16 * 2336};
  EXPECT_FALSE(truncated.find("SYSTEM.CNF", lba, size));
  const ModMode2Disc ragged{mode2.data(), mode2.size() - 1};
  EXPECT_FALSE(ragged.find("SYSTEM.CNF", lba, size));
}

}  // namespace
