// Slot files: names, scopes, which disc's file a slot uses, migration, thumbnails, publishing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/byte_cursor.h"
#include "state/boot_state.h"
#include "state/psx_rewind.h"
#include "state/savestate_slots.h"
#include "state/tests/fakes/state_fakes.h"
#include "state/tests/state_machine.h"

namespace fs = std::filesystem;

namespace {

// Fixture with an empty folder of its own for each test and no slot configuration. Each test
// configures the slots itself, because the configure call is often the thing being tested.
class SlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_fakes_reset();
    savestate_slots_reset();
    root = fs::temp_directory_path() / ("tv_slots_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    savestate_slots_reset();
    fs::remove_all(root);
  }
  fs::path root;
};

// Creates the parent folders first, so tests can name files in subfolders freely. An empty byte
// list still creates a file, of length zero.
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sets the file's times outright, so "newest" does not depend on how fast the test writes.
void set_mtime(const fs::path& p, time_t t) {
  struct utimbuf times = {t, t};
  ::utime(p.c_str(), &times);
}

// Turns a refused path into an empty string, which lets a test compare the result directly.
std::string path_of(int slot) {
  char buf[600];
  return savestate_slot_path(slot, buf, sizeof buf) ? buf : "";
}

// The name is built from the entry PC, a disc token, a mods token and the slot. Disc 0 leaves out
// the disc token, a null scope leaves out the mods token, slot 12 is written as quick, and an
// empty folder gives a bare file name.
TEST_F(SlotsTest, FileNames) {
  const std::string digest(64, 'd');
  struct Case {
    const char* dir;
    int disc;
    const char* digest;
    int slot;
    const char* want;
  } cases[] = {
      {"/s/scph1001", 2, nullptr, 3, "/s/scph1001/state_80010000_disc2_slot03.pst"},
      {"/s/scph1001", 2, nullptr, 12, "/s/scph1001/state_80010000_disc2_quick.pst"},
      {"/s/scph1001", 2, digest.c_str(), 3, nullptr},  // filled below
      {"", 0, nullptr, 0, "state_80010000_slot00.pst"},
      {"", 1, nullptr, 11, "state_80010000_disc1_slot11.pst"},
  };
  for (const Case& c : cases) {
    savestate_slots_reset();
    savestate_configure(c.dir[0] ? (root.string() + c.dir).c_str() : "", 1, 0x80010000, nullptr, 0);
    savestate_set_disc_scope(c.disc);
    savestate_set_content_scope(c.digest);
    // The digest is only known at run time, so the row with a null want has its expected path put
    // together here.
    const std::string want = c.want ? (c.dir[0] ? root.string() + c.want : std::string(c.want))
                                    : root.string() + "/s/scph1001/state_80010000_disc2_mods_" + digest + "_slot03.pst";
    EXPECT_EQ(path_of(c.slot), want);
  }
  EXPECT_EQ(path_of(14), "");
  EXPECT_EQ(path_of(-1), "");
}

