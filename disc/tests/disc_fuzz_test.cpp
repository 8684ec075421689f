// Mutation corpora for the parsers of outside input: cue sheets, ISO 9660 directory records and
// CHD headers. Deterministic seeds; the cases pass when nothing crashes, hangs or trips a sanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "disc/cue_sheet.h"
#include "disc/disc_boot_image.h"
#include "disc/iso_reader.h"
#include "disc/tests/disc_test_util.h"

using disc_test::TempDir;

namespace {

// Overwrites random bytes of data within from (included) to to (excluded) and never changes its
// length. The end is cut to the data size, so callers may name a range longer than a small image.
void mutate(std::vector<uint8_t>& data, size_t from, size_t to, std::mt19937& rng, int edits) {
  static const uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x20, 0x21, 0x22, 0x3B, 0x7F, 0x80, 0xFE, 0xFF};
  to = std::min(to, data.size());
  // An empty range has to leave here, since the modulo by to - from below would divide by zero.
  if (from >= to) return;
  for (int i = 0; i < edits; i++) {
    const size_t at = from + rng() % (to - from);
    // The four kinds of edit are a single bit flip, a value from the table, a random byte, and a
    // copy of another byte from the same range.
    switch (rng() % 4) {
      case 0: data[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 1: data[at] = kInteresting[rng() % sizeof(kInteresting)]; break;
      case 2: data[at] = static_cast<uint8_t>(rng()); break;
      default: data[at] = data[from + rng() % (to - from)]; break;
    }
  }
}

// Runs the reader's calls on an opened image and ignores their results, since damaged input may
// fail in many valid ways. The sector buffer holds 2352 bytes, a full raw sector.
void exercise(PS1::ISOReader& r) {
  uint8_t s[2352];
  bool valid = false;
  const uint32_t n = r.GetSectorCount();
  // Covers the start, the volume descriptor at 16, the middle, the last sector, the first one past
  // the end and the largest number. With n = 0 the guard stops n - 1 from wrapping around.
  for (uint32_t lba : {0u, 16u, n / 2, n ? n - 1 : 0, n, 0xFFFFFFFFu}) {
    r.ReadRawSector(lba, s);
    r.ReadSector(lba, s);
    r.ReadSubChannelQ(lba, s, &valid);
  }
  std::vector<uint8_t> buf(1 << 16);
  for (const PS1::ISOFileEntry& e : r.ListFiles("")) {
    // Each entry is tried both as a folder and as a file, whatever it really is, so a damaged type
    // flag is covered too.
    r.ListFiles(e.name);
    r.ReadFile(e.name, buf.data(), buf.size());
  }
}

TEST(DiscFuzz, CueSheets) {
  TempDir dir;
  // Real data files let sheets that still name them open, so the mutations reach the sector reads
  // and not only the parser.
  disc_test::write_bytes(dir.file("a.bin"), std::vector<uint8_t>(2352 * 40, 0x5A));
  disc_test::write_bytes(dir.file("b.bin"), std::vector<uint8_t>(2048 * 30, 0x11));
  const std::string seeds[] = {
      "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILE \"b.bin\" BINARY\n"
      "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n    POSTGAP 00:00:05\n",
      "file a.bin binary\r\ntrack 1 mode1/2048\r\nindex 1 00:00:00\r\ntrack 2 audio\r\nindex 0 00:00:20\r\n"
      "index 1 00:00:30\r\nREM FILE \"x\"\r\n",
  };
  // One generator feeds the whole loop, so a failing round can be reproduced only by running the
  // rounds before it as well.
  std::mt19937 rng(12345);
  for (int i = 0; i < 500; i++) {
    std::vector<uint8_t> text(seeds[i % 2].begin(), seeds[i % 2].end());
    mutate(text, 0, text.size(), rng, 1 + static_cast<int>(rng() % 8));
    disc_test::write_bytes(dir.file("f.cue"), text);
    // Parsed directly as well, so the parser's result is exercised even for sheets that the reader
    // refuses to open.
    const TessivaneV4::CueSheet sheet = TessivaneV4::parse_cue_sheet(dir.file("f.cue"));
    (void)sheet.usable();
    PS1::ISOReader r;
    if (r.Open(dir.file("f.cue"))) exercise(r);
  }
}

TEST(DiscFuzz, DirectoryRecords) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(mkdisc::mkdisc_write_iso(disc_test::build(disc_test::standard_spec(0)), dir.file("seed.iso"), error));
  const std::vector<uint8_t> seed = disc_test::read_bytes(dir.file("seed.iso"));
  std::mt19937 rng(777);
  for (int i = 0; i < 300; i++) {
    std::vector<uint8_t> iso = seed;
    // Area 0 damages the 34-byte root record, 1 the listings, and 2 the listings plus SYSTEM.CNF.
    // The sector numbers are fixed, so a change to the layout of standard_spec(0) would move these
    // targets.
    const int area = static_cast<int>(rng() % 3);
    if (area == 0) mutate(iso, 16 * 2048 + 156, 16 * 2048 + 190, rng, 2);  // the root record in the descriptor
    else mutate(iso, 20 * 2048, 22 * 2048, rng, 1 + static_cast<int>(rng() % 12));  // root and DATA listings
    if (area == 2) mutate(iso, 27 * 2048, 28 * 2048, rng, 8);  // SYSTEM.CNF
    disc_test::write_bytes(dir.file("f.iso"), iso);
    PS1::ISOReader r;
    // Opening must succeed here, unlike in the other two tests: a damaged directory may break the
    // listing but not the opening.
    ASSERT_TRUE(r.Open(dir.file("f.iso")));
    exercise(r);
    uint32_t size = 0;
    std::string name;
    // The lookup may return null, which free accepts.
    std::free(psx_read_disc_boot_image("", dir.file("f.iso"), &size, &name));
  }
}

TEST(DiscFuzz, ChdHeaders) {
  TempDir dir;
  const mkdisc::Image image = disc_test::build(disc_test::standard_spec(1));
  std::string error;
  ASSERT_TRUE(mkdisc::mkdisc_write_chd(image, dir.file("raw.chd"), false, error));
  ASSERT_TRUE(mkdisc::mkdisc_write_chd(image, dir.file("z.chd"), true, error));
  const std::vector<uint8_t> seeds[] = {disc_test::read_bytes(dir.file("raw.chd")), disc_test::read_bytes(dir.file("z.chd"))};
  std::mt19937 rng(4242);
  for (int i = 0; i < 400; i++) {
    // Even rounds start from the uncompressed image and odd rounds from the compressed one. The
    // edits stay within the first 124 + 260 + 64 = 448 bytes.
    std::vector<uint8_t> chd = seeds[i % 2];
    // Header, metadata chain and the start of the map.
    mutate(chd, 0, 124 + 2 * 130 + 64, rng, 1 + static_cast<int>(rng() % 4));
    disc_test::write_bytes(dir.file("f.chd"), chd);
    PS1::ISOReader r;
    if (r.Open(dir.file("f.chd"))) exercise(r);
  }
}

}  // namespace
