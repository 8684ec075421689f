#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tv_atomic_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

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
  EXPECT_FALSE(psx::atomic_write_file(dir_ / "missing" / "f", "data", 4, &error));
  EXPECT_NE(error.find("create"), std::string::npos) << error;
  EXPECT_EQ(slurp(target), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(AtomicFile, DestinationWithoutFileNameCreatesNothing) {
  for (const std::string& dest : {(dir_ / "").string(), (dir_ / ".").string(), (dir_ / "..").string(), std::string()}) {
    std::string error;
    EXPECT_FALSE(psx::atomic_write_file(dest, "data", 4, &error)) << dest;
    EXPECT_EQ(error, "destination has no filename") << dest;
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

std::string g_last_temp;

TEST_F(AtomicFile, PartsModeAndTakenTemporaryNames) {
  fs::path target = dir_ / "card1.mcd";
  const psx::AtomicWritePart parts[2] = {{"head-", 5}, {"tail", 4}};
  psx::AtomicWriteOptions options;
  options.mode = 0600;
  options.attempts = 32;
  // Learn the counter from the name of one publish, then occupy the next ten names.
  psx::atomic_file_set_before_rename_hook([](const char* temp) { g_last_temp = temp; });
  ASSERT_TRUE(psx::atomic_write_file_parts(target, parts, 1, options));
  psx::atomic_file_set_before_rename_hook(nullptr);
  const std::string base = target.string() + ".tmp." + std::to_string(getpid()) + ".";
  ASSERT_EQ(g_last_temp.rfind(base, 0), 0u) << g_last_temp;
  const unsigned used = static_cast<unsigned>(std::stoul(g_last_temp.substr(base.size())));
  for (unsigned n = used + 1; n <= used + 10; ++n) std::ofstream(base + std::to_string(n)) << "x";
  ASSERT_TRUE(psx::atomic_write_file_parts(target, parts, 2, options));
  EXPECT_EQ(slurp(target), "head-tail");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, CopyPublishesTheWholeSource) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  ASSERT_TRUE(psx::atomic_write_file((dir_ / "src").string(), big.data(), big.size()));
  ASSERT_TRUE(psx::atomic_write_file((dir_ / "dst").string(), "old", 3));
  EXPECT_TRUE(psx::atomic_copy_file((dir_ / "src").string(), (dir_ / "dst").string()));
  EXPECT_EQ(slurp(dir_ / "dst"), big);
  std::string error;
  EXPECT_FALSE(psx::atomic_copy_file((dir_ / "nope").string(), (dir_ / "dst").string(), &error));
  EXPECT_NE(error.find("open"), std::string::npos) << error;
  EXPECT_EQ(slurp(dir_ / "dst"), big);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}