// The kept game lies in the saves folder itself, whatever the BIOS folder and the mods, with its disc.
TEST_F(SlotsTest, KeptGameInTheSavesFolder) {
  savestate_configure((root / "s").c_str(), 1, 0x80010000, "scph1001", 0);
  savestate_set_disc_scope(2);
  savestate_set_content_scope(std::string(64, 'd').c_str());
  // The kept game takes the disc token but neither the BIOS folder nor the mods token, while slot
  // 3 under the same settings takes all three.
  EXPECT_EQ(path_of(kSavestateResumeSlot), (root / "s" / "resume_disc2.pst").string());
  EXPECT_EQ(path_of(3), (root / "s" / "scph1001" / ("state_80010000_disc2_mods_" + std::string(64, 'd') + "_slot03.pst")).string());
  savestate_set_disc_scope(0);
  char thumb[600];
  ASSERT_EQ(savestate_slot_file(kSavestateResumeSlot, 0, "thumb", thumb, sizeof thumb), 1);
  EXPECT_EQ(std::string(thumb), (root / "s" / "resume.thumb").string());

  // Removing it takes every disc's files and nothing else.
  for (const char* name : {"resume.pst", "resume.thumb", "resume_disc2.pst", "resume_disc12.hdres", "resume.txt",
                           "resume_disc.pst", "resumed.pst", "scph1001/resume.pst"})
    write_file(root / "s" / name, {1});
  // Four of the eight files match: the stem resume, an optional disc token with a number, and a
  // slot-file extension. The others differ in extension, lack the disc number, have a longer stem
  // or lie in a subfolder.
  EXPECT_EQ(savestate_resume_remove((root / "s").c_str()), 4);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(root / "s"))
    if (e.is_regular_file()) left.push_back(fs::relative(e.path(), root / "s").string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"resume.txt", "resume_disc.pst", "resumed.pst", "scph1001/resume.pst"}));
  // A folder that does not exist counts as nothing removed.
  EXPECT_EQ(savestate_resume_remove((root / "missing").c_str()), 0);
  write_file(root / "s" / "resume_disc3.thumb", {1});
  EXPECT_EQ(savestate_resume_remove(nullptr), 1) << "the configured saves folder";
  savestate_slots_reset();
  EXPECT_EQ(savestate_resume_remove(nullptr), 0) << "none configured";
}

TEST_F(SlotsTest, RefusalsWhenUnconfiguredOrOutOfScope) {
  EXPECT_EQ(path_of(0), "") << "not configured";
  savestate_configure(root.c_str(), 1, 0x80010000, nullptr, 0);
  EXPECT_NE(path_of(0), "");
  std::string upper(64, 'a');
  // One uppercase digit is enough to make the digest invalid.
  upper[10] = 'A';
  EXPECT_EQ(savestate_set_content_scope(upper.c_str()), 0);
  // After a rejected scope the slots have no path at all. Falling back to the names without mods
  // would mix states of different content.
  EXPECT_EQ(path_of(0), "");
  EXPECT_EQ(savestate_slot_exists(0), 0);
  EXPECT_EQ(savestate_set_content_scope(std::string(63, 'a').c_str()), 0);
  // The empty scope is valid and makes the slots usable again.
  EXPECT_EQ(savestate_set_content_scope(""), 1);
  EXPECT_NE(path_of(0), "");
}

// When the disc in scope has no file for a slot, the newest file of another roster disc stands in.
// Disc 3 with time 2000 beats disc 2 with time 1000, and the slot's time then reads 2000.
TEST_F(SlotsTest, NewestFileOfAnotherRosterDisc) {
  savestate_configure(root.c_str(), 1, 0x80010000, nullptr, 0);
  const int roster[] = {1, 2, 3};
  savestate_set_disc_roster(roster, 3);
  savestate_set_disc_scope(1);
  const fs::path d2 = root / "state_80010000_disc2_slot05.pst", d3 = root / "state_80010000_disc3_slot05.pst";
  write_file(d2, {1});
  write_file(d3, {1});
  set_mtime(d2, 1000);
  set_mtime(d3, 2000);
  EXPECT_EQ(savestate_slot_disc(5), 3);
  EXPECT_EQ(savestate_slot_exists(5), 1);
  time_t t = 0;
  EXPECT_EQ(savestate_slot_mtime(5, &t), 1);
  EXPECT_EQ(t, 2000);
  set_mtime(d2, 2000);
  EXPECT_EQ(savestate_slot_disc(5), 2) << "equal times: the earlier roster entry";
  write_file(root / "state_80010000_disc1_slot05.pst", {});
  EXPECT_EQ(savestate_slot_disc(5), 2) << "an empty file counts as absent";
  // With cross-disc use off, the slot stays with disc 1, whose empty file does not count as a
  // state.
  savestate_set_cross_disc(0);
  EXPECT_EQ(savestate_slot_disc(5), 1);
  EXPECT_EQ(savestate_slot_exists(5), 0);
  savestate_set_disc_scope(0);
  EXPECT_EQ(savestate_slot_disc(5), 0);
}

