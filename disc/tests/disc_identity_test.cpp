/*
 * Checks how a disc image is turned into an identity: boot serial, region, table of contents, CRC
 * and error text. The first tests hand literal text to the serial helpers. Later ones write images
 * into a scratch folder, call identify_disc on a path and inspect the DiscIdentity that comes
 * back. Some images come from the standard fixture disc, others are byte vectors with a descriptor
 * or boot path placed at a chosen offset. Several tests rewrite one path between calls, so the
 * order of writes, time stamps and identifications inside them matters. The netplay rules are
 * checked on a hand-filled identity without an image.
 */
#include "disc/disc_identity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/crc32.h"
#include "disc/iso_reader.h"
#include "disc/tests/disc_test_util.h"
#include "runtime/core/psx_sha256.h"

using namespace TessivaneV4;
using disc_test::TempDir;

namespace {

// The copy has no terminating zero, so a search that runs past the given size finds no convenient
// stop.
std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(SerialRules, RegionFromSerial) {
  // The prefix decides and its case does not matter: "scus" is enough, and SLUSXYZ needs no
  // digits. Three letters, an empty text or a prefix without a region, such as SLKA, give an empty
  // string.
  const std::pair<const char*, const char*> rows[] = {
      {"ESPM-00001", "NTSC-J"}, {"LSP9-12345", "NTSC-U"}, {"scus", "NTSC-U"}, {"SLUSXYZ", "NTSC-U"},
      {"SCED_123.45", "PAL"},   {"SLE", ""},              {"", ""},           {"SLKA-12345", ""}};
  for (const auto& [serial, region] : rows) EXPECT_EQ(region_from_serial(serial), region) << serial;
}

TEST(SerialRules, NormalizeVolumeSerial) {
  // Accepted are four letters, an optional underscore or dash, and exactly five digits that may
  // hold a dot; the result is upper case with a dash. Anything else gives an empty string, not a
  // partial serial. The last literal is split in two because a hex escape takes all hex digits
  // after it, so \x9C would otherwise swallow 12345.
  const std::pair<const char*, const char*> rows[] = {
      {"SLUS_123.45", "SLUS-12345"}, {"slus-12345", "SLUS-12345"}, {"SLUS12345", "SLUS-12345"},
      {"SCES-12345", "SCES-12345"},  {"SLUS 12345", ""},           {"SLUS_123.4", ""},
      {"SLUSA2345", ""},             {"", ""},                     {"SCES-1234", ""},
      {"SCES-123456", ""},           {"SLUS\xC3\x9C""12345", ""}};
  for (const auto& [text, serial] : rows) EXPECT_EQ(normalize_volume_serial(text), serial) << text;
}

TEST(SerialRules, ScanBootSerial) {
  // The tag is matched without regard to case, folders before the file name are skipped, and a
  // name that is no serial, like MAIN.EXE, sends the search on to the next tag. One extra letter
  // after the prefix is dropped (SLUSP12345 gives SLUS-12345), while AB.D-EFGHI comes back as
  // written. A blank right after the colon yields nothing.
  const std::pair<std::string, const char*> rows[] = {
      {"BOOT = cdrom:\\SCES_123.45;1\r\n", "SCES-12345"},
      {"BOOT=cdrom:SCES_123.45", "SCES-12345"},
      {"BOOT = cdrom:\\SLPM_861.23;1", "SLPM-86123"},
      {"cdrom:\\DIR\\SUB\\SCUS_944.55;1", "SCUS-94455"},
      {"x CDROM:/SLUSP12345 y", "SLUS-12345"},
      {"cdrom:AB.D-EFGHI", "AB.D-EFGHI"},
      {"cdrom: SCES_123.45", ""},
      {"cdrom:\\MAIN.EXE;1 cdrom:\\SLES_987.65;1", "SLES-98765"},
      {"cdrom:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAASCES_123.45", ""},  // cut after 33 bytes
      {"cdrom:\\AAAAAAAAAAAAAAAAAAAAA/SCES_123.45", "SCES-12345"},   // 33 bytes exactly reach the name
      {"abc cdrom:", ""},
      {"cdrom", ""},
      {"::x:CdRoM:SCES_123.45", "SCES-12345"},  // colons before the tag, and in the first five bytes
      {"cdrom;:SCES_123.45 d:cdrom:SLES_987.65", "SLES-98765"},
  };
  // The length is passed explicitly, so rows such as "abc cdrom:" check that the search ends with
  // the buffer when nothing follows the tag.
  for (const auto& [text, serial] : rows)
    EXPECT_EQ(scan_boot_serial(reinterpret_cast<const uint8_t*>(text.data()), text.size()), serial) << text;
}

TEST(SerialRules, ExpectedSerialMatchAndPromotion) {
  // The expected serial is passed in lower case and still matches upper-case text with either
  // separator, but lower-case text in the buffer does not match. In the third row the buffer holds
  // nothing useful and the serial already in the identity is what matches. The last buffer is
  // shorter than a serial.
  struct {
    const char* buffer;
    const char* serial;
    bool found;
  } rows[] = {{"..SCES_123.45..", "", true}, {"..SCES-12345..", "", true}, {"none", "SCES-12345", true},
              {"..sces-12345..", "", false}, {"SCES", "", false}};
  for (const auto& r : rows) {
    // A fresh identity for each row, so a flag set by one row cannot carry over into the next.
    DiscIdentity id;
    id.serial = r.serial;
    const std::vector<uint8_t> b = bytes_of(r.buffer);
    match_expected_serial(b.data(), b.size(), id, "sces-12345");
    EXPECT_EQ(id.expected_serial_found, r.found) << r.buffer;
  }
  // Promotion copies a volume identifier that normalizes to the expected serial into an empty
  // serial field, and marks the expected serial as found.
  DiscIdentity id;
  id.volume_id = "SCES_123.45";
  promote_matching_volume_serial(id, "SCES-12345");
  EXPECT_EQ(id.serial, "SCES-12345");
  EXPECT_TRUE(id.expected_serial_found);
  // A serial that is already set wins: promotion leaves it and the found flag alone, even though
  // the volume identifier matches.
  DiscIdentity set;
  set.volume_id = "SCES_123.45";
  set.serial = "SLUS-00001";
  promote_matching_volume_serial(set, "SCES-12345");
  EXPECT_EQ(set.serial, "SLUS-00001");
  EXPECT_FALSE(set.expected_serial_found);
}

TEST(DiscIdentify, SameIdentityFromEveryForm) {
  TempDir dir;
  const mkdisc::Image image = disc_test::build(disc_test::standard_spec(0));
  const disc_test::DiscForms forms = disc_test::write_all_forms(image, dir, "g");
  // The reference CRC covers the whole raw data track, 2352 bytes a sector.
  const uint32_t raw_crc = crc32_compute(image.tracks[0].raw.data(), image.tracks[0].raw.size());
  std::string fingerprint;
  for (const std::string& path : {forms.cue, forms.bin, forms.iso, forms.chd, forms.chd_zlib}) {
    SCOPED_TRACE(path);
    const DiscIdentity id = identify_disc(path, "SLUS-12345", raw_crc, true, true, nullptr);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_header_found);
    EXPECT_EQ(id.volume_id, "VARNOCK II");
    EXPECT_EQ(id.serial, "SLUS-12345");
    EXPECT_EQ(id.region, "NTSC-U");
    EXPECT_TRUE(id.expected_serial_found);
    EXPECT_TRUE(id.toc_available);
    EXPECT_EQ(id.track_count, 1);
    // The single track starts at sector 0, so the lead-out equals its sector count.
    EXPECT_EQ(id.leadout_lba, image.tracks[0].sectors());
    EXPECT_TRUE(id.crc_computed);
    // An ISO keeps 2048 of the 2352 bytes of each sector, so its CRC is computed but differs from
    // the raw one.
    EXPECT_EQ(id.crc_matches, path != forms.iso) << "the ISO holds only user data";
    EXPECT_EQ(id.error, "");
    // The cue sheet comes first in the list and sets the reference; the other forms must give the
    // same fingerprint.
    if (fingerprint.empty()) fingerprint = id.toc_fingerprint;
    EXPECT_EQ(id.toc_fingerprint, fingerprint);
  }
  {  // the fingerprint is the SHA-256 of the documented text
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(forms.bin));
    // After the version line come the track count, the lead-out and one line per track with its
    // number, audio flag, start and pregap. Changing a character here changes the digest, and with
    // it the fingerprints that netplay compares.
    const std::string text = "tessivane-toc-v1\ntracks=1\nleadout=" + std::to_string(image.tracks[0].sectors()) +
                             "\nt=1,a=0,start=0,pregap=0\n";
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    char hex[65];
    // Each call writes two digits and a zero that the next call overwrites. The last one, at i =
    // 31, fills positions 62 and 63 and puts the terminator at 64, hence the 65 bytes.
    for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(disc_toc_fingerprint(r), hex);
  }
}

