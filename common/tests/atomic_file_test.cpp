/*
 * Checks the atomic file functions against real files: replacing, creating without replacing,
 * copying, publishing a finished file, and failing at various steps. Most tests work in the
 * fixture's scratch folder and finish by counting its entries, so a forgotten temporary shows up
 * as one too many. The full-disk test runs in a small disk's folder instead and reports through a
 * returned string.
 */
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "testing/full_disk.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder. The process id in its name keeps test processes running at the
// same time apart, and tests within one process reuse the name in turn.
class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tv_atomic_" + std::to_string(getpid()));
    // Clears what a run that ended before TearDown may have left under the same process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads in binary so bytes compare exactly. A file that cannot be opened reads as an empty
  // string, so comparing with non-empty text also proves that the file exists.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesContentAndLeavesNoTemporary) {
  fs::path target = dir_ / "settings.toml";
  ASSERT_TRUE(psx::atomic_write_file(target, "old", 3));
  ASSERT_TRUE(psx::atomic_write_file(target, "new content", 11));
  EXPECT_EQ(slurp(target), "new content");
  // The one entry is the target itself; a leftover temporary would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, FailureKeepsTheOldFileAndSaysWhy) {
  fs::path target = dir_ / "card1.mcd";
  ASSERT_TRUE(psx::atomic_write_file(target, "keep", 4));
  std::string error;
  // A directory cannot be replaced by a file: the rename fails after the temporary was written.
  fs::path blocked = dir_ / "sub";
  fs::create_directories(blocked / "x");
  EXPECT_FALSE(psx::atomic_write_file(blocked, "data", 4, &error));
  EXPECT_NE(error.find("rename"), std::string::npos) << error;
  // Without the parent folder not even the temporary can be made, so the error names the create
  // step rather than the rename.
  EXPECT_FALSE(psx::atomic_write_file(dir_ / "missing" / "f", "data", 4, &error));
  EXPECT_NE(error.find("create"), std::string::npos) << error;
  EXPECT_EQ(slurp(target), "keep");
  // The two entries are card1.mcd and sub: neither failure left a temporary, and the missing
  // folder was not created.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A trailing slash, a dot, two dots and an empty path name no file to replace. Each must be