TEST_F(SlotsTest, RosterKeepsTheFirstEightPositive) {
  savestate_configure(root.c_str(), 1, 0x80010000, nullptr, 0);
  // Dropping -1 and 0 leaves 1 to 10, of which the first eight, 1 to 8, are kept. A file of disc 9
  // is therefore ignored and the slot stays on disc 10, while a file of disc 8 is found.
  const int roster[] = {-1, 1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10};
  savestate_set_disc_roster(roster, 12);
  savestate_set_disc_scope(10);
  write_file(root / "state_80010000_disc9_slot00.pst", {1});
  EXPECT_EQ(savestate_slot_disc(0), 10) << "disc 9 is the ninth entry, not kept";
  write_file(root / "state_80010000_disc8_slot00.pst", {1});
  EXPECT_EQ(savestate_slot_disc(0), 8);
}

// Configuring with a BIOS name sorts old files from the root into a folder for each BIOS, chosen
// by the BIOS word in the file's header. A marker file then stops this from running again.
TEST_F(SlotsTest, LegacyMigrationOnce) {
  const uint32_t homebios = 0x0BADF00D;
  // Builds just enough of a state for the migration to read: magic, a second word, the BIOS word,
  // and zeros up to 40 bytes.
  auto header = [](uint32_t bios) {
    std::vector<uint8_t> b(40);
    PsxByteWriter w(b.data(), b.size());
    w.u32(kBootStateMagic);
    w.u32(17);
    w.u32(bios);
    return b;
  };
  write_file(root / "state_80010000_slot01.pst", header(homebios));
  write_file(root / "state_80010000_slot02.pst", header(0x1234));
  write_file(root / "state_80010000_slot03.pst", header(0x1234));
  // The target name for slot 3 is already taken, so the root file must stay where it is and count
  // as skipped instead of overwriting this one.
  write_file(root / "scph1001" / "state_80010000_slot03.pst", {7});
  write_file(root / "state_8001000_slot01.pst", header(0x1234));  // seven digits: not legacy
  testing::internal::CaptureStdout();
  // Slot 1 carries the homebios value and slot 2 the configured 0x1234, so they move to different
  // folders: two moved, one skipped.
  savestate_configure(root.c_str(), 0x1234, 0x80010000, "scph1001", homebios);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tessivane: savestate BIOS isolate \xE2\x80\x94 migrated 2 legacy .pst (skipped 1) under " + root.string() + "\n");
  EXPECT_TRUE(fs::exists(root / "homebios" / "state_80010000_slot01.pst"));
  EXPECT_TRUE(fs::exists(root / "scph1001" / "state_80010000_slot02.pst"));
  EXPECT_TRUE(fs::exists(root / "state_80010000_slot03.pst"));
  EXPECT_TRUE(fs::exists(root / "state_8001000_slot01.pst"));
  std::ifstream marker(root / ".pst_bios_isolated");
  std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "tessivane-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
  EXPECT_EQ(std::string(savestate_dir()), root.string() + "/scph1001");
  // Once the marker exists nothing moves again.
  write_file(root / "state_80010000_slot04.pst", header(0x1234));
  // The trailing slash must be dropped from the stored root. Slot 4 would qualify for moving, so
  // its staying put shows that the marker is respected.
  savestate_configure((root.string() + "/").c_str(), 0x1234, 0x80010000, "scph1001", homebios);
  EXPECT_TRUE(fs::exists(root / "state_80010000_slot04.pst"));
  EXPECT_EQ(std::string(savestate_root_dir()), root.string());
}