TEST(DiscIdentify, CueAndChdShareTheFingerprintOfAMultiTrackDisc) {
  TempDir dir;
  // Two audio tracks after the data track make the three tracks expected below.
  const disc_test::DiscForms forms = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(2)), dir, "g");
  const DiscIdentity cue = identify_disc(forms.cue, "", 0, false, false, nullptr);
  const DiscIdentity chd = identify_disc(forms.chd_zlib, "", 0, false, false, nullptr);
  EXPECT_EQ(cue.track_count, 3);
  EXPECT_TRUE(cue.mounted_via_cue);
  EXPECT_TRUE(chd.is_chd);
  EXPECT_EQ(cue.toc_fingerprint, chd.toc_fingerprint);
  EXPECT_EQ(cue.leadout_lba, chd.leadout_lba);
  // Chosen through the data track's BIN, the owning cue sheet is mounted.
  const DiscIdentity bin = identify_disc(dir.file("g (Track 1).bin"), "", 0, false, false, nullptr);
  // The flag tells the caller that something other than the chosen file was mounted. The equal
  // fingerprint shows that the whole disc was read, not just the first track.
  EXPECT_TRUE(bin.switched_to_cue);
  EXPECT_EQ(bin.toc_fingerprint, cue.toc_fingerprint);
}

