// The replay identity and disc digest cache, and the replay slot files.
#include "disc/disc_digest_cache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/psx_sha256.h"
#include "state/replay_session.h"
#include "state/tests/fakes/replay_host_fake.h"
#include "testing/full_disk.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own, named after the process and the test so that parallel runs
// do not meet. The digest cache, the session and the fake host are shared by the whole process, so
// they are reset around each test.
class ReplayFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("replay_files_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An aborted run may have left a folder under the same name, and leftover slot files would
    // change which slot is free.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    disc_digest_cache_set_path(nullptr);
    // The cancel flag stays set until it is cleared, so one left by another test would make the
    // hashes here fail.
    disc_digest_cache_cancel(0);
    replay_session_reset();
    replay_host_fake_reset();
    // Assigned after the fake's reset so that the reset cannot undo it.
    g_replay_host.slot_dir = dir_.string();
    g_replay_host.export_dir = (dir_ / "replays").string();
  }
  void TearDown() override {
    replay_session_reset();
    disc_digest_cache_set_path(nullptr);
    fs::remove_all(dir_);
  }
  // Replaces the whole file if it exists. Binary mode keeps line endings as given, and the
  // temporary stream closes at the end of its statement, so the content is written before the path
  // is returned.
  std::string put(const std::string& name, const std::string& content) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Returns either the error text or the 32 raw digest bytes, so one comparison serves both
  // outcomes. The length is passed explicitly because a digest may contain zero bytes.
  static std::string digest_of(uint32_t* kind) {
    uint8_t d[32];
    const char* e = disc_digest_path(kind, d, 1);
    if (e) return e;
    return std::string(reinterpret_cast<char*>(d), 32);
  }
  // A small anchor replay in slot `slot`, named `name`.
  void make_slot(int slot, const char* name = nullptr) {
    // The ASSERT macros need a function returning void, which is why this helper returns nothing.
    char path[1024];
    ASSERT_TRUE(replay_session_slot_path(slot, path, sizeof path));
    g_replay_host.title = name ? name : "";
    ASSERT_EQ(replay_session_record_to(path), 1);
    ReplayPad in{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0}, out{};
    for (int f = 0; f < 5; ++f) replay_session_boundary(&in, &out);
    // The request alone does not finish the file; the stop takes effect at a boundary, so one more
    // must follow it.
    replay_session_request_stop();
    replay_session_boundary(&in, &out);
    ASSERT_TRUE(fs::exists(path));
  }
  fs::path dir_;
};

