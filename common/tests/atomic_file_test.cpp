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

}  // namespace
