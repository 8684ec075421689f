// The session's disc side: sector patches and their guards, appended extents and audio tracks, the
// effective disc files, the stock overlay checks and derived discs built by the outside decoder.
#include <gtest/gtest.h>

#include <fstream>

#include "disc/cd_edc.h"
#include "disc/iso_reader.h"
#include "disc/tests/disc_test_util.h"
#include "mods/mod_runtime.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "runtime/core/psx_sha256.h"

using namespace TessivaneV4;
namespace fs = std::filesystem;

namespace {

std::string sha(const std::vector<uint8_t>& bytes) {
  return fingerprint_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// `expected` is the guard: the bytes the disc must hold at `offset` before `replacement` goes in.
// Offsets count 2352 bytes a sector for disc_raw and 2048 for disc_user.
ModResolution::Write write(ModPatchTarget target, uint64_t offset, std::vector<uint8_t> expected,
                           std::vector<uint8_t> replacement) {
  ModResolution::Write w;
  w.target = target;
  w.offset = offset;
  w.expected = std::move(expected);
  w.replacement = std::move(replacement);
  return w;
}

// A raw sector: Mode 2 with the given submode, user bytes counting from `seed`.
std::vector<uint8_t> raw_sector(uint8_t submode, uint8_t seed = 0) {
  // Byte 15 is the mode, bytes 16 to 23 hold the subheader twice, with the submode at 18 and 22,
  // and user data starts at 24. The sync, address and error-correction bytes stay zero.
  std::vector<uint8_t> s(2352, 0);
  s[15] = 2;
  s[18] = s[22] = submode;
  // The value wraps at 256, so with seed 0 user byte i holds i modulo 256. The guards in the tests
  // are worked out from that.
  for (int i = 0; i < 2048; ++i) s[24 + i] = static_cast<uint8_t>(seed + i);
  return s;
}

class ModDisc : public ::testing::Test {
 protected:
  disc_test::TempDir dir;
  mkdisc::Image image = disc_test::build(disc_test::standard_spec(1));
  disc_test::DiscForms forms = disc_test::write_all_forms(image, dir, "stock");
  RuntimeMods& s = state();

  void SetUp() override {
    std::string error;
    fs::create_directories(dir.path() / "mods");
    ASSERT_TRUE(mod_runtime_initialize(dir.path() / "mods", "SLUS-12345", 0x80010000u, "", &error)) << error;
    s.measured_disc_path = forms.cue;
  }
  void TearDown() override {
    std::string error;
    // The state behind `s` outlives the fixture, so it is initialised again with empty values
    // before the next test, and before the folder it refers to is deleted.
    mod_runtime_initialize(fs::path(), "", 0, "", &error);
  }
  // The fixed fingerprint lets a test expect it in a message. ASSERT_TRUE returns from this helper
  // only, so after a failed commit the calling test still goes on.
  void commit(ModResolution plan) {
    plan.ok = true;
    plan.fingerprint = std::string(64, 'c');
    std::string error;
    ASSERT_TRUE(install_plan(s, std::move(plan), false, false, &error)) << error;
  }
  // Resources of the plug-in `s.current_plugin` names.
  void activate(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& resources) {
    ModResolution plan;
    plan.plugins.push_back({"psx.test", "pkg", "feat"});
    for (const auto& [id, bytes] : resources)
      plan.resources.push_back({"pkg", "feat", id, "", "file", sha(bytes),
                                std::make_shared<const std::vector<uint8_t>>(bytes)});
    commit(plan);
    // This must follow commit: the pointer refers to the entry inside the committed plan, so
    // another commit could leave it stale.
    s.current_plugin = &s.committed_plan.plugins[0];
    s.activating = true;
  }
  void deactivate() {
    s.activating = false;
    s.current_plugin = nullptr;
  }
  // The mounted image's sector count, where appended content starts.
  uint32_t data_sectors() const {
    PS1::ISOReader reader;
    return reader.Open(forms.cue) ? reader.GetSectorCount() : 0;
  }
};

TEST_F(ModDisc, RawForm1ReadsGetRawAndUserPatchesForm2RawOnly) {
  ModResolution plan;
  // Raw byte 30 of LBA 5 is user byte 30 - 24 = 6, so the guard expects 6. The user write at byte
  // 100 lands on raw byte 124 of a Form 1 sector.
  plan.writes.push_back(write(ModPatchTarget::disc_raw, 5 * 2352 + 30, {30 - 24}, {0xA1}));
  plan.writes.push_back(write(ModPatchTarget::disc_user, 5 * 2048 + 100, {100}, {0xB2}));
  commit(plan);
  // Bit 0x20 in the submode marks Form 2, whose payload is not laid out as 2048 user bytes, so the
  // user patch must leave it alone while the raw patch still applies.
  std::vector<uint8_t> form1 = raw_sector(0x08), form2 = raw_sector(0x20 | 0x08), user(2048);
  for (int i = 0; i < 2048; ++i) user[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> stock_user = user, stock_form1 = form1;

  mod_runtime_patch_disc_sector(5, 1, form1.data(), 2352);  // not enabled yet: untouched
  EXPECT_EQ(form1, stock_form1);
  mod_runtime_enable_disc_patches();
  mod_runtime_patch_disc_sector(5, 1, form1.data(), 2352);
  mod_runtime_patch_disc_sector(5, 1, form2.data(), 2352);
  mod_runtime_patch_disc_sector(5, 0, user.data(), 2048);
  EXPECT_EQ(form1[30], 0xA1);
  EXPECT_EQ(form1[24 + 100], 0xB2);
  EXPECT_EQ(form2[30], 0xA1);
  EXPECT_EQ(form2[24 + 100], 100);
  EXPECT_EQ(user[100], 0xB2);
  std::vector<uint8_t> other = stock_user;
  mod_runtime_patch_disc_sector(6, 0, other.data(), 2048);
  EXPECT_EQ(other, stock_user);
}

TEST_F(ModDisc, WritesAndOverlaysAcrossSectorsPatchEachPart) {
  ModResolution plan;
  // Four bytes from user offset 2046: two end LBA 0 and two open LBA 1. The test data is i modulo
  // 256, so 2046 and 2047 read 0xFE and 0xFF and the next sector begins 0x00, 0x01.
  plan.writes.push_back(write(ModPatchTarget::disc_user, 2046, {0xFE, 0xFF, 0x00, 0x01}, {1, 2, 3, 4}));
  // 101 bytes from byte 2000 of LBA 2 fill the 48 bytes left there and run 53 bytes into LBA 3, at
  // 0 to 52.
  plan.overlays.push_back({ModPatchTarget::disc_user, 2 * 2048 + 2000, std::vector<uint8_t>(101, 0xEE), "", "", "p", "f"});
  commit(plan);
  mod_runtime_enable_disc_patches();
  std::vector<uint8_t> a(2048), b(2048), c(2048), d(2048);
  for (auto* v : {&a, &b, &c, &d})
    for (int i = 0; i < 2048; ++i) (*v)[i] = static_cast<uint8_t>(i);
  mod_runtime_patch_disc_sector(0, 0, a.data(), 2048);
  mod_runtime_patch_disc_sector(1, 0, b.data(), 2048);
  mod_runtime_patch_disc_sector(2, 0, c.data(), 2048);
  mod_runtime_patch_disc_sector(3, 0, d.data(), 2048);
  EXPECT_EQ(a[2046], 1);
  EXPECT_EQ(a[2047], 2);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 4);
  EXPECT_EQ(b[2], 2);
  EXPECT_EQ(c[1999], static_cast<uint8_t>(1999));
  EXPECT_EQ(c[2000], 0xEE);
  EXPECT_EQ(c[2047], 0xEE);
  EXPECT_EQ(d[52], 0xEE);  // 2100 - 2048
  EXPECT_EQ(d[53], 53);
  EXPECT_FALSE(s.disc_plan_rejected);
}

TEST_F(ModDisc, AGuardFailurePrintsOnceAndStopsAllPatching) {
  ModResolution plan;
  // Byte 10 matches its guard, but byte 11 holds 11, not 0x55. The message therefore names LBA
  // 3+11, and byte 10 must stay unwritten although its own guard held.
  plan.writes.push_back(write(ModPatchTarget::disc_user, 3 * 2048 + 10, {10, 0x55}, {1, 1}));
  // This guard would pass. The write shows that a rejected plan also stops patches on other
  // sectors.
  plan.writes.push_back(write(ModPatchTarget::disc_user, 4 * 2048, {0}, {9}));
  commit(plan);
  mod_runtime_enable_disc_patches();
  std::vector<uint8_t> sector(2048);
  for (int i = 0; i < 2048; ++i) sector[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> stock = sector;
  testing::internal::CaptureStderr();
  mod_runtime_patch_disc_sector(3, 0, sector.data(), 2048);
  mod_runtime_patch_disc_sector(3, 0, sector.data(), 2048);
  std::vector<uint8_t> next = stock;
  mod_runtime_patch_disc_sector(4, 0, next.data(), 2048);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tessivane: disc mod plan " + std::string(64, 'c') +
                " rejected at LBA 3+11 (expected-byte guard failed; disc overlay disabled)\n");
  EXPECT_EQ(sector, stock);
  EXPECT_EQ(next, stock);
}

TEST_F(ModDisc, ExtentsContinueTheDiscAndCarryTheirAbsoluteTime) {
  // Each sector takes 2336 bytes: a raw sector without its 12 sync and 4 header bytes. User data
  // starts at 8, where the sector's index is stored so that a read shows which sector it got.
  std::vector<uint8_t> bytes(15 * 2336, 0);
  for (size_t k = 0; k < 15; ++k) {
    bytes[k * 2336 + 2] = bytes[k * 2336 + 6] = 0x08;
    bytes[k * 2336 + 8] = static_cast<uint8_t>(k);
  }
  std::vector<uint8_t> broken = bytes;
  broken[2 * 2336 + 6] = 0x09;  // subheader copies differ in the third sector
  activate({{"ext", bytes}, {"broken", broken}});
  uint32_t first = 0;
  EXPECT_EQ(psx_mod_append_disc_extent("broken", 0, 3, &first), 0);
  EXPECT_EQ(psx_mod_append_disc_extent("missing", 0, 1, &first), 0);
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 2336, 15, &first), 0);  // past the resource
  // The refused calls above took no space: the first accepted extent starts right at the end of
  // the mounted image, and the second follows directly after these 5 sectors.
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 5, &first), 1);
  EXPECT_EQ(first, data_sectors());
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 5 * 2336, 10, &first), 1);
  EXPECT_EQ(first, data_sectors() + 5);
  deactivate();
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &first), 0);  // only during activation
  EXPECT_EQ(first, 0u);

  EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);  // patches not enabled
  mod_runtime_enable_disc_patches();
  EXPECT_EQ(mod_runtime_disc_extent_start(), data_sectors());
  EXPECT_EQ(mod_runtime_disc_sector_count(data_sectors()), data_sectors() + 15);
  std::vector<uint8_t> user(2048), raw(2352);
  // Sector 7 is the third one of the second extent, which begins 5 sectors into the resource, so
  // its first user byte is 5 + 2 = 7.
  ASSERT_EQ(mod_runtime_read_disc_extent(data_sectors() + 7, 0, user.data(), 2048), 1);
  EXPECT_EQ(user[0], 7);
  EXPECT_EQ(mod_runtime_read_disc_extent(data_sectors() + 15, 0, user.data(), 2048), 0);

  // Absolute time at LBA 200000: 44:28:50.
  s.disc_extents = {{200000, 5, bytes.data()}};
  // Absolute time runs 150 sectors ahead of the LBA: 200150 / 75 is 2668 seconds and 50 frames,
  // and 2668 seconds is 44:28.
  s.extent_start_lba = 200000;
  EXPECT_EQ(mod_runtime_disc_sector_count(200000), 200005u);
  ASSERT_EQ(mod_runtime_read_disc_extent(200000, 1, raw.data(), 2352), 1);
  // Twelve sync bytes, then minute, second and frame in BCD, so 44 is stored as 0x44, then mode 2.
  // The extent's own data holds none of this, so the read has to build it.
  const uint8_t header[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x44, 0x28, 0x50, 2};
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 16), std::vector<uint8_t>(header, header + 16));
  EXPECT_EQ(raw[16 + 2], 0x08);
  EXPECT_EQ(mod_runtime_read_disc_extent(200000, 1, raw.data(), 2351), 0);
}