TEST_F(ReplayFiles, CueSheetDigestCoversTheSheetAndEveryTrack) {
  put("t1.bin", "one");
  put("t2.bin", "two");
  put("t3.bin", "three");
  // The variations are deliberate: one CRLF line end, a lower-case keyword and type, and trailing
  // blanks must all be accepted, as must the upper-case extension of game.CUE.
  const std::string sheet =
      "FILE \"t1.bin\" BINARY\r\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILE \"t2.bin\" BINARY\n"
      "  TRACK 02 AUDIO\nfile \"t3.bin\" binary  \n";
  const std::string cue = put("game.CUE", sheet);
  replay_identity_set_product("SLUS-01234", cue.c_str(), "bios/SCPH1001.BIN");
  uint32_t kind = 0;
  const std::string first = digest_of(&kind);
  EXPECT_EQ(kind, 1u);
  ASSERT_EQ(first.size(), 32u) << first;
  // TRACK and INDEX lines do not count; a track or the sheet itself does.
  put("game.CUE", "REM x\n" + sheet);
  replay_identity_set_product("SLUS-01234", cue.c_str(), "bios/SCPH1001.BIN");
  const std::string with_rem = digest_of(&kind);
  EXPECT_NE(with_rem, first);
  // The new content has the same length as the old, so only the bytes differ. The product is not
  // set again, which shows that the tracks are read anew for each digest.
  put("t3.bin", "THREE");
  EXPECT_NE(digest_of(&kind), with_rem);

  struct Row {
    const char* sheet;
    const char* error;
  };
  // The first two rows fail on the form of the FILE line. The parent path names a file that was
  // not created there, yet the error is about the path, so that check comes before the read. FILES
  // is not taken for FILE: its line is ignored and the sheet counts as having no tracks.
  for (const Row& row : {Row{"FILE \"t1.bin\" WAVE\n", "cue FILE line is not a quoted BINARY track"},
                         Row{"FILE t1.bin BINARY\n", "cue FILE line is not a quoted BINARY track"},
                         Row{"FILE \"/etc/passwd\" BINARY\n", "cue track path leaves the sheet's folder"},
                         Row{"FILE \"../t1.bin\" BINARY\n", "cue track path leaves the sheet's folder"},
                         Row{"TRACK 01 MODE2/2352\n", "cue sheet has no tracks"},
                         Row{"FILE \"gone.bin\" BINARY\n", "cannot read a cue track"},
                         Row{"FILES \"t1.bin\" BINARY\n", "cue sheet has no tracks"}}) {
    put("game.CUE", row.sheet);
    replay_identity_set_product("SLUS-01234", cue.c_str(), "x");
    EXPECT_EQ(digest_of(&kind), row.error) << row.sheet;
  }
  // A path that does not end in .cue is hashed as an image.
  const std::string image = put("game.bin", "image");
  replay_identity_set_product("SLUS-01234", image.c_str(), "x");
  uint8_t want[32];
  // The expected value is the plain hash of the five content bytes. Kind 2 marks such an image,
  // where kind 1 marked a cue sheet.
  psx_sha256_compute("image", 5, want);
  EXPECT_EQ(digest_of(&kind), std::string(reinterpret_cast<char*>(want), 32));
  EXPECT_EQ(kind, 2u);
}