TEST(DiscIdentify, DescriptorProbes) {
  TempDir dir;
  // A minimal primary volume descriptor: type 1, the CD001 mark, version 1, and a 32-byte volume
  // identifier at offset 40.
  std::vector<uint8_t> pvd(2048, 0);
  pvd[0] = 1;
  std::memcpy(&pvd[1], "CD001", 5);
  pvd[6] = 1;
  std::memset(&pvd[40], ' ', 32);
  // Thirteen bytes: the eleven of the name, a tab and a blank. The identifier expected below has
  // neither, so trailing tabs are trimmed as well as the padding.
  std::memcpy(&pvd[40], "SCES_123.45\t ", 13);
  // The descriptor sits in sector 16: at 16 * 2048 = 32768 in a plain image, and at 16 * 2352 + 24
  // = 37656 in a raw one, after the sector's 24 leading bytes. It must fit whole: 32768 + 2048 =
  // 34816 bytes is enough and 34815 is not. The last row puts it at an offset that is not probed.
  struct {
    const char* name;
    size_t size;
    size_t at;  // where the descriptor is written
    bool found;
  } rows[] = {{"a.iso", 34815, 32768, false}, {"b.iso", 34816, 32768, true}, {"c.bin", 39704, 37656, true},
              {"d.img", 50000, 32768, true},  {"e.img", 50000, 1000, false}};
  for (const auto& r : rows) {
    std::vector<uint8_t> file(r.size, 0);
    // The first row has room for only 2047 bytes of the descriptor, so the copy is cut there to
    // stay inside the vector.
    std::memcpy(&file[r.at], pvd.data(), std::min<size_t>(2048, r.size - r.at));
    disc_test::write_bytes(dir.file(r.name), file);
    const DiscIdentity id = identify_disc(dir.file(r.name), "SCES-12345", 0, true, false, nullptr);
    EXPECT_TRUE(id.opened) << r.name;
    EXPECT_EQ(id.iso_header_found, r.found) << r.name;
    // The region is known in the rows without a recognised descriptor too, so it does not depend
    // on finding one.
    EXPECT_EQ(id.region, "PAL") << r.name;
    // Asking for a check and computing the CRC are separate arguments. With the second one off,
    // nothing is computed and the match stays false, although the expected value is 0.
    EXPECT_TRUE(id.crc_check_requested);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_FALSE(id.crc_matches);
    if (r.found) {
      EXPECT_EQ(id.volume_id, "SCES_123.45");
      EXPECT_EQ(id.serial, "SCES-12345") << "promoted from the volume identifier";
      EXPECT_TRUE(id.expected_serial_found);
      EXPECT_EQ(id.error, "");
    } else {
      EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.") << r.name;
    }
  }
}