// refused before a temporary is made, which the empty folder at the end confirms.
TEST_F(AtomicFile, DestinationWithoutFileNameCreatesNothing) {
  for (const std::string& dest : {(dir_ / "").string(), (dir_ / ".").string(), (dir_ / "..").string(), std::string()}) {
    std::string error;
    EXPECT_FALSE(psx::atomic_write_file(dest, "data", 4, &error)) << dest;
    EXPECT_EQ(error, "destination has no filename") << dest;
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The hook that fills this is a lambda without captures, so the temporary's name is passed to the
// test through a global.
std::string g_last_temp;

// Temporary names end in a counter that moves on with each attempt. If the first publish used 5,
// names 6 to 15 are then occupied, and the second publish must step over those ten and succeed
// with 16, well within its 32 attempts. With 17 occupied and one attempt allowed, the third must
// fail.
TEST_F(AtomicFile, PartsModeAndTakenTemporaryNames) {
  fs::path target = dir_ / "card1.mcd";
  const psx::AtomicWritePart parts[2] = {{"head-", 5}, {"tail", 4}};
  psx::AtomicWriteOptions options;
  options.mode = 0600;
  options.attempts = 32;
  // Learn the counter from the name of one publish, then occupy the next ten names.
  psx::atomic_file_set_before_rename_hook([](const char* temp) { g_last_temp = temp; });
  ASSERT_TRUE(psx::atomic_write_file_parts(target, parts, 1, options));
  // Removed at once, so later publishes run without the hook.
  psx::atomic_file_set_before_rename_hook(nullptr);
  const std::string base = target.string() + ".tmp." + std::to_string(getpid()) + ".";
  // Searching backwards from position 0 is a prefix test; it must hold before the rest of the name
  // is parsed as the counter.
  ASSERT_EQ(g_last_temp.rfind(base, 0), 0u) << g_last_temp;
  const unsigned used = static_cast<unsigned>(std::stoul(g_last_temp.substr(base.size())));
  for (unsigned n = used + 1; n <= used + 10; ++n) std::ofstream(base + std::to_string(n)) << "x";
  ASSERT_TRUE(psx::atomic_write_file_parts(target, parts, 2, options));
  EXPECT_EQ(slurp(target), "head-tail");
  // No umask bits show here: the new file has exactly the 0600 asked for.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The publish above ended on used + 11, so this is the next name to be tried.
  std::ofstream(base + std::to_string(used + 12)) << "x";
  options.attempts = 1;
  std::string error;
  EXPECT_FALSE(psx::atomic_write_file_parts(target, parts, 1, options, &error)) << "one attempt, at a taken name";
  EXPECT_NE(error.find("create"), std::string::npos) << error;
  EXPECT_EQ(slurp(target), "head-tail");
}

}  // namespace

// A created file never replaces one: a second create fails and leaves the first; nothing is left
// behind under the name or as a temporary when the folder is missing.
TEST_F(AtomicFile, CreateNeverReplaces) {
  const fs::path card = dir_ / "card.mcd";
  ASSERT_TRUE(psx::atomic_create_file(card.string(), "first", 5));
  std::string error;
  EXPECT_FALSE(psx::atomic_create_file(card.string(), "second", 6, 0644, &error));
  EXPECT_NE(error.find("create"), std::string::npos) << error;
  EXPECT_EQ(slurp(card), "first");
  EXPECT_FALSE(psx::atomic_create_file((dir_ / "missing" / "c").string(), "x", 1));
  // Only the card remains: the refused create left no temporary, and the missing folder was not
  // made.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // A copy made the same way: a seed that meets a file of the player's leaves it.
  ASSERT_TRUE(psx::atomic_write_file((dir_ / "seed").string(), "seeded", 6));
  error.clear();
  // Reset so that the EEXIST checked below can only come from this call.
  errno = 0;
  EXPECT_FALSE(psx::atomic_create_copy((dir_ / "seed").string(), card.string(), &error));
  // The cause must still be in errno on return, so cleanup inside the call may not overwrite it.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_NE(error.find(card.string()), std::string::npos) << error;
  EXPECT_EQ(slurp(card), "first");
  EXPECT_TRUE(psx::atomic_create_copy((dir_ / "seed").string(), (dir_ / "new").string()));
  EXPECT_EQ(slurp(dir_ / "new"), "seeded");
  // The card, the seed and the new copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

// A file written elsewhere and finished is put in place whole, or not at all: the previous file stays,
// the finished one goes, and the error names the path.
TEST_F(AtomicFile, PublishingAFinishedFile) {
  const fs::path slot = dir_ / "slot1.psxrpl";
  std::ofstream(slot) << "old";
  // Mode 0640 serves as a marker: the finished file is created with the process's default mode, so
  // finding 0640 after publishing shows that it was taken from the replaced file.
  fs::permissions(slot, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directory(dir_ / "folder");
  // `named` is the path the error must mention; it is empty where no particular path is checked.
  const struct {
    const char* name;
    fs::path finished, target;
    bool published;
    fs::path named;
  } cases[] = {
      {"replaces", dir_ / "slot1.rename", slot, true, {}},
      {"target is a folder", dir_ / "a.tmp", dir_ / "folder", false, dir_ / "folder"},
      {"target folder missing", dir_ / "b.tmp", dir_ / "missing" / "x", false, dir_ / "missing" / "x"},
      {"finished file missing", dir_ / "gone.tmp", slot, false, dir_ / "gone.tmp"},
      {"no file name", dir_ / "c.tmp", dir_ / ".", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The gone.tmp case skips this step, so its finished file really is missing.
    if (c.finished.filename() != "gone.tmp") std::ofstream(c.finished) << "new";
    // Read afresh for each case, because the first one changes the slot from "old" to "new" and
    // the later failures must preserve "new".
    const std::string before = fs::is_regular_file(slot) ? slurp(slot) : "";
    std::string error;
    EXPECT_EQ(psx::atomic_publish_finished(c.finished.string(), c.target.string(), &error), c.published) << error;
    EXPECT_FALSE(fs::exists(c.finished)) << "the finished file is used up either way";
    if (c.published) {
      EXPECT_EQ(slurp(c.target), "new");
      EXPECT_EQ(fs::status(c.target).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      continue;
    }
    EXPECT_EQ(slurp(slot), before);
    if (!c.named.empty()) {
      EXPECT_NE(error.find(c.named.string()), std::string::npos) << error;
    }
    EXPECT_FALSE(error.empty());
  }
  // The folder given as a target must not have been removed to make room for the file.
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

// The source is large and binary, so a copy that stops early or treats the content as text would
// not match. A missing source must then fail at the open step and leave the earlier copy whole.
TEST_F(AtomicFile, CopyPublishesTheWholeSource) {
  std::string big(200000, '\0');
  // The values wrap at 256, so index 20 gives 260, stored as 4; zero bytes occur throughout.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  ASSERT_TRUE(psx::atomic_write_file((dir_ / "src").string(), big.data(), big.size()));
  ASSERT_TRUE(psx::atomic_write_file((dir_ / "dst").string(), "old", 3));
  EXPECT_TRUE(psx::atomic_copy_file((dir_ / "src").string(), (dir_ / "dst").string()));
  EXPECT_EQ(slurp(dir_ / "dst"), big);
  std::string error;
  EXPECT_FALSE(psx::atomic_copy_file((dir_ / "nope").string(), (dir_ / "dst").string(), &error));
  EXPECT_NE(error.find("open"), std::string::npos) << error;
  EXPECT_EQ(slurp(dir_ / "dst"), big);
  // Only src and dst: neither the successful copy nor the failed one left a temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A replaced file keeps the permissions its owner gave it, whatever mode a new one would get.
TEST_F(AtomicFile, ReplacedFileKeepsItsMode) {
  const fs::path card = dir_ / "card1.mcd";
  std::ofstream(card) << "old";
  fs::permissions(card, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  psx::AtomicWriteOptions options;
  // Deliberately narrower than the card's 0644, so the check below tells a kept mode from a
  // requested one.
  options.mode = 0600;
  const psx::AtomicWritePart part{"new", 3};
  ASSERT_TRUE(psx::atomic_write_file_parts(card.string(), &part, 1, options));
  EXPECT_EQ(slurp(card), "new");
  EXPECT_EQ(fs::status(card).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // With no earlier file to take permissions from, the same options now give 0600.
  const fs::path fresh = dir_ / "card2.mcd";
  ASSERT_TRUE(psx::atomic_write_file_parts(fresh.string(), &part, 1, options));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// On a full disk every way in fails with the path named, and the previous file and its folder stay as
// they were: no temporary, no truncated file.
TEST_F(AtomicFile, FullDiskKeepsThePreviousFileWhateverTheWay) {
  // The body returns an empty string for success or a description of the first failure, which is
  // compared after the call. The disk holds 256 KiB, enough for the small target and the 64 KiB
  // source before the rest is filled.
  const TvFullDiskResult r = tv_on_small_disk(256 << 10, [](const fs::path& folder) -> std::string {
    const std::string target = (folder / "state.toml").string();
    const std::string big(64 << 10, 's');
    if (!psx::atomic_write_file(target, "kept = 1\n", 9)) return "the first write failed";
    // Written before the disk is filled, so the copy has a readable source and can fail only on
    // the writing side.
    std::ofstream(folder / "source.bin") << big;
    tv_fill_disk(folder);
    std::string error;
    const psx::AtomicWritePart parts[2] = {{big.data(), big.size()}, {big.data(), big.size()}};
    const struct {
      const char* name;
      std::function<bool()> publish;
    } ways[] = {
        {"write", [&] { return psx::atomic_write_file(target, big.data(), big.size(), &error); }},
        {"parts", [&] { return psx::atomic_write_file_parts(target, parts, 2, {}, &error); }},
        {"copy", [&] { return psx::atomic_copy_file((folder / "source.bin").string(), target, &error); }},
        {"signal-safe", [&] { return psx::atomic_write_file_signal_safe(target.c_str(), big.data(), big.size()); }},
    };
    // The ways run in turn on the same full disk, so each must leave the target and folder as it
    // found them for the next one's checks to mean anything.
    for (const auto& way : ways) {
      error.clear();
      if (way.publish()) return std::string(way.name) + ": published on a full disk";
      // The signal-safe call takes no error string, so its message is not checked. For the others
      // the message must contain the temporary's path, since that is the file being written when
      // space runs out.
      if (std::string(way.name) != "signal-safe" && error.find(target + ".tmp.") == std::string::npos)
        return std::string(way.name) + ": the error names no path: " + error;
      if (slurp(target) != "kept = 1\n") return std::string(way.name) + ": the previous file changed";
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp.") != std::string::npos)
          return std::string(way.name) + ": a temporary is left: " + entry.path().string();
    }
    // A new file (a texture dump, a replay) is not made at all.
    const std::string fresh = (folder / "dump.png").string();
    // There is no previous file to protect here, so the danger is a partial file under the final
    // name.
    if (psx::atomic_create_file(fresh, big.data(), big.size(), 0600, &error)) return "created on a full disk";
    if (fs::exists(fresh)) return "a partial new file is left";
    if (psx::atomic_create_copy((folder / "source.bin").string(), fresh, &error)) return "copied on a full disk";
    if (fs::exists(fresh)) return "a partial copy is left";
    tv_free_disk(folder);
    // The same data now goes through, which shows that the failures above came from the lack of
    // space and that none of them blocks a later write.
    if (!psx::atomic_write_file(target, big.data(), big.size(), &error)) return "no write once space is free: " + error;
    return "";
  });
  // Being unable to mount the small disk says nothing about the functions, so the test is skipped
  // rather than failed.
  if (r.skipped) GTEST_SKIP() << "no right to mount a tmpfs here";
  EXPECT_EQ(r.failure, "");
}