TEST_F(ReplayFiles, IdentityFieldsAndBiosName) {
  struct Row {
    const char* bios;
    const char* name;
  };
  // The BIOS name is the file name without its folder and last extension. Both slash styles
  // separate folders, x.y.rom loses only .rom, and the leading dot of .bios does not start an
  // extension.
  for (const Row& row : {Row{"bios/SCPH1001.BIN", "SCPH1001"}, Row{".bios", ".bios"}, Row{"C:\\b\\x.y.rom", "x.y"}})
    EXPECT_STREQ(replay_identity_set_product("S", "d", row.bios), row.name);
  const std::string image = put("g.iso", "img");
  InputRouteV3Info info{};
  char reason[128];
  // Each refusal returns 0 and puts its cause in reason: first the serial is missing, then the
  // disc path.
  replay_identity_set_product(nullptr, image.c_str(), "b.bin");
  EXPECT_EQ(replay_identity_identity(&info, 1, 1, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "a disc with a boot serial and a BIOS file are required");
  replay_identity_set_product("SLUS-1", nullptr, "b.bin");
  EXPECT_EQ(replay_identity_identity(&info, 1, 1, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "no disc is mounted");
  replay_identity_set_product("SLUS-1", image.c_str(), "b.bin");
  const char* modes[4] = {"lle", "hle-boot", "hle-calls", "hle"};
  for (int calls = 0; calls < 2; ++calls)
    for (int boot = 0; boot < 2; ++boot) {
      ASSERT_EQ(replay_identity_identity(&info, calls, boot, reason, sizeof reason), 1);
      // The calls flag weighs 2 and the boot flag 1, so calls = 1 with boot = 0 selects entry 2,
      // hle-calls.
      EXPECT_STREQ(info.boot_mode, modes[calls * 2 + boot]);
    }
  EXPECT_EQ(info.identity_present, 1u);
  EXPECT_EQ(std::strlen(info.pin), 40u);
  EXPECT_STREQ(info.serial, "SLUS-1");
  EXPECT_STREQ(info.bios, "b");
  EXPECT_EQ(info.disc_digest_kind, 2u);
}

TEST_F(ReplayFiles, CacheAddsALinePerFileVersionAndSkipsUnsafePaths) {
  const std::string cache = (dir_ / "disc_digests.tsv").string();
  disc_digest_cache_set_path(cache.c_str());
  std::string big(200000, 'x');
  big[150000] = 'y';
  const std::string image = put("big.bin", big);
  uint8_t a[32], b[32], full[32];
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), a), 1);
  ASSERT_EQ(disc_digest_full_sha256(image.c_str(), full), 1);
  EXPECT_EQ(0, std::memcmp(a, full, 32));
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), b), 1);  // a hit
  const std::string one = read(cache);
  // Two lookups leave one line: the first hashed the file and added it, the second was answered
  // from it.
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 1);
  // The path is the last column of a line, between a tab and the newline.
  EXPECT_NE(one.find("\t" + image + "\n"), std::string::npos);
  // A hit is served from the line: a forged digest in it comes back.
  std::string forged = one;
  // The nested searches step over three tabs, so at is the start of the fourth column, the digest.
  // Its 32 bytes are written as 64 hex digits, and replacing them with as many keeps the file's
  // size.
  const size_t at = forged.find('\t', forged.find('\t', forged.find('\t') + 1) + 1) + 1;
  forged.replace(at, 64, std::string(64, '0'));
  put("disc_digests.tsv", forged);
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), b), 1);
  EXPECT_EQ(b[0], 0);
  // A cache last changed long ago is known by its stamp; rewritten since, it is read again.
  fs::last_write_time(cache, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), b), 1);
  EXPECT_EQ(b[0], 0);
  // The genuine text is exactly as long as the forged one, so size cannot reveal the change; the
  // new modification time does.
  put("disc_digests.tsv", one);
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), b), 1);
  EXPECT_EQ(0, std::memcmp(b, full, 32)) << "rewritten";
  // With the forged line back in place, a correct digest below can only come from hashing the
  // image again.
  put("disc_digests.tsv", forged);
  // Touching the file: a second line, and the first is not used again.
  fs::last_write_time(image, fs::last_write_time(image) + std::chrono::seconds(5));
  ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), b), 1);
  EXPECT_EQ(0, std::memcmp(b, full, 32));
  const std::string two = read(cache);
  // The image's bytes did not change, only its time, and that is enough to stop the old line from
  // matching. The old line stays in the file and the new one is added.
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 2);
  // A name with a tab is hashed but never written down.
  const std::string tabbed = put("a\tb.bin", "tab");
  ASSERT_EQ(disc_digest_cache_sha256(tabbed.c_str(), b), 1);
  // Tabs separate the columns, so a path containing one could not be read back from its line.
  EXPECT_EQ(read(cache), two);
  // Cancelled: the hash fails and the cache stays as it was.
  const std::string other = put("other.bin", "other");
  disc_digest_cache_cancel(1);
  // This file has not been looked up before, so no line can answer for it and the call has to
  // reach the hashing that is cancelled.
  EXPECT_EQ(disc_digest_cache_sha256(other.c_str(), b), 0);
  EXPECT_EQ(read(cache), two);
  disc_digest_cache_cancel(0);
}

TEST_F(ReplayFiles, SlotsNextFreeDeleteAndInfo) {
  EXPECT_EQ(replay_session_next_free_slot(), 0);
  make_slot(0);
  make_slot(1, "First");
  EXPECT_EQ(replay_session_next_free_slot(), 2);
  // Slot numbers start at 0 but file names count from 1 in two digits: slot 8 is slot09 and slot 9
  // is slot10. One byte of content is enough, because a slot counts as taken when its file exists,
  // replay or not.
  for (int s = 2; s < 12; ++s) put("replay_0A1B2C3D_slot" + std::string(s + 1 < 10 ? "0" : "") + std::to_string(s + 1) + ".psxrpl", "x");
  // All twelve slots are taken, which is reported as -1. Deleting slot 5 then makes it the lowest
  // free one.
  EXPECT_EQ(replay_session_next_free_slot(), -1);
  EXPECT_EQ(replay_session_delete_slot(5), 1);
  EXPECT_EQ(replay_session_next_free_slot(), 5);
  char name[128];
  std::vector<uint32_t> pixels(128 * 96, 7);
  ASSERT_EQ(replay_session_slot_info(1, name, sizeof name, pixels.data()), 1);
  // Searching backwards from position 0 tests for a prefix. The title set when recording began
  // comes first, then the length, 0:00 for five frames; the text after that is left open.
  EXPECT_EQ(std::string(name).rfind("First \xC2\xB7 0:00 \xC2\xB7 ", 0), 0u) << name;
  EXPECT_EQ(pixels[5], 0xFF000005u);  // the host's thumbnail
  EXPECT_EQ(replay_session_slot_info(2, name, sizeof name, nullptr), 0);  // not a replay
  char path[1024];
  // Valid slots are 0 to 11, so 12 is the first refused. Without a slot folder even slot 0 has no
  // path.
  EXPECT_EQ(replay_session_slot_path(12, path, sizeof path), 0);
  g_replay_host.slot_dir.clear();
  EXPECT_EQ(replay_session_slot_path(0, path, sizeof path), 0);
}

