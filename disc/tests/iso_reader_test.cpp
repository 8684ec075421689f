/*
 * Checks the disc reader against images built in a temporary directory, so the expected sectors,
 * track tables and file contents are known beforehand. The first tests open one disc in several
 * forms and compare what each returns. Later ones write cue sheets by hand, patch or damage CHD
 * files and shrink an open file, to pin down the LBA map and how reads fail. The last ones cover
 * ISO 9660 lookup and record parsing. The helpers fill sectors with recognisable bytes and report
 * the LBA of a failed read.
 */
#include "disc/iso_reader.h"

#include <gtest/gtest.h>
extern "C" {
#include <libchdr/cdrom.h>
}

#include <cstring>
#include <fstream>

#include "disc/tests/disc_test_util.h"

using disc_test::TempDir;
using PS1::ISOReader;

namespace {

constexpr uint8_t kSyncBytes[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// `count` raw sectors; sector k starts with the sync and is otherwise filled with k's low byte + 1.
std::vector<uint8_t> synced_bin(uint32_t count) {
  // The cast widens before the multiplication, so the byte count is not computed in 32 bits.
  std::vector<uint8_t> out(static_cast<size_t>(count) * 2352);
  for (uint32_t k = 0; k < count; k++) {
    uint8_t* s = &out[static_cast<size_t>(k) * 2352];
    // The low byte of k + 1 tells neighbouring sectors apart: sector 0 holds 1, sector 99 holds
    // 100. Sector 255 wraps to 0 and would look like silence after its sync.
    std::memset(s, static_cast<int>((k + 1) & 0xFF), 2352);
    std::memcpy(s, kSyncBytes, 12);
  }
  return out;
}

std::vector<uint8_t> raw_at(ISOReader& r, uint32_t lba) {
  // The 0xEE filler keeps a sector the reader did not write from passing as a zero sector. The
  // expectation below is not fatal, so the buffer is returned even after a failed read.
  std::vector<uint8_t> s(2352, 0xEE);
  EXPECT_TRUE(r.ReadRawSector(lba, s.data())) << "lba " << lba;
  return s;
}

std::vector<uint8_t> cooked_at(ISOReader& r, uint32_t lba) {
  std::vector<uint8_t> s(2048, 0xEE);
  EXPECT_TRUE(r.ReadSector(lba, s.data())) << "lba " << lba;
  return s;
}

std::vector<PS1::CDTrack> tracks_of(ISOReader& r) {
  std::vector<PS1::CDTrack> out;
  // Track numbers start at 1. The values follow the field order of CDTrack: number, audio, start,
  // pregap.
  for (int n = 1; n <= r.TrackCount(); n++) out.push_back({n, r.TrackIsAudio(n), r.TrackStartLBA(n), r.TrackPregapLBA(n)});
  return out;
}

bool same_tracks(const std::vector<PS1::CDTrack>& a, const std::vector<PS1::CDTrack>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].number != b[i].number || a[i].audio != b[i].audio || a[i].start_lba != b[i].start_lba ||
        a[i].pregap_lba != b[i].pregap_lba)
      return false;
  return true;
}