TEST_F(ModDisc, AudioTracksAppendAllOrNothing) {
  activate({{"pcm", std::vector<uint8_t>(2000 * 2352, 0x11)}});
  // The fields are resource id, byte offset, length in sectors and disc track number. Track 0
  // means a slice of the resource; a null id with a track number takes that track from the disc.
  VIZOveCddaTrack good[2] = {{"pcm", 0, 1000, 0}, {"pcm", 1000 * 2352, 1000, 0}};
  VIZOveCddaTrack bad[2] = {{"pcm", 0, 10, 0}, {"pcm", 0, 10, 2}};  // a slice may not name a track
  VIZOveCddaTrack data_track = {nullptr, 0, 0, 1};
  VIZOveCddaTrack audio_track = {nullptr, 0, 0, 2};
  uint32_t starts[2] = {7, 7}, sectors[2] = {7, 7};
  // The first entry would be valid alone, so the empty audio_tracks afterwards shows that nothing
  // of a partly valid list is kept. The outputs are reset from 7 to 0 as well.
  EXPECT_EQ(psx_mod_append_cdda_tracks(bad, 2, starts, sectors), 0);
  EXPECT_EQ(starts[0], 0u);
  EXPECT_EQ(sectors[0], 0u);
  EXPECT_TRUE(s.audio_tracks.empty());
  EXPECT_EQ(psx_mod_append_cdda_tracks(&data_track, 1, starts, sectors), 0);
  ASSERT_EQ(psx_mod_append_cdda_tracks(good, 2, starts, sectors), 1);
  // The first audio track starts after a gap of 150 sectors, and 1000 sectors for each slice put
  // the next two tracks at 1150 and 2150.
  EXPECT_EQ(starts[0], 150u);
  EXPECT_EQ(starts[1], 1150u);
  ASSERT_EQ(psx_mod_append_cdda_tracks(&audio_track, 1, starts, sectors), 1);
  EXPECT_EQ(starts[0], 2150u);
  EXPECT_EQ(sectors[0], image.tracks[1].sectors() - image.tracks[1].pregap);
  deactivate();

  EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
  mod_runtime_enable_disc_patches();
  // Three appended tracks plus track 1, the data track at 0. The appended ones are numbered from
  // 2, so track 3 is the second slice, and asking for track 0 gives the end of the last track.
  EXPECT_EQ(mod_runtime_cdda_track_count(), 4);
  EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
  EXPECT_EQ(mod_runtime_cdda_track_start(3), 1150u);
  EXPECT_EQ(mod_runtime_cdda_track_start(0), 2150u + sectors[0]);
  std::vector<uint8_t> out(2352);
  int32_t redirect = -1;
  // Sector 100 lies in the gap before 150, so nothing is read. A result of 1 means the bytes were
  // filled in, 2 that the sector comes from the disc and `redirect` names its LBA.
  EXPECT_EQ(mod_runtime_read_cdda_sector(100, out.data(), 2352, &redirect), 0);
  EXPECT_EQ(mod_runtime_read_cdda_sector(150, out.data(), 2352, &redirect), 1);
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(mod_runtime_read_cdda_sector(2151, out.data(), 2352, &redirect), 2);
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(forms.cue));
  EXPECT_EQ(redirect, static_cast<int32_t>(reader.TrackStartLBA(2) + 1));
}