TEST_F(ReplayFiles, RenameKeepsOneNameEntryAndExportNamesTheFile) {
  make_slot(0, "Run");
  char path[1024];
  ASSERT_TRUE(replay_session_slot_path(0, path, sizeof path));
  const std::string before = read(path);
  // A name of 97 characters is refused, and the file must keep every byte.
  EXPECT_EQ(replay_session_rename_slot(0, std::string(97, 'n').c_str()), 0);
  EXPECT_EQ(read(path), before);
  const std::string pretty = "Run \xC2\xB7 1:05 \xC2\xB7 2024-01-02 03:04";
  ASSERT_EQ(replay_session_rename_slot(0, "first"), 1);
  // Renaming twice shows that the second name replaces the first instead of being added beside it.
  ASSERT_EQ(replay_session_rename_slot(0, pretty.c_str()), 1);
  char name[128];
  // The pixel pointer may be null when only the name is wanted.
  ASSERT_EQ(replay_session_slot_info(0, name, sizeof name, nullptr), 1);
  EXPECT_EQ(name, pretty);
  const std::string after = read(path);
  size_t names = 0;
  // The name is stored as readable text, so its occurrences can be counted in the raw file. The
  // step of one byte keeps the search from finding the same hit again.
  for (size_t at = 0; (at = after.find(pretty, at)) != std::string::npos; ++at) ++names;
  EXPECT_EQ(names, 1u);
  EXPECT_EQ(after.find("first"), std::string::npos);
  EXPECT_FALSE(fs::exists(std::string(path) + ".rename"));

  char out[1024];
  ASSERT_EQ(replay_session_export_slot(0, out, sizeof out), 1);
  // The export is named after the slot's name, with characters changed to suit a file name: the
  // middle dot becomes a hyphen and the colon an underscore, so 1:05 turns into 1_05.
  EXPECT_EQ(fs::path(out).filename(), "Run - 1_05 - 2024-01-02 03_04.psxrpl");
  ASSERT_EQ(replay_session_export_slot(0, out, sizeof out), 1);
  // The first export is still there, so the second gets the suffix -1 instead of overwriting it.
  EXPECT_EQ(fs::path(out).filename(), "Run - 1_05 - 2024-01-02 03_04-1.psxrpl");
  EXPECT_EQ(read(out), after);
  // A slot the reader refuses is still exported, under the serial and the time.
  put("replay_0A1B2C3D_slot02.psxrpl", "junk");
  ASSERT_EQ(replay_session_export_slot(1, out, sizeof out), 1);
  EXPECT_EQ(fs::path(out).filename().string().rfind("SLUS-01234-", 0), 0u) << out;
  EXPECT_EQ(read(out), "junk");
}

