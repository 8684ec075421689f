// Card files in a real temporary folder: the fresh layout, trailers, files that must never be
// replaced, publishing cut short, unwritable destinations, the replay swap, rebinding and summaries.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "common/atomic_file.h"
#include "input/memcard.h"
#include "input/memcard_file.h"
#include "input/sio.h"
#include "input/tests/sio_test_support.h"
#include "testing/child_process.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A card sector is 128 bytes, and memcard_write_sector takes a bare pointer, so the length has to
// be right here.
Bytes sector_of(uint8_t v) { return Bytes(128, v); }

class MemcardTest : public ::testing::Test {
 protected:
  SioTempDir dir;
  // The slots outlive a single test, so a replay is ended first and then both slots are unbound,
  // while the temporary folder still exists. Otherwise the next test would start with cards bound
  // to this one's paths.
  void TearDown() override {
    memcard_replay_end();
    memcard_init_slots(nullptr, nullptr);
  }
  // Lists only the top level and in no fixed order, so callers compare the count. A temporary file
  // left behind by publishing would raise it.
  std::vector<std::string> dir_entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(MemcardTest, FreshCardLayout) {
  memcard_init(dir.path.c_str());
  for (const char* name : {"card1.mcd", "card2.mcd"}) {
    const Bytes f = sio_test_read_file(dir.file(name));
    ASSERT_EQ(f.size(), kMemcardBytes) << name;
    EXPECT_EQ(f[0], 0x4D);
    EXPECT_EQ(f[1], 0x43);
    EXPECT_EQ(f[2], 0x00);
    // The last byte of a frame is the XOR of the 127 before it: 0x4D ^ 0x43 = 0x0E, with the rest
    // zero.
    EXPECT_EQ(f[127], 0x0E);
    EXPECT_EQ(f[128], 0xA0);
    EXPECT_EQ(f[128 + 8], 0xFF);
    // The XOR is still 0xA0, so the 0xFF at byte 8 has to be cancelled out by the frame's other
    // bytes.
    EXPECT_EQ(f[128 + 127], 0xA0);
    EXPECT_EQ(f[16 * 128], 0xFF);
    EXPECT_EQ(f[16 * 128 + 127], 0x00);
    // Frame 63, the last of block 0, is a full copy of frame 0, its checksum included.
    EXPECT_EQ(Bytes(f.begin() + 63 * 128, f.begin() + 64 * 128), Bytes(f.begin(), f.begin() + 128));
    EXPECT_EQ(f[8190], 0x00);
    EXPECT_EQ(f[8192], 0xFF);
    EXPECT_EQ(f.back(), 0xFF);
    // The whole permission set is compared, so a bit for group or others fails the test too.
    EXPECT_EQ(fs::status(dir.file(name)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(dir_entries().size(), 2u) << "no temporary files left";
  Bytes formatted(kMemcardBytes);
  memcard_format(formatted.data());
  ASSERT_EQ(memcard_format_file(dir.file("other.mcd").c_str()), 0);
  EXPECT_EQ(sio_test_read_file(dir.file("other.mcd")), formatted);
  // Formatting a single file does not create the folders above it, unlike memcard_init and
  // memcard_rebind_dir, which do.
  EXPECT_EQ(memcard_format_file(""), -1);
  EXPECT_EQ(memcard_format_file(dir.file("missing/x.mcd").c_str()), -1);
}

TEST_F(MemcardTest, TrailerSurvivesWrites) {
  Bytes image(kMemcardBytes);
  memcard_format(image.data());
  Bytes with_trailer = image;
  for (int i = 0; i < 10; ++i) with_trailer.push_back(uint8_t(0xA0 + i));
  sio_test_write_file(dir.file("card1.mcd"), with_trailer);
  memcard_init(dir.path.c_str());
  // The write changes the image in memory; the flush then rewrites the file as image plus the ten
  // trailer bytes kept from loading.
  ASSERT_EQ(memcard_write_sector(0, 3, sector_of(0x33).data()), 0);
  memcard_flush(0);
  EXPECT_EQ(memcard_last_flush_result(0), 0);
  const Bytes f = sio_test_read_file(dir.file("card1.mcd"));
  ASSERT_EQ(f.size(), kMemcardBytes + 10);
  EXPECT_EQ(f[3 * 128], 0x33);
  EXPECT_EQ(Bytes(f.end() - 10, f.end()), Bytes(with_trailer.end() - 10, with_trailer.end()));
  // While a card with a trailer is loaded, replay is reported as unsupported.
  EXPECT_EQ(memcard_replay_supported(), 0);
}

TEST_F(MemcardTest, FilesThatCannotBeReadAreNeverReplaced) {
  // One byte short of a card is enough to be refused, and the 0x5A fill matches no header
  // signature, so the raw size rule decides.
  const Bytes short_card(kMemcardBytes - 1, 0x5A);
  sio_test_write_file(dir.file("card1.mcd"), short_card);
  fs::create_directory(dir.file("card2.mcd"));  // exists, opens, cannot be read: even root cannot
  testing::internal::CaptureStderr();
  memcard_init(dir.path.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_EQ(sio_test_read_file(dir.file("card1.mcd")), short_card);
  EXPECT_TRUE(fs::is_directory(dir.file("card2.mcd")));
  EXPECT_NE(err.find(dir.file("card1.mcd") + ": shorter than 131072 bytes"), std::string::npos) << err;
  EXPECT_NE(err.find(dir.file("card2.mcd") + ": "), std::string::npos) << err;
  // Exactly one line is printed for each refused file.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
  // Nothing the guest or the host does writes over them.
  EXPECT_EQ(memcard_write_sector(0, 1, sector_of(1).data()), -1);
  memcard_flush_all();
  // Reloading must not take the empty slot as a reason to create a fresh card over the file.
  memcard_reload_bound();
  EXPECT_EQ(sio_test_read_file(dir.file("card1.mcd")), short_card);
  sio_test_reset();
  // An empty slot leaves 0xFF where a card would answer the command byte with its FLAG.
  EXPECT_EQ(sio_test_rx(0, {0x81, 'R'}), (Bytes{0xFF, 0xFF}));
}

TEST_F(MemcardTest, FileThatFailsToOpenIsNotReplacedByAFreshCard) {
  const std::string path = dir.file("card1.mcd");
  fs::create_symlink("card1.mcd", path);  // a loop: opening fails, a rename would replace it
  // A null path with the slot enabled falls back to card1.mcd in the folder. Slot 1 is disabled so
  // that it adds no file, which lets the count at the end show that nothing was created.
  const MemcardSlotConfig cfg[2] = {{nullptr, 1}, {nullptr, 0}};
  testing::internal::CaptureStderr();
  memcard_init_slots(dir.path.c_str(), cfg);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_is_present(0), 0);
  // is_symlink looks at the link itself; a check that follows links would fail on the loop.
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_NE(err.find(path + ": "), std::string::npos) << err;
  EXPECT_EQ(dir_entries().size(), 1u);
}

TEST_F(MemcardTest, KilledBetweenWriteAndRenameLeavesTheOldFile) {
  memcard_init(dir.path.c_str());
  const Bytes before = sio_test_read_file(dir.file("card1.mcd"));
  // The child works on the card the parent has already bound. The hook fires when the new contents
  // are written but not yet renamed into place, and SIGKILL leaves no chance to clean up. Hook and
  // sector write stay in the child, so the parent's image is unchanged.
  const TvChildResult r = tv_run_in_child({}, [] {
    psx::atomic_file_set_before_rename_hook([](const char*) { raise(SIGKILL); });
    memcard_write_sector(0, 2, sector_of(0x77).data());
    memcard_flush(0);
    return 0;
  });
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(sio_test_read_file(dir.file("card1.mcd")), before);
  // The parent can still publish after the killed attempt, so whatever that attempt left in the
  // folder must not block a later one.
  memcard_write_sector(0, 2, sector_of(0x78).data());
  memcard_flush(0);
  EXPECT_EQ(memcard_last_flush_result(0), 0);
  EXPECT_EQ(sio_test_read_file(dir.file("card1.mcd"))[2 * 128], 0x78);
}

TEST_F(MemcardTest, UnwritableDestinationAnswersNAndStaysDirty) {
  // The folder does not exist yet; memcard_init creates it, and the rename below depends on that.
  const std::string sub = dir.file("cards");
  memcard_init(sub.c_str());
  fs::rename(sub, dir.file("moved"));
  sio_test_write_file(sub, {1, 2, 3});  // a regular file where the folder was: nothing can be created in it
  sio_test_reset();
  Bytes cmd = {0x81, 'W', 0, 0, 0, 9};
  // The checksum covers the sector number and the data: 0 ^ 9 to begin with, and 128 equal bytes
  // cancel out in pairs, so it ends as 9 again. The command is therefore valid, and only the
  // failed save can cause the 0x4E.
  uint8_t sum = 9;
  for (int i = 0; i < 128; ++i) cmd.push_back(0x44), sum ^= 0x44;
  cmd.insert(cmd.end(), {sum, 0, 0, 0});
  EXPECT_EQ(sio_test_rx(0, cmd).back(), 0x4E);
  // No flush was called here: the write command publishes by itself and leaves its result behind.
  EXPECT_EQ(memcard_last_flush_result(0), -1);
  int dirty = 0;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 1);
  uint8_t back[128];
  ASSERT_EQ(memcard_read_sector(0, 9, back), 0);
  EXPECT_EQ(back[0], 0x44) << "the write stays in memory for the next attempt";
  fs::remove(sub);
  fs::rename(dir.file("moved"), sub);
  // The sector is not written again, so this flush can succeed only because the slot stayed dirty.
  memcard_flush(0);
  EXPECT_EQ(memcard_last_flush_result(0), 0);
  EXPECT_EQ(sio_test_read_file(sub + "/card1.mcd")[9 * 128], 0x44);
}

TEST_F(MemcardTest, ReplaySwapAndEndRestoreUnsavedState) {
  memcard_init(dir.path.c_str());
  memcard_set_extension_codec(nullptr, nullptr);
  ASSERT_EQ(memcard_write_sector(1, 4, sector_of(0x55).data()), 0);  // unsaved
  // The buffer holds both slots' images back to back, even when just one card is put in.
  Bytes replay(2 * kMemcardBytes, 0x22);
  const Bytes disk_before = sio_test_read_file(dir.file("card1.mcd"));
  // A refused start must leave the slots as they were, since the next call still has to find the
  // unsaved sector and save it.
  EXPECT_EQ(memcard_replay_begin(replay.data(), 4), -1);
  ASSERT_EQ(memcard_replay_begin(replay.data(), 1), 0);
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 0);
  // This goes to the replay's card and is dropped at the end, when sector 0 reads 'M' again
  // instead of 0x99 or 0x22.
  ASSERT_EQ(memcard_write_sector(0, 0, sector_of(0x99).data()), 0);
  memcard_flush_all();
  // Rebinding publishes cards to a new folder, which would put replay contents on the disk, so it
  // is refused until the replay ends.
  EXPECT_EQ(memcard_rebind_dir(dir.path.c_str()), -1);
  EXPECT_EQ(sio_test_read_file(dir.file("card1.mcd")), disk_before) << "nothing reaches the disk while replaying";
  memcard_replay_end();
  uint8_t s[128];
  ASSERT_EQ(memcard_read_sector(1, 4, s), 0);
  EXPECT_EQ(s[0], 0x55);
  ASSERT_EQ(memcard_read_sector(0, 0, s), 0);
  EXPECT_EQ(s[0], 'M');
  EXPECT_EQ(sio_test_read_file(dir.file("card2.mcd"))[4 * 128], 0x55) << "published before the swap";
}

TEST_F(MemcardTest, RebindNeverReplacesACardFile) {
  memcard_init(dir.path.c_str());
  memcard_write_sector(0, 1, sector_of(0x31).data());
  const std::string other = dir.file("other");
  fs::create_directory(other);
  sio_test_write_file(other + "/card2.mcd", {9, 9, 9});
  // The existing card2.mcd makes the whole rebind fail, and card1.mcd is not created either: both
  // destinations must be free before one is written.
  EXPECT_EQ(memcard_rebind_dir(other.c_str()), -1);
  EXPECT_EQ(sio_test_read_file(other + "/card2.mcd"), (Bytes{9, 9, 9}));
  EXPECT_FALSE(fs::exists(other + "/card1.mcd"));
  const std::string fresh = dir.file("fresh/deeper");
  ASSERT_EQ(memcard_rebind_dir(fresh.c_str()), 0);
  // Offset 128 is sector 1. The unsaved 0x31 arrives in the new folder without a flush, because
  // rebinding publishes the image in memory.
  EXPECT_EQ(sio_test_read_file(fresh + "/card1.mcd")[128], 0x31);
  EXPECT_EQ(sio_test_read_file(fresh + "/card2.mcd").size(), kMemcardBytes);
  // A card that never loaded is rebound but not published.
  memcard_rebind_path(1, (other + "/card2.mcd").c_str());
  // The rebind alone does not read the file; the reload does, and its 3 bytes are no card, so the
  // slot becomes empty.
  memcard_reload_bound();
  EXPECT_EQ(memcard_is_present(1), 0);
  const std::string third = dir.file("third");
  ASSERT_EQ(memcard_rebind_dir(third.c_str()), 0);
  EXPECT_FALSE(fs::exists(third + "/card2.mcd"));
  // A path that is too long is refused instead of being cut to a different name.
  EXPECT_EQ(memcard_rebind_paths(std::string(600, 'x').c_str(), nullptr), -1);
}

TEST_F(MemcardTest, ExportImportAndSummary) {
  memcard_init(dir.path.c_str());
  Bytes image(kMemcardBytes);
  memcard_format(image.data());
  // Directory frames 1 and 2 describe blocks 1 and 2, and 0x51 and 0x53 mark them as in use. The
  // frames' checksum bytes are left as formatted, so the summary below must not depend on them.
  image[128] = 0x51;
  image[256] = 0x53;
  ASSERT_EQ(memcard_import_raw(1, image.data()), 0);
  Bytes out(kMemcardBytes);
  ASSERT_EQ(memcard_export_raw(1, out.data()), 0);
  EXPECT_EQ(out, image);
  MemcardSummary s;
  // The summary reads the file and not the slot, so this also shows that the import was published
  // without a flush.
  ASSERT_EQ(memcard_summary_path(dir.file("card2.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.file_opened, 1);
  EXPECT_EQ(s.valid_image, 1);
  EXPECT_EQ(s.used_blocks, 2);
  EXPECT_EQ(s.total_blocks, 15);
  // in_use starts at block 1, because block 0 holds the directory and is not counted among the 15.
  EXPECT_EQ((Bytes{s.in_use[0], s.in_use[1], s.in_use[2]}), (Bytes{1, 1, 0}));
  EXPECT_EQ(s.size, kMemcardBytes);
  // A missing file is a normal answer with file_opened at 0; -1 is kept for bad arguments.
  ASSERT_EQ(memcard_summary_path(dir.file("none.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.file_opened, 0);
  EXPECT_EQ(memcard_summary_path(nullptr, nullptr), -1);
  uint8_t buf[8];
  // The read is clamped to the image: 8 bytes asked for at 131068 give 4, and a start at the very
  // end gives 0.
  EXPECT_EQ(memcard_debug_read_buffer(1, kMemcardBytes - 4, 8, buf), 4u);
  EXPECT_EQ(memcard_debug_read_buffer(1, kMemcardBytes, 8, buf), 0u);
  EXPECT_EQ(memcard_export_raw(2, out.data()), -1);
}

// A card file with a header plays like a raw one and is written back in its form; a headered file
// that is no card keeps its slot empty and stays as it was.
TEST_F(MemcardTest, HeaderedCardsPlayAndKeepTheirForm) {
  Bytes image(kMemcardBytes);
  memcard_format(image.data());
  Bytes gme(0xF40, 0);
  // Twelve bytes are the eleven characters and their terminating zero.
  std::memcpy(gme.data(), "123-456-STD", 12);
  gme[0x40] = 'd';  // a save description
  gme.insert(gme.end(), image.begin(), image.begin() + 2 * 8192);  // the blank blocks left out
  sio_test_write_file(dir.file("dex.gme"), gme);
  // The signature alone makes this a .mem file, so its reason speaks of blocks and not of the raw
  // size.
  const Bytes odd = {'V', 'g', 's', 'M', 1, 2, 3};
  sio_test_write_file(dir.file("odd.mem"), odd);
  const std::string gme_path = dir.file("dex.gme"), odd_path = dir.file("odd.mem");
  const MemcardSlotConfig cfg[2] = {{gme_path.c_str(), 1}, {odd_path.c_str(), 1}};
  testing::internal::CaptureStderr();
  memcard_init_slots(dir.path.c_str(), cfg);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_NE(err.find(odd_path + ": a .mem card's image is whole 8 KiB blocks"), std::string::npos) << err;

  Bytes frame = sector_of(0);
  frame[0] = 0x51;
  frame[8] = 0xFF;
  ASSERT_EQ(memcard_write_sector(0, 1, frame.data()), 0);
  // Sector 320 starts at image offset 40960, the first byte of block 5, while the file as loaded
  // ends after block 1. Writing there must grow the file to a whole image.
  const uint32_t far = 5 * 64;  // block 5, left out of the file
  ASSERT_EQ(memcard_write_sector(0, far, sector_of(7).data()), 0);
  memcard_flush_all();
  EXPECT_EQ(memcard_last_flush_result(0), 0);
  const Bytes written = sio_test_read_file(gme_path);
  ASSERT_EQ(written.size(), 0xF40 + kMemcardBytes);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 12), Bytes(gme.begin(), gme.begin() + 12));
  EXPECT_EQ(written[0x40], 'd');
  EXPECT_EQ(written[0x15 + 1], 0x51) << "the header's copy of the directory follows it";
  EXPECT_EQ(Bytes(written.begin() + 0xF40 + 128, written.begin() + 0xF40 + 256), frame);
  EXPECT_EQ(written[0xF40 + far * 128], 7);
  EXPECT_EQ(sio_test_read_file(odd_path), odd);

  MemcardSummary summary;
  ASSERT_EQ(memcard_summary_path(gme_path.c_str(), &summary), 0);
  EXPECT_EQ(summary.valid_image, 1);
  EXPECT_EQ(summary.form, kMemcardFormGme);
  EXPECT_STREQ(summary.reason, "");
  // Only frame 1 was marked as in use; the data written to block 5 does not count, because use is
  // read from the directory.
  EXPECT_EQ(summary.used_blocks, 1);
  // The size covers the header too: 3904 + 131072 = 134976.
  EXPECT_EQ(summary.size, long(written.size()));
  // Reloading drops the image in memory, so the sector read next comes from the rewritten file
  // with its header taken off again.
  memcard_reload_bound();
  Bytes back(128);
  ASSERT_EQ(memcard_read_sector(0, 1, back.data()), 0);
  EXPECT_EQ(back, frame);
}

TEST_F(MemcardTest, SlotConfiguration) {
  const std::string own = dir.file("mine.mcd");
  // An explicit path takes the place of the folder's default name, and a fresh card is created
  // there. A disabled slot creates no file at all.
  const MemcardSlotConfig cfg[2] = {{own.c_str(), 1}, {nullptr, 0}};
  memcard_init_slots(dir.path.c_str(), cfg);
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(dir.file("card2.mcd")));
}

}  // namespace