TEST_F(ModDisc, PathLookupsOnTheEffectiveDisc) {
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(forms.cue));
  PS1::ISOFileEntry cnf, level;
  ASSERT_TRUE(reader.FindFile("SYSTEM.CNF", cnf));
  ASSERT_TRUE(reader.FindFile("DATA/LEVEL1.DAT", level));
  struct Case {
    const char* path;
    bool found;
    uint32_t lba;
    bool directory;
  };
  // Case is ignored, both kinds of slash separate, and repeated or trailing ones do not matter,
  // but a version suffix is not stripped and a file cannot serve as a folder. An lba of 0 leaves
  // that value unchecked for the row.
  const Case cases[] = {
      {"SYSTEM.CNF", true, cnf.lba, false},       {"system.cnf", true, cnf.lba, false},
      {"SYSTEM.CNF;1", false, 0, false},          {"DATA\\LEVEL1.DAT", true, level.lba, false},
      {"DATA//LEVEL1.DAT", true, level.lba, false}, {"/DATA/", true, 0, true},
      {"SYSTEM.CNF/X", false, 0, false},          {"DATA/NONE.DAT", false, 0, false},
  };
  for (const Case& c : cases) {
    uint32_t lba = 0, size = 0;
    bool directory = false;
    EXPECT_EQ(find_effective_file(reader, c.path, &lba, &size, &directory, nullptr), c.found) << c.path;
    if (!c.found) continue;
    if (c.lba) {
      EXPECT_EQ(lba, c.lba) << c.path;
    }
    EXPECT_EQ(directory, c.directory) << c.path;
  }
  uint32_t lba = 0, size = 0;
  bool directory = false;
  ASSERT_TRUE(find_effective_file(reader, "", &lba, &size, &directory, nullptr));
  EXPECT_TRUE(directory);
}