// On a full disk a rename and an export write nothing: the slot keeps its bytes and name, no
// temporary or partial export is left; with room again both work.
TEST_F(ReplayFiles, RenameAndExportOnAFullDiskKeepTheSlot) {
  // The disk holds 2 MiB. The lambda returns a value, which rules out the ASSERT macros, so it
  // reports a failure as text and success as an empty string.
  const TvFullDiskResult r = tv_on_small_disk(2 << 20, [](const fs::path& folder) -> std::string {
    g_replay_host.slot_dir = folder.string();
    g_replay_host.export_dir = (folder / "replays").string();
    g_replay_host.title = "Run";
    char path[1024], out[1024];
    if (!replay_session_slot_path(0, path, sizeof path) || replay_session_record_to(path) != 1) return "no recording";
    ReplayPad in{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0}, pad{};
    for (int f = 0; f < 5; ++f) replay_session_boundary(&in, &pad);
    replay_session_request_stop();
    replay_session_boundary(&in, &pad);
    const std::string before = read(path);
    if (before.empty()) return "no slot";
    // The export folder is made while there is still room, so the refusal below comes from writing
    // the export and not from creating its folder.
    fs::create_directories(folder / "replays");
    tv_fill_disk(folder);
    if (replay_session_rename_slot(0, "Other") != 0) return "renamed on a full disk";
    if (replay_session_export_slot(0, out, sizeof out) != 0) return "exported on a full disk";
    if (read(path) != before) return "the slot changed";
    // Only the filler, the export folder and the slot itself may exist now; another entry would be
    // a leftover of the failed rename or export.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name != ".tv_filler" && name != "replays" && e.path() != path) return "left " + e.path().string();
    }
    // The same two calls are repeated with room, so their earlier failure is down to the full disk
    // and has not left the slot unusable.
    tv_free_disk(folder);
    if (replay_session_rename_slot(0, "Other") != 1) return "no rename once there is room";
    if (replay_session_export_slot(0, out, sizeof out) != 1 || read(out) != read(path)) return "no export with room";
    return "";
  });
  if (r.skipped) GTEST_SKIP() << "no right to mount a tmpfs here";
  EXPECT_EQ(r.failure, "");
}

TEST_F(ReplayFiles, BootAndPartialNames) {
  char out[1024];
  const int64_t t = 1704164645;  // 2024-01-02 03:04:05 UTC
  const std::string d = dir_.string();
  ASSERT_EQ(replay_session_boot_path(d.c_str(), "ABCD-12345", t, out, sizeof out), 1);
  EXPECT_EQ(std::string(out), d + "/ABCD-12345-boot-20240102T030405Z.psxrpl");
  // A partial file with the same stem also occupies the name, so the next path gets the suffix -2
  // even though no finished file exists.
  put("ABCD-12345-boot-20240102T030405Z.partial.psxrpl", "p");
  ASSERT_EQ(replay_session_boot_path(d.c_str(), "ABCD-12345", t, out, sizeof out), 1);
  EXPECT_EQ(std::string(out), d + "/ABCD-12345-boot-20240102T030405Z-2.psxrpl");
  struct Row {
    const char* serial;
    const char* part;
  };
  // The blank and the colon each become an underscore, and a leading dot is dropped. When nothing
  // usable remains, or the serial is null, the word replay takes its place. The first and last
  // rows get the same path without a suffix, since building a path creates no file.
  for (const Row& row : {Row{"!!?", "replay"}, Row{".ABCD", "ABCD"}, Row{"A B:C", "A_B_C"}, Row{nullptr, "replay"}}) {
    ASSERT_EQ(replay_session_boot_path(d.c_str(), row.serial, t, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), d + "/" + row.part + "-boot-20240102T030405Z.psxrpl");
  }
  EXPECT_EQ(replay_session_boot_path("", "A", t, out, sizeof out), 0);
  // The marker goes in front of a .psxrpl ending. Another ending is kept and the whole suffix is
  // added after it, so run.bin keeps its .bin; an empty path is refused.
  ASSERT_EQ(replay_session_partial_path("a.psxrpl", out, sizeof out), 1);
  EXPECT_STREQ(out, "a.partial.psxrpl");
  ASSERT_EQ(replay_session_partial_path("run.bin", out, sizeof out), 1);
  EXPECT_STREQ(out, "run.bin.partial.psxrpl");
  EXPECT_EQ(replay_session_partial_path("", out, sizeof out), 0);
}

}  // namespace