TEST(IsoReader, EveryFormServesTheSameDataDisc) {
  TempDir dir;
  const mkdisc::Image image = disc_test::build(disc_test::standard_spec(0));
  const disc_test::DiscForms forms = disc_test::write_all_forms(image, dir, "game");
  const uint32_t sectors = image.tracks[0].sectors();

  ISOReader iso;
  ASSERT_TRUE(iso.Open(forms.iso));
  uint8_t raw[2352];
  // The refused read may leave the buffer as it was, so nothing looks at its contents here.
  EXPECT_FALSE(iso.ReadRawSector(0, raw)) << "a 2048-byte image has no raw sectors";

  for (const std::string& path : {forms.cue, forms.bin, forms.chd, forms.chd_zlib}) {
    SCOPED_TRACE(path);
    ISOReader r;
    ASSERT_TRUE(r.Open(path));
    EXPECT_EQ(r.GetSectorCount(), sectors);
    EXPECT_EQ(r.TrackCount(), 1);
    EXPECT_EQ(r.GetVolumeID(), "VARNOCKII");
    for (uint32_t lba = 0; lba < sectors; lba++) {
      // Sector lba covers bytes lba * 2352 up to, but not including, (lba + 1) * 2352 of the
      // track.
      const std::vector<uint8_t> want_raw(image.tracks[0].raw.begin() + lba * 2352, image.tracks[0].raw.begin() + (lba + 1) * 2352);
      ASSERT_EQ(raw_at(r, lba), want_raw) << "lba " << lba;
      // The plain 2048-byte image is the reference for user data, which the other forms have to
      // cut out of their raw sectors.
      ASSERT_EQ(cooked_at(r, lba), cooked_at(iso, lba)) << "lba " << lba;
    }
    // LBAs count from 0, so the sector count itself is the first one out of range.
    EXPECT_FALSE(r.ReadSector(sectors, raw));
    const auto root = r.ListFiles("");
    ASSERT_EQ(root.size(), iso.ListFiles("").size());
    // Both buffers start zeroed and are larger than the 5000-byte file, so comparing them whole
    // also covers the 1000 bytes after its end.
    std::vector<uint8_t> a(6000), b(6000);
    EXPECT_EQ(r.ReadFile("DATA/LEVEL1.DAT", a.data(), a.size()), 5000u);
    EXPECT_EQ(iso.ReadFile("DATA/LEVEL1.DAT", b.data(), b.size()), 5000u);
    EXPECT_EQ(a, b);
  }
}

TEST(IsoReader, CueAndChdAgreeOnAudioTracksAndPregaps) {
  TempDir dir;
  const mkdisc::Image image = disc_test::build(disc_test::standard_spec(2));
  const disc_test::DiscForms forms = disc_test::write_all_forms(image, dir, "game");
  ISOReader cue;
  ASSERT_TRUE(cue.Open(forms.cue));
  ASSERT_EQ(cue.TrackCount(), 3);
  // Track 2's pregap begins right after the data track's last sector, and its index 1 comes 150
  // sectors later.
  const uint32_t data = image.tracks[0].sectors();
  EXPECT_TRUE(cue.TrackIsAudio(2));
  EXPECT_EQ(cue.TrackPregapLBA(2), data);
  EXPECT_EQ(cue.TrackStartLBA(2), data + 150);
  for (const std::string& path : {forms.chd, forms.chd_zlib}) {
    SCOPED_TRACE(path);
    ISOReader chd;
    ASSERT_TRUE(chd.Open(path));
    // The cue sheet's layout was checked above, so it serves as the reference for both CHD files.
    EXPECT_TRUE(same_tracks(tracks_of(chd), tracks_of(cue)));
    ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());
    for (uint32_t lba = 0; lba < cue.GetSectorCount(); lba++) ASSERT_EQ(raw_at(chd, lba), raw_at(cue, lba)) << lba;
  }
  // The audio stays little-endian as it was written.
  const std::vector<uint8_t> first_audio = raw_at(cue, data + 150);
  // The track's raw bytes include its pregap, so the sector at index 1 lies 150 sectors into them.
  EXPECT_TRUE(std::equal(first_audio.begin(), first_audio.end(), image.tracks[1].raw.begin() + 150 * 2352));
}

struct QCase {
  uint32_t lba;
  uint8_t expect[10];
};