TEST_F(ModDisc, PluginFileReadsAndReplacement) {
  const std::vector<uint8_t> readme = image.tracks.empty() ? std::vector<uint8_t>() : [] {
    std::string text;
    for (int i = 0; i < 300; i++) text += "line " + std::to_string(i) + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }();
  uint32_t size = 0;
  ASSERT_EQ(psx_mod_read_disc_file("README.TXT", nullptr, 0, &size), 1);
  EXPECT_EQ(size, readme.size());
  std::vector<uint8_t> buffer(size);
  EXPECT_EQ(psx_mod_read_disc_file("README.TXT", buffer.data(), size - 1, &size), 0);
  ASSERT_EQ(psx_mod_read_disc_file("README.TXT", buffer.data(), static_cast<uint32_t>(buffer.size()), &size), 1);
  EXPECT_EQ(buffer, readme);
  EXPECT_EQ(psx_mod_read_disc_file("DATA", nullptr, 0, &size), 0);

  // One byte more than a sector's 2048, so the replacement takes two sectors. That is why the
  // second replacement below starts at data_sectors() + 2.
  std::vector<uint8_t> fresh(2049);
  for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<uint8_t>(i * 7);
  uint32_t lba = 0;
  EXPECT_EQ(psx_mod_replace_disc_file("README.TXT", fresh.data(), 2049, &lba), 0);  // not activating
  activate({});
  ASSERT_EQ(psx_mod_replace_disc_file("README.TXT", fresh.data(), 2049, &lba), 1);
  EXPECT_EQ(lba, data_sectors());
  ASSERT_EQ(psx_mod_replace_disc_file("README.TXT", fresh.data(), 10, &lba), 1);  // again: one range, updated
  EXPECT_EQ(lba, data_sectors() + 2);
  deactivate();
  // The first copy's sectors stay appended, but the file keeps a single range, which now leads to
  // the newer copy.
  EXPECT_EQ(s.replaced_ranges.size(), 1u);
  // The extent's EDC covers subheader and data.
  const uint8_t* first = s.disc_extents[0].data;
  const uint32_t edc = cd_sector_edc(first, 2056);
  EXPECT_EQ(first[2056] | first[2057] << 8 | first[2058] << 16 | static_cast<uint32_t>(first[2059]) << 24, edc);

  std::vector<uint8_t> bytes;
  uint32_t at = 0;
  std::string error;
  ASSERT_TRUE(mod_runtime_read_disc_file_sectors("README.TXT", 0, &bytes, &at, &size, &error)) << error;
  EXPECT_EQ(at, data_sectors() + 2);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), std::vector<uint8_t>(fresh.begin(), fresh.begin() + 10));
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("README.TXT", 5, &bytes, &at, &size, &error));
  EXPECT_EQ(error, "README.TXT: unsupported size 10");
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("NOPE", 0, &bytes, &at, &size, &error));
  EXPECT_EQ(error, "NOPE: not found on the disc");
}