TEST(DiscIdentify, SystemCnfSerialWinsOverTheScan) {
  TempDir dir;
  mkdisc::DiscLayout layout = disc_test::standard_spec(0);
  // An earlier file holding another boot path: the 16 MiB scan would meet it first.
  const std::string decoy = "cdrom:\\SCES_999.99;1";
  // Inserted at the front so that its data comes before SYSTEM.CNF in the image.
  layout.files.insert(layout.files.begin(), {"AAA.TXT", std::vector<uint8_t>(decoy.begin(), decoy.end())});
  std::string error;
  ASSERT_TRUE(mkdisc::mkdisc_write_bin(disc_test::build(layout), dir.file("g.bin"), error));
  // The standard layout's SYSTEM.CNF boots SLUS_123.45. Getting SCES-99999 instead would mean the
  // byte scan had been preferred to the file system.
  EXPECT_EQ(identify_disc(dir.file("g.bin"), "", 0, false, false, nullptr).serial, "SLUS-12345");
}

// Each identification reads the image's bytes as they are now: rewritten in place, replaced by another
// file, or grown, the next one finds the new boot serial.
TEST(DiscIdentify, EveryIdentificationReadsTheImageAsItIsNow) {
  TempDir dir;
  const std::string path = dir.file("g.img");
  // Just enough to be taken for a disc: seven descriptor bytes in sector 16 and a boot path at
  // offset 1000. There is no file system or volume identifier, so the serial can only come from
  // the scan.
  const auto image = [](size_t size, const char* boot) {
    std::vector<uint8_t> file(size, 0);
    const uint8_t pvd[] = {1, 'C', 'D', '0', '0', '1', 1};
    std::memcpy(&file[32768], pvd, sizeof pvd);
    std::memcpy(&file[1000], boot, std::strlen(boot));
    return file;
  };
  const auto serial = [&] { return identify_disc(path, "", 0, false, false, nullptr).serial; };
  disc_test::write_bytes(path, image(50000, "cdrom:\\SLUS_111.11;1"));
  EXPECT_EQ(serial(), "SLUS-11111");
  {  // the same file, same size, rewritten in place
    // Opening for both reading and writing does not truncate, so the file keeps its size and only
    // the 20 bytes of the boot path change. The block's end closes the stream, which flushes the
    // new text before the next identification.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f << "cdrom:\\SLUS_222.22;1";
  }
  EXPECT_EQ(serial(), "SLUS-22222");
  disc_test::write_bytes(dir.file("next.img"), image(50000, "cdrom:\\SLUS_333.33;1"));
  // The rename puts a different file of the same size under the old path.
  std::filesystem::rename(dir.file("next.img"), path);
  EXPECT_EQ(serial(), "SLUS-33333");
  // Growing the file and then, below, shrinking it back cover the changes of size.
  disc_test::write_bytes(path, image(60000, "cdrom:\\SLUS_444.44;1"));
  EXPECT_EQ(serial(), "SLUS-44444");
  disc_test::write_bytes(path, image(50000, "cdrom:\\SLUS_555.55;1"));
  EXPECT_EQ(serial(), "SLUS-55555");
  // An image unchanged for a while is scanned once and remembered; a change in place is still seen.
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Setting the time back makes the file look long unchanged without the test having to wait.
  std::filesystem::last_write_time(path, hour_ago);
  EXPECT_EQ(serial(), "SLUS-55555");
  {
    // Once more the size stays the same, so a remembered result can only be dropped because of the
    // file's stamp.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f << "cdrom:\\SLUS_666.66;1";
  }
  EXPECT_EQ(serial(), "SLUS-66666");
}