TEST(IsoReader, SubchannelQThroughPregapAndTracks) {
  TempDir dir;
  // At 75 frames a second, INDEX 00 at 10 seconds is sector 750 and INDEX 01 at 12 seconds is
  // sector 900. The 150 sectors between them are a pregap held in the file.
  disc_test::write_bytes(dir.file("a.bin"), synced_bin(1000));
  disc_test::write_text(dir.file("a.cue"),
                        "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                        "TRACK 02 AUDIO\nINDEX 00 00:10:00\nINDEX 01 00:12:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open(dir.file("a.cue")));
  EXPECT_EQ(r.TrackPregapLBA(2), 750u);
  EXPECT_EQ(r.TrackStartLBA(2), 900u);
  // Each row holds control and ADR, track, index, relative time, a zero and absolute time, with
  // times in BCD. Absolute time is the LBA plus 150: 749 gives 899 frames, or 11:74. Relative time
  // counts down in the pregap, so 750 shows 02:00 with index 0, and up from index 1, so 999 is 99
  // frames in, or 01:24.
  const QCase rows[] = {
      {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
      {749, {0x41, 0x01, 0x01, 0x00, 0x09, 0x74, 0x00, 0x00, 0x11, 0x74}},
      {750, {0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x12, 0x00}},
      {900, {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00}},
      {999, {0x01, 0x02, 0x01, 0x00, 0x01, 0x24, 0x00, 0x00, 0x15, 0x24}},
  };
  for (const QCase& c : rows) {
    uint8_t q[12];
    bool valid = false;
    ASSERT_TRUE(r.ReadSubChannelQ(c.lba, q, &valid));
    EXPECT_TRUE(valid);
    EXPECT_EQ(std::memcmp(q, c.expect, 10), 0) << "lba " << c.lba;
    uint16_t crc = 0;  // CRC-16/0x1021 over the ten bytes, stored complemented
    for (int i = 0; i < 10; i++) {
      crc ^= static_cast<uint16_t>(q[i] << 8);
      for (int b = 0; b < 8; b++) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    // The checksum is stored high byte first. The cast drops the upper bits that ~ sets after
    // promotion to int, without which the two sides could not match.
    EXPECT_EQ((q[10] << 8 | q[11]), static_cast<uint16_t>(~crc));
  }
}

TEST(IsoReader, LbaMapOfCueSheets) {
  TempDir dir;
  disc_test::write_bytes(dir.file("d.bin"), synced_bin(100));
  disc_test::write_bytes(dir.file("e.bin"), synced_bin(40));
  // PREGAP inserts silence the file does not hold; POSTGAP adds it after the track's data.
  disc_test::write_text(dir.file("g.cue"),
                        "FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:10\n"
                        "FILE e.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open(dir.file("g.cue")));
  // The map is d.bin at 0 to 99, the postgap at 100 to 109, the pregap at 110 to 259 and e.bin at
  // 260 to 299.
  EXPECT_EQ(r.GetSectorCount(), 100u + 10 + 150 + 40);
  EXPECT_EQ(r.TrackPregapLBA(2), 110u);
  EXPECT_EQ(r.TrackStartLBA(2), 260u);
  // Byte 100 lies past the sync, so it shows the fill value: sector 99 holds 100.
  EXPECT_EQ(raw_at(r, 99)[100], 100);
  // These are the first and last sectors of both gaps. They are zero throughout, without even a
  // sync.
  for (uint32_t lba : {100u, 109u, 110u, 259u}) EXPECT_EQ(raw_at(r, lba), std::vector<uint8_t>(2352, 0)) << lba;
  EXPECT_EQ(raw_at(r, 260)[100], 1);  // e.bin sector 0
  EXPECT_EQ(raw_at(r, 299)[100], 40);
  uint8_t s[2352];
  EXPECT_FALSE(r.ReadRawSector(300, s));
}

TEST(IsoReader, SectorSizeDetectionAndRefusals) {
  TempDir dir;
  std::vector<uint8_t> synced = synced_bin(20);
  synced.resize(synced.size() + 1000);  // a partial sector is not mapped
  disc_test::write_bytes(dir.file("raw.bin"), synced);
  // The length is a whole number of 2352-byte sectors, so size alone would suggest a raw image.
  // Without a sync it counts as 2048-byte sectors: 23520 / 2048 gives 11, and the rest is dropped.
  disc_test::write_bytes(dir.file("cooked.img"), std::vector<uint8_t>(2352 * 10, 0x11));
  disc_test::write_bytes(dir.file("empty.bin"), {});
  disc_test::write_text(dir.file("mixed.cue"),
                        "FILE raw.bin BINARY\nTRACK 1 MODE1/2048\nINDEX 01 00:00:00\nTRACK 2 AUDIO\nINDEX 01 00:00:05\n");
  disc_test::write_text(dir.file("m2336.cue"), "FILE raw.bin BINARY\nTRACK 1 MODE2/2336\nINDEX 01 00:00:00\n");
  disc_test::write_text(dir.file("wave.cue"), "FILE raw.bin WAVE\nTRACK 1 AUDIO\nINDEX 01 00:00:00\n");
  disc_test::write_text(dir.file("nofile.cue"), "REM nothing\n");
  disc_test::write_text(dir.file("missing.cue"), "FILE gone.bin BINARY\nTRACK 1 MODE2/2352\nINDEX 01 00:00:00\n");
  struct {
    const char* file;
    bool opens;
    uint32_t sectors;
  } rows[] = {{"raw.bin", true, 20},     {"cooked.img", true, 11}, {"empty.bin", false, 0},
              {"mixed.cue", false, 0},   {"m2336.cue", false, 0},  {"wave.cue", false, 0},
              {"nofile.cue", false, 0},  {"missing.cue", false, 0}, {"absent.iso", false, 0}};
  for (const auto& row : rows) {
    // A new reader for each row keeps an earlier successful open from affecting a refused one,
    // which must report no sectors.
    ISOReader r;
    EXPECT_EQ(r.Open(dir.file(row.file)), row.opens) << row.file;
    EXPECT_EQ(r.IsOpen(), row.opens) << row.file;
    EXPECT_EQ(r.GetSectorCount(), row.sectors) << row.file;
  }
  bool raw = false;
  EXPECT_TRUE(ISOReader::FirstFileIsRaw(dir.file("raw.bin"), &raw));
  EXPECT_TRUE(raw);
  // The flag is still true from the call before, so this also proves that the function writes
  // false.
  EXPECT_TRUE(ISOReader::FirstFileIsRaw(dir.file("cooked.img"), &raw));
  EXPECT_FALSE(raw);
  EXPECT_FALSE(ISOReader::FirstFileIsRaw(dir.file("m2336.cue"), &raw));
}

TEST(IsoReader, ReadErrorsAreNeverZeroSectors) {
  TempDir dir;
  disc_test::write_bytes(dir.file("t.bin"), synced_bin(10));
  ISOReader r;
  ASSERT_TRUE(r.Open(dir.file("t.bin")));
  std::filesystem::resize_file(dir.file("t.bin"), 2352 * 5);  // the file shrinks under the open image
  uint8_t s[2352];
  // Five sectors remain, so LBA 4 is the last one readable. LBAs 5 and 7 are still inside the
  // ten-sector map, so only the file read itself can fail.
  EXPECT_TRUE(r.ReadRawSector(4, s));
  EXPECT_FALSE(r.ReadRawSector(5, s));
  EXPECT_FALSE(r.ReadSector(7, s));
  EXPECT_TRUE(r.ReadRawSector(0, s)) << "one failed read does not close the image";
}

// Replaces `from` by `to` (same length) in a file.
void patch_text(const std::string& path, const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes = disc_test::read_bytes(path);
  // Only the first match is changed.
  auto it = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  // A fatal assertion returns from this helper only; the calling test goes on with the file
  // unpatched.
  ASSERT_NE(it, bytes.end()) << from;
  // Overwriting in place keeps all later bytes at their offsets, which the CHD's own file offsets
  // rely on.
  std::copy(to.begin(), to.end(), it);
  disc_test::write_bytes(path, bytes);
}

TEST(IsoReader, ChdTrackLayout) {
  TempDir dir;
  mkdisc::Image image;
  image.tracks.resize(2);
  // 1001 is not a multiple of four, so the CHD pads the track to 1004 frames. The padding must not
  // show up in the LBAs.
  image.tracks[0].raw = synced_bin(1001);
  image.tracks[1].number = 2;
  image.tracks[1].audio = true;
  image.tracks[1].pregap = 150;
  image.tracks[1].raw = synced_bin(200);
  std::string error;
  ASSERT_TRUE(mkdisc::mkdisc_write_chd(image, dir.file("v.chd"), false, error)) << error;

  ISOReader r;
  ASSERT_TRUE(r.Open(dir.file("v.chd")));
  EXPECT_EQ(r.GetSectorCount(), 1201u);
  EXPECT_EQ(r.TrackPregapLBA(2), 1001u);  // the stored (VAUDIO) pregap is part of the track's frames
  EXPECT_EQ(r.TrackStartLBA(2), 1151u);
  EXPECT_EQ(raw_at(r, 1001), std::vector<uint8_t>(image.tracks[1].raw.begin(), image.tracks[1].raw.begin() + 2352))
      << "track 2 starts at CHD frame 1004";

  // A pregap type without the V prefix is not stored: 150 zero frames come first.
  patch_text(dir.file("v.chd"), "PGTYPE:VAUDIO", "PGTYPE:_AUDIO");
  ISOReader p;
  ASSERT_TRUE(p.Open(dir.file("v.chd")));
  // The 150 zero frames now come on top of the track's 200: 1001 + 150 + 200 = 1351.
  EXPECT_EQ(p.GetSectorCount(), 1351u);
  EXPECT_EQ(p.TrackPregapLBA(2), 1001u);
  EXPECT_EQ(p.TrackStartLBA(2), 1151u);
  EXPECT_EQ(raw_at(p, 1150), std::vector<uint8_t>(2352, 0));
  // The track's first frame has moved from the pregap's start to index 1. The reader r was opened
  // before the patch and still uses the old layout.
  EXPECT_EQ(raw_at(p, 1151), raw_at(r, 1001));

  patch_text(dir.file("v.chd"), "TYPE:MODE2_RAW", "TYPE:MODE2_RAX");
  EXPECT_FALSE(p.Open(dir.file("v.chd"))) << "unknown track type";
}

TEST(IsoReader, DamagedChdHunkFailsOnlyItsSectors) {
  TempDir dir;
  const mkdisc::Image image = disc_test::build(disc_test::standard_spec(0));
  std::string error;
  ASSERT_TRUE(mkdisc::mkdisc_write_chd(image, dir.file("z.chd"), true, error));
  std::vector<uint8_t> bytes = disc_test::read_bytes(dir.file("z.chd"));
  // XOR with a nonzero value is certain to change the byte.
  bytes[bytes.size() - 40] ^= 0x5A;  // inside the last hunk
  disc_test::write_bytes(dir.file("z.chd"), bytes);
  ISOReader r;
  // Opening succeeds because the damage only shows when the hunk is read.
  ASSERT_TRUE(r.Open(dir.file("z.chd")));
  const uint32_t last = r.GetSectorCount() - 1;
  uint8_t s[2352];
  EXPECT_FALSE(r.ReadRawSector(last, s));
  EXPECT_FALSE(r.ReadSector(last, s));
  // Sector 0 lies in another hunk, so one bad hunk must not stop reads elsewhere.
  EXPECT_TRUE(r.ReadRawSector(0, s));
  EXPECT_FALSE(r.ReadRawSector(last, s)) << "the failed hunk is not cached";
}

TEST(IsoReader, FixtureSectorsCarryValidEccAndEdc) {
  const mkdisc::Image image = disc_test::build(disc_test::standard_spec(0));
  for (uint32_t lba : {0u, 16u, 20u, image.tracks[0].sectors() - 1}) {
    uint8_t s[2352];
    // Work on a copy, because the header is cleared further down.
    std::memcpy(s, &image.tracks[0].raw[lba * 2352], 2352);
    const uint32_t abs = lba + 150;
    // A minute is 60 * 75 = 4500 frames, and the header stores it in BCD, counted from 150 frames
    // before LBA 0.
    EXPECT_EQ(s[12], ((abs / 4500) / 10) * 16 + (abs / 4500) % 10);
    EXPECT_EQ(s[15], 2);
    // The four-byte subheader is stored twice in a row.
    EXPECT_EQ(std::memcmp(s + 16, s + 20, 4), 0);
    uint32_t edc = 0;  // reflected 0xD8018001 over subheader and data
    for (int i = 16; i < 2072; i++) {
      edc ^= s[i];
      for (int b = 0; b < 8; b++) edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
    }
    // The EDC is stored low byte first. The top byte is widened to unsigned so that its shift
    // cannot reach the sign bit of an int.
    EXPECT_EQ(s[2072] | s[2073] << 8 | s[2074] << 16 | static_cast<uint32_t>(s[2075]) << 24, edc);
    std::memset(s + 12, 0, 4);  // Form 1 parity covers a zero header
    EXPECT_TRUE(ecc_verify(s)) << "lba " << lba;
  }
}

TEST(Iso9660, FileAccess) {
  TempDir dir;
  mkdisc::DiscLayout layout = disc_test::standard_spec(0);
  // The extra entries push the root directory past one 2048-byte sector, so listing it has to
  // cross a sector boundary.
  for (int i = 0; i < 60; i++) layout.files.push_back({"F" + std::to_string(i) + ".DAT", {1, 2, 3}});
  const disc_test::DiscForms forms = disc_test::write_all_forms(disc_test::build(layout), dir, "fs");
  ISOReader r;
  ASSERT_TRUE(r.Open(forms.iso));
  uint32_t root_lba = 0, root_size = 0;
  r.GetRootDirectory(&root_lba, &root_size);
  EXPECT_EQ(root_size, 4096u);
  const auto root = r.ListFiles("");
  EXPECT_EQ(root.size(), 64u);

  PS1::ISOFileEntry e;
  // Lookup ignores case, takes either slash and allows a leading one, but does not accept the
  // version suffix. A path through a missing directory is not found.
  struct {
    const char* path;
    bool found;
    bool dir;
  } rows[] = {{"SYSTEM.CNF", true, false}, {"system.cnf", true, false},  {"/SYSTEM.CNF", true, false},
              {"SYSTEM.CNF;1", false, false}, {"data\\level1.dat", true, false}, {"DATA/LEVEL1.DAT", true, false},
              {"DATA", true, true},          {"DATA/X/LEVEL1.DAT", false, false}, {"NOPE", false, false}};
  for (const auto& row : rows) {
    EXPECT_EQ(r.FindFile(row.path, e), row.found) << row.path;
    if (row.found) {
      EXPECT_EQ(e.is_directory, row.dir) << row.path;
    }
  }
  std::vector<uint8_t> buf(10000);
  // The result is the smaller of the file size and the buffer size: 100 here, 5000 on the next
  // line.
  EXPECT_EQ(r.ReadFile("DATA/LEVEL1.DAT", buf.data(), 100), 100u);
  EXPECT_EQ(r.ReadFile("DATA/LEVEL1.DAT", buf.data(), 10000), 5000u);
  EXPECT_EQ(r.ReadFile("DATA", buf.data(), 10000), 2048u);
  EXPECT_EQ(buf[33], 0) << "a directory reads as its own records ('.' first)";
  EXPECT_EQ(r.GetFileSize("NOPE"), 0u);
  EXPECT_EQ(r.GetFileSize("DATA/LEVEL1.DAT"), 5000u);

  // A root whose second sector begins with a zero byte lists only its first sector.
  std::vector<uint8_t> bytes = disc_test::read_bytes(forms.iso);
  // A record starts with its length, so a zero there means that no more records follow.
  bytes[(root_lba + 1) * 2048] = 0;
  // An extent far beyond the image must not size a buffer: the listing is empty.
  ASSERT_TRUE(r.FindFile("DATA", e));
  disc_test::write_bytes(dir.file("cut.iso"), bytes);
  ISOReader cut;
  ASSERT_TRUE(cut.Open(dir.file("cut.iso")));
  const size_t first_sector = cut.ListFiles("").size();
  EXPECT_GT(first_sector, 0u);
  EXPECT_LT(first_sector, 64u);
  EXPECT_TRUE(cut.ListFilesByLBA(e.lba, 0xFFFFF000u).empty());
  EXPECT_TRUE(cut.ListFilesByLBA(0, 2048).empty());
}

TEST(Iso9660, DirectoryRecordParsing) {
  uint8_t rec[64] = {0};
  PS1::ISOFileEntry e;
  // The fixed part takes 33 bytes and a name at least one, so 34 is the shortest record accepted.
  rec[0] = 32;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
  rec[0] = 34;
  // Bytes 2 and 10 are the low bytes of the extent's LBA and size, bit 1 of byte 25 marks a
  // directory, and byte 32 is the name length. A one-byte name of value 1 stands for the parent.
  rec[2] = 0x10;
  rec[10] = 0x20;
  rec[25] = 2;
  rec[32] = 1;
  rec[33] = 1;
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
  EXPECT_EQ(e.name, "..");
  EXPECT_EQ(e.lba, 0x10u);
  EXPECT_EQ(e.size, 0x20u);
  EXPECT_TRUE(e.is_directory);
  rec[0] = 40;
  rec[32] = 30;  // longer than the record: only the record's own bytes are read
  // A 40-byte record has room for 40 - 33 = 7 name bytes, which are the seven copied here. The
  // name then ends at the semicolon.
  std::memcpy(rec + 33, "AB;1XYZ", 7);
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
  EXPECT_EQ(e.name, "AB");
  // An empty name is refused even though the record is long enough.
  rec[32] = 0;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
}

}  // namespace