TEST_F(ModDisc, CueSheetImagePaths) {
  struct Case {
    std::string cue;
    std::string want;  // file name, or the error text's head
  };
  mod_test::write_text(dir.path() / "Track 01.bin", "x");
  // The keyword may be indented and in lower case, the first usable FILE line wins, an unquoted
  // name ends at the space, and a FILE line without a name or a closing quote is passed over.
  const Case cases[] = {
      {"  file \"Track 01.bin\" BINARY\n", "Track 01.bin"},
      {"REM x\nFILE Track BINARY\nFILE \"other.bin\" BINARY\n", "Track"},
      {"FILE\nFILE \"open\nTRACK 01 MODE2/2352\n", "disc CUE has no source file: "},
  };
  for (const Case& c : cases) {
    const fs::path cue = dir.path() / "t.cue";
    mod_test::write_text(cue, c.cue);
    std::string error;
    const fs::path got = raw_image_path(cue, &error);
    if (c.want.find(':') != std::string::npos) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(error, c.want + cue.string());
    } else {
      EXPECT_EQ(got, dir.path() / c.want) << c.cue;
    }
  }
  std::string error;
  EXPECT_TRUE(raw_image_path(dir.path() / "none.cue", &error).empty());
  EXPECT_EQ(error, "cannot open disc CUE: " + (dir.path() / "none.cue").string());
  EXPECT_EQ(raw_image_path(dir.path() / "x.bin", &error), dir.path() / "x.bin");
}