// A start asks for one disc's identity several times and the answer is kept, but only while every
// file it read keeps its stamp: a cue sheet's later track grown under an untouched sheet changes
// the lead-out the next identification gives.
TEST(DiscIdentify, AKeptIdentityFollowsEveryFileOfTheDisc) {
  TempDir dir;
  const mkdisc::Image image = disc_test::build(disc_test::standard_spec(0));
  std::string error;
  ASSERT_TRUE(mkdisc::mkdisc_write_bin(image, dir.file("g.bin"), error)) << error;
  // Each track has its own file, so a.bin can grow while the sheet and the data track stay as they
  // are.
  disc_test::write_text(dir.file("g.cue"), "FILE \"g.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                            "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // All three files get the same fixed time after each write. When a.bin grows from 23520 to 70560
  // bytes its modification time ends up as before, so the change must be noticed by other means,
  // such as the size.
  auto settle = [&] {
    for (const char* f : {"g.cue", "g.bin", "a.bin"}) std::filesystem::last_write_time(dir.file(f), hour_ago);
  };
  const uint32_t data = image.tracks[0].sectors();
  disc_test::write_bytes(dir.file("a.bin"), std::vector<uint8_t>(2352 * 10, 0));
  settle();
  const auto leadout = [&] { return identify_disc(dir.file("g.cue"), "", 0, false, false, nullptr).leadout_lba; };
  EXPECT_EQ(leadout(), data + 10);
  // Asked twice on purpose: the second answer may be the kept one and must agree with the first.
  EXPECT_EQ(leadout(), data + 10);
  disc_test::write_bytes(dir.file("a.bin"), std::vector<uint8_t>(2352 * 30, 0));
  settle();
  EXPECT_EQ(leadout(), data + 30);
  // Another question is answered for itself.
  EXPECT_TRUE(identify_disc(dir.file("g.cue"), "SLUS-12345", 0, false, false, nullptr).expected_serial_found);
  // The files are untouched since the last call and only the expected serial differs, so an
  // identity kept for one question must not answer another.
  EXPECT_FALSE(identify_disc(dir.file("g.cue"), "SLUS-99999", 0, false, false, nullptr).expected_serial_found);
}

// The first 16 MiB are read a piece at a time: a boot path or an expected serial across a piece's end is
// found whole, and nothing past the 16 MiB is.
TEST(DiscIdentify, SerialScanReadsAcrossItsPieces) {
  TempDir dir;
  const std::string path = dir.file("g.img");
  constexpr size_t kMiB = size_t(1) << 20;
  // Most offsets put a text across a MiB boundary: at 1 MiB - 9 the first part is "cdrom:\SL", at
  // 3 MiB - 3 it is "cdr". The 20-byte path at 16 MiB - 20 ends exactly at the limit and counts;
  // at 16 MiB - 4 only "cdro" lies inside and nothing is found. The fourth row has a serial
  // without a boot path, which sets the found flag but leaves the serial empty.
  struct {
    size_t at;
    const char* text;
    const char* serial;
    bool expected_found;
  } rows[] = {
      {1000, "cdrom:\\SLUS_111.11;1", "SLUS-11111", false},
      {kMiB - 9, "cdrom:\\SLUS_222.22;1", "SLUS-22222", false},
      {3 * kMiB - 3, "cdrom:\\SCES_123.45;1", "SCES-12345", true},
      {2 * kMiB - 4, "SCES_123.45", "", true},
      {16 * kMiB - 20, "cdrom:\\SLUS_333.33;1", "SLUS-33333", false},
      {16 * kMiB - 4, "cdrom:\\SLUS_444.44;1", "", false},
      {16 * kMiB + 10, "SCES_123.45", "", false},
  };
  for (const auto& r : rows) {
    // One MiB longer than the scanned range, so the text of the last row is in the file and is
    // missed only because of the limit.
    std::vector<uint8_t> file(17 * kMiB, 0);
    const uint8_t pvd[] = {1, 'C', 'D', '0', '0', '1', 1};
    std::memcpy(&file[32768], pvd, sizeof pvd);
    std::memcpy(&file[r.at], r.text, std::strlen(r.text));
    disc_test::write_bytes(path, file);
    const DiscIdentity id = identify_disc(path, "SCES-12345", 0, true, false, nullptr);
    EXPECT_EQ(id.serial, r.serial) << r.at;
    EXPECT_EQ(id.expected_serial_found, r.expected_found) << r.at;
  }
}

TEST(DiscIdentify, FailureTexts) {
  TempDir dir;
  // A cue sheet that does not exist, nothing beside it.
  NetplayDiscExpect expect;
  // A default expectation requires nothing, yet passing it makes the netplay check run, and that
  // check needs a table of contents. The messages quote the file name alone, not its folder.
  DiscIdentity id = identify_disc(dir.file("none.cue"), "", 0, false, false, &expect);
  EXPECT_EQ(id.error, "The cue sheet \"none.cue\" could not be read.");
  EXPECT_FALSE(id.opened);
  EXPECT_FALSE(id.toc_available);
  EXPECT_EQ(id.netplay_error, "Disc TOC could not be opened for netplay.");
  // A cue sheet whose files are missing has no data to open: its text is not taken for the disc's.
  disc_test::write_text(dir.file("m.cue"), "FILE gone.bin BINARY\nTRACK 1 MODE2/2352\nINDEX 01 00:00:00\n");
  id = identify_disc(dir.file("m.cue"), "", 0, false, false, nullptr);
  EXPECT_EQ(id.error, "The cue sheet \"m.cue\" references files that are not next to it: \"gone.bin\".");
  EXPECT_FALSE(id.opened);
  EXPECT_FALSE(id.toc_available);
  // CHD that cannot be opened.
  disc_test::write_text(dir.file("bad.chd"), "not a chd");
  id = identify_disc(dir.file("bad.chd"), "", 0, false, false, nullptr);
  EXPECT_EQ(id.error, "Could not open or decode the CHD disc image.");
  // No expectation was passed here, and netplay_ok must not read true for a disc that never
  // opened.
  EXPECT_FALSE(id.netplay_ok);
}

TEST(DiscIdentify, ChdDecodeFailureKeepsWhatWasFound) {
  TempDir dir;
  mkdisc::DiscLayout layout = disc_test::standard_spec(0);
  // Pads the data track so that the end of the CHD holds sectors that neither the file system nor
  // the serial search needs.
  layout.min_data_sectors = 64;
  std::string error;
  ASSERT_TRUE(mkdisc::mkdisc_write_chd(disc_test::build(layout), dir.file("z.chd"), true, error));
  std::vector<uint8_t> bytes = disc_test::read_bytes(dir.file("z.chd"));
  bytes[bytes.size() - 20] ^= 0xFF;  // last hunk, beyond the scanned file system
  disc_test::write_bytes(dir.file("z.chd"), bytes);
  // The CRC is requested because it has to read each sector and so reaches the damaged one. The
  // failure reports no partial CRC, while the serial, region and table of contents found earlier
  // stay.
  const DiscIdentity id = identify_disc(dir.file("z.chd"), "", 0, false, true, nullptr);
  EXPECT_EQ(id.error, "The CHD opened, but a raw sector could not be decoded.");
  EXPECT_FALSE(id.crc_computed);
  EXPECT_EQ(id.crc32, 0u);
  EXPECT_EQ(id.serial, "SLUS-12345");
  EXPECT_EQ(id.region, "NTSC-U");
  EXPECT_TRUE(id.toc_available);
}

TEST(DiscIdentify, NetplayExpectations) {
  // A disc that meets an empty expectation. Each row changes a copy of it in one respect, so the
  // message can be traced to a single rule.
  DiscIdentity base;
  base.toc_available = true;
  base.mounted_via_cue = true;
  base.track_count = 2;
  base.leadout_lba = 1000;
  base.toc_fingerprint = "abc";
  struct {
    const char* name;
    // Plain function pointers are enough because the lambdas capture nothing; each may alter the
    // disc, the requirement or both. Note that the fingerprint row asks for "ABC" against "abc",
    // so that comparison respects case.
    void (*change)(DiscIdentity&, NetplayDiscExpect&);
    const char* error;
  } rows[] = {
      {"nothing required", [](DiscIdentity&, NetplayDiscExpect&) {}, ""},
      {"no toc", [](DiscIdentity& d, NetplayDiscExpect&) { d.toc_available = false; },
       "Disc TOC could not be opened for netplay."},
      {"bare bin", [](DiscIdentity& d, NetplayDiscExpect& e) { d.mounted_via_cue = false, e.require_cue = true; },
       "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {"cue fallback", [](DiscIdentity& d, NetplayDiscExpect& e) { d.cue_fallback = true, e.require_cue = true; },
       "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {"chd passes require_cue", [](DiscIdentity& d, NetplayDiscExpect& e) { d.mounted_via_cue = false, d.is_chd = true, e.require_cue = true; }, ""},
      {"tracks", [](DiscIdentity&, NetplayDiscExpect& e) { e.required_tracks = 3; },
       "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
      {"leadout", [](DiscIdentity&, NetplayDiscExpect& e) { e.has_required_leadout = true, e.required_leadout_lba = 999; },
       "Disc lead-out LBA 1000 != required 999."},
      {"fingerprint", [](DiscIdentity&, NetplayDiscExpect& e) { e.required_disc_fp = "ABC"; },
       "Disc TOC fingerprint does not match this build's required dump."},
  };
  for (const auto& r : rows) {
    DiscIdentity id = base;
    NetplayDiscExpect expect;
    r.change(id, expect);
    // Stale values go in first, so the test also shows that both fields are overwritten, on
    // success as well as on failure.
    id.netplay_ok = false;
    id.netplay_error = "stale";
    apply_netplay_disc_expect(id, expect);
    EXPECT_EQ(id.netplay_error, r.error) << r.name;
    EXPECT_EQ(id.netplay_ok, std::string(r.error).empty()) << r.name;
  }
}

}  // namespace