TEST_F(SlotsTest, WriteReadCompatibleAndThumbnails) {
  state_machine_power_on();
  savestate_configure((root / "states").c_str(), kStateTestBios, kStateTestEntry, nullptr, 0);
  const std::vector<uint8_t> state = state_machine_save();
  ASSERT_EQ(savestate_write_slot(2, state.data(), state.size()), 1);
  uint8_t* data = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(savestate_read_slot(2, &data, &len), 1);
  // The bytes must come back unchanged; the buffer belongs to the caller, who frees it.
  EXPECT_EQ(std::vector<uint8_t>(data, data + len), state);
  std::free(data);
  char reasons[160];
  EXPECT_EQ(savestate_slot_compatible(2, reasons, sizeof reasons), 1);
  EXPECT_EQ(savestate_slot_compatible(3, reasons, sizeof reasons), 0);
  EXPECT_STREQ(reasons, "missing");
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_write_slot(14, state.data(), state.size()), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: write_slot=14 failed (not configured / bad slot)"),
            std::string::npos);

  ASSERT_EQ(savestate_capture_thumb(2), 1);
  const fs::path thumb = root / "states" / "state_80010000_slot02.thumb";
  EXPECT_EQ(fs::file_size(thumb), 49164u);
  std::vector<uint32_t> px(128 * 96), want(128 * 96);
  // The machine has not changed since the capture, so a fresh rendering is the expected picture.
  savestate_render_thumb(want.data());
  ASSERT_EQ(savestate_read_thumb(2, px.data(), 128, 96), 1);
  EXPECT_EQ(px, want);
  // The top byte of each pixel is full, so the picture is opaque.
  for (uint32_t p : px) ASSERT_EQ(p >> 24, 0xFFu);
  // The requested size has to match the stored one; a read at another size fails instead of
  // scaling.
  EXPECT_EQ(savestate_read_thumb(2, px.data(), 64, 96), 0);
  // One byte less than the full 49164 is enough for the read to fail.
  fs::resize_file(thumb, 49163);
  EXPECT_EQ(savestate_read_thumb(2, px.data(), 128, 96), 0) << "short pixel data";
}

// An unconfigured module gives its own reason, distinct from the "missing" of an absent file.
TEST_F(SlotsTest, UnconfiguredCompatibility) {
  char reasons[32];
  EXPECT_EQ(savestate_slot_compatible(0, reasons, sizeof reasons), 0);
  EXPECT_STREQ(reasons, "not_configured");
}


TEST_F(SlotsTest, StatesBeforePerDiscNamingAreCounted) {
  write_file(root / "scph1001" / "state_80010000_slot01.pst", {1});
  write_file(root / "scph1001" / "state_80010000_quick.pst", {1});
  write_file(root / "scph1001" / "state_80010000_disc1_slot02.pst", {1});
  // With the marker already present the migration is skipped, so the count message is the only
  // output expected.
  write_file(root / ".pst_bios_isolated", {});
  // Set before configure, because the count is made and printed during that call. Of the three
  // files, the slot 1 and quick files lack a disc token, hence 2.
  savestate_set_disc_scope(1);
  testing::internal::CaptureStdout();
  savestate_configure(root.c_str(), 1, 0x80010000, "scph1001", 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tessivane: 2 savestate(s) in " + (root / "scph1001").string() +
                " predate per-disc naming and are not listed; nothing in them says which disc they were taken on, so "
                "rename with the disc token to use one.\n");
  // A disc event moves the scope (only between real discs) and drops the rewind history.
  state_machine_power_on();
  testing::internal::CaptureStdout();
  ASSERT_EQ(state_machine_rewind_one(), 1);
  savestate_note_disc_mounted(3);
  EXPECT_EQ(savestate_disc_scope(), 3);
  EXPECT_EQ(psx_rewind_snap_count(), 0);
  // A new snapshot gives the second event something to drop. Disc 0 leaves the scope at 3 but
  // still clears the history.
  ASSERT_EQ(state_machine_rewind_one(), 1);
  savestate_note_disc_mounted(0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(savestate_disc_scope(), 3);
  EXPECT_EQ(psx_rewind_snap_count(), 0);
}

}  // namespace