TEST_F(ModDisc, StockOverlayRangesAreCheckedOnTheImage) {
  const std::vector<uint8_t> bin = disc_test::read_bytes(forms.bin), iso = disc_test::read_bytes(forms.iso);
  // User data 2040..2056 of a raw image: the tail of LBA 0 and the head of LBA 1.
  std::vector<uint8_t> user(bin.begin() + 24 + 2040, bin.begin() + 24 + 2048);
  // Between the two halves lie the last 280 bytes of raw LBA 0 and the 24 leading bytes of LBA 1,
  // which user offsets do not count.
  user.insert(user.end(), bin.begin() + 2352 + 24, bin.begin() + 2352 + 24 + 8);
  auto overlay = [](ModPatchTarget target, uint64_t offset, size_t length, const std::string& expected) {
    return ModResolution::Overlay{target, offset, std::vector<uint8_t>(length, 1), "", expected, "pkg", "feat"};
  };
  const std::vector<uint8_t> tail(bin.end() - 10, bin.end());
  struct Case {
    std::string stock;
    ModResolution::Overlay o;
    std::string want;  // empty: passes
  };
  // The same user range must pass on the cue, ISO and CHD forms, though they store it differently.
  // Ten bytes from bin.size() - 10 reach the exact end and eleven go one past it; the raw CHD row
  // starts right at the end.
  std::vector<Case> cases = {
      {forms.cue, overlay(ModPatchTarget::disc_user, 2040, 16, sha(user)), ""},
      {forms.iso, overlay(ModPatchTarget::disc_user, 2040, 16, sha({iso.begin() + 2040, iso.begin() + 2056})), ""},
      {forms.bin, overlay(ModPatchTarget::disc_raw, bin.size() - 10, 10, sha(tail)), ""},
      {forms.bin, overlay(ModPatchTarget::disc_raw, bin.size() - 10, 11, sha(tail)), "overlay expected range exceeds stock image"},
      {forms.cue, overlay(ModPatchTarget::disc_user, 2040, 16, std::string(64, '0')), "pkg/feat: stock overlay range checksum failed"},
      {forms.chd, overlay(ModPatchTarget::disc_user, 2040, 16, sha(user)), ""},
      {forms.chd, overlay(ModPatchTarget::disc_raw, static_cast<uint64_t>(data_sectors()) * 2352, 1, sha({0})),
       "overlay expected range exceeds stock CHD"},
      {(dir.path() / "gone.bin").string(), overlay(ModPatchTarget::disc_raw, 0, 1, sha({0})),
       "cannot open stock image range: " + (dir.path() / "gone.bin").string()},
  };
  for (const Case& c : cases) {
    s.measured_disc_path = c.stock;
    s.last_error.clear();
    ModResolution plan;
    plan.overlays.push_back(c.o);
    EXPECT_EQ(verify_stock_overlays(s, plan), c.want.empty()) << c.stock << " " << c.o.offset;
    EXPECT_EQ(s.last_error, c.want) << c.stock << " " << c.o.offset;
  }
}

// Derived discs: the decoder beside the program (the mods root's parent) builds the image once.
class ModDerivedDisc : public ModDisc {
 protected:
  fs::path root = dir.path() / "mods";
  fs::path decoder = dir.path() / "xdelta3";
  std::vector<uint8_t> target;
  ModResolution plan;

  void SetUp() override {
    ModDisc::SetUp();
    target = disc_test::read_bytes(forms.bin.empty() ? "" : (dir.path() / "stock (Track 1).bin").string());
    // One flipped byte, at raw offset 5000, which is byte 296 of LBA 2, makes the derived image
    // differ from the stock one while keeping its size.
    target[5000] ^= 0xFF;
    disc_test::write_bytes((dir.path() / "target.bin").string(), target);
    const fs::path patch = dir.path() / "disc.vcdiff";
    // The paths are quoted because the track's file name contains spaces and parentheses. The
    // xdelta3 found on the PATH makes the patch here; the runtime later applies it through
    // `decoder`.
    const std::string encode = "xdelta3 -e -f -s '" + (dir.path() / "stock (Track 1).bin").string() + "' '" +
                               (dir.path() / "target.bin").string() + "' '" + patch.string() + "'";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    ModResolution::DerivedDisc d;
    d.kind = "vcdiff";
    d.patch = patch;
    d.patch_sha256 = sha(disc_test::read_bytes(patch.string()));
    d.output_size = target.size();
    d.output_sha256 = sha(target);
    d.package = "remix";
    plan.ok = true;
    plan.fingerprint = std::string(64, 'd');
    plan.derived_discs.push_back(d);
  }
  void script(const std::string& body) {
    // Writing follows a symlink, so a link to the real program has to be removed before this is
    // called. The script also needs the execute bit set below.
    mod_test::write_text(decoder, "#!/bin/sh\n" + body + "\n");
    fs::permissions(decoder, fs::perms::owner_all);
  }
  // Takes the plan by value so that a test can install the same one again. Standard output is
  // captured and dropped, and the returned text is empty on success.
  std::string install(ModResolution p, bool want_ok) {
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_EQ(install_plan(s, std::move(p), false, false, &error), want_ok) << error;
    testing::internal::GetCapturedStdout();
    return error;
  }
  std::vector<fs::path> cache_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error_code overload a cache folder that does not exist yet gives an empty list, not
    // an exception.
    for (const auto& e : fs::directory_iterator(root / "cache", ec)) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(ModDerivedDisc, BuildsOnceThenMountsTheCache) {
  s.measured_disc_path = forms.cue;
  fs::create_symlink("/usr/bin/xdelta3", decoder);
  ASSERT_EQ(install(plan, true), "");
  const fs::path cached = root / "cache" / (std::string(64, 'd') + ".bin");
  EXPECT_EQ(mod_runtime_effective_disc_path(), cached);
  EXPECT_EQ(disc_test::read_bytes(cached.string()), target);
  EXPECT_EQ(mounted_disc_path(s), cached);
  // The second launch finds the cache and runs no decoder.
  fs::remove(decoder);
  // A run of this decoder would fail, so the second install can succeed only through the cached
  // image.
  script("exit 3");
  ASSERT_EQ(install(plan, true), "");
  EXPECT_EQ(mod_runtime_effective_disc_path(), cached);
}

TEST_F(ModDerivedDisc, FailuresLeaveNoFileBehind) {
  s.measured_disc_path = forms.cue;
  // "$7" is the output path, the seventh argument the decoder is given. A copy one byte short
  // trips the size check, while zeros of the right length get past it and reach the checksum.
  const std::string short_copy = "head -c " + std::to_string(target.size() - 1) + " '" +
                                 (dir.path() / "target.bin").string() + "' > \"$7\"";
  const std::string other_copy = "head -c " + std::to_string(target.size()) + " /dev/zero > \"$7\"";
  struct Case {
    std::string body;  // empty: no decoder
    std::string want;
  };
  const Case cases[] = {
      {"", "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string()},
      {"exit 1", "trusted xdelta3 decoder failed"},
      {short_copy, "remix: derived disc has the wrong output size"},
      {other_copy, "remix: derived disc checksum failed"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(decoder, ec);
    if (!c.body.empty()) script(c.body);
    EXPECT_EQ(install(plan, false), c.want);
    EXPECT_TRUE(cache_files().empty()) << c.want;
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
  }
  // The cache's name taken by a folder: the built image is neither published nor left behind.
  std::error_code ec;
  fs::remove(decoder, ec);
  fs::create_symlink("/usr/bin/xdelta3", decoder);
  const fs::path cached = root / "cache" / (std::string(64, 'd') + ".bin");
  fs::create_directories(cached);
  // The decoder does its work here and only the final rename fails, since a file cannot replace a
  // folder. The listing below then holds just that folder, which shows that the built file was
  // removed.
  EXPECT_EQ(install(plan, false), "cannot publish derived-disc cache: cannot rename onto " + cached.string() +
                                      ": Is a directory");
  EXPECT_EQ(cache_files(), std::vector<fs::path>{cached.filename()});
  EXPECT_TRUE(fs::is_directory(cached));
  fs::remove(cached);
  ModResolution wrong_patch = plan;
  wrong_patch.derived_discs[0].patch_sha256 = std::string(64, '0');
  EXPECT_EQ(install(wrong_patch, false), "remix: derived-disc patch checksum failed");
}

}  // namespace
