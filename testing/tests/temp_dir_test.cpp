// Scratch folders: the owner removes the whole tree, even one a test locked; a forked child's exit
// never removes its parent's folders; a folder kept for the run goes when its process exits.
#include "testing/temp_dir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace fs = std::filesystem;

TEST(TempDir, OwnerRemovesTheTreeEvenWhenLocked) {
  std::string path;
  {
    TvTempDir dir("tv_selftest");
    path = dir.str();
    EXPECT_EQ(dir.path().filename().string().rfind("tv_selftest_", 0), 0u) << path;
    fs::create_directories(dir.path() / "a" / "b");
    std::ofstream(dir.file("a/b/f")) << "x";
    fs::create_directory_symlink("/tmp", dir.path() / "a" / "escape");
    ::chmod((dir.path() / "a" / "b").c_str(), 0);
    ::chmod((dir.path() / "a").c_str(), 0500);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists("/tmp")) << "the link was not followed";
}

TEST(TempDir, ChildExitLeavesParentFolders) {
  TvTempDir dir("tv_selftest");
  const std::string kept = tv_temp_dir("tv_selftest");
  const TvChildResult r = tv_run_in_child({}, []() -> int { std::exit(0); });
  ASSERT_TRUE(r.exited);
  EXPECT_TRUE(fs::exists(dir.path()));
  EXPECT_TRUE(fs::exists(kept));
}

TEST(TempDir, KeptFolderGoesWhenItsProcessExits) {
  const TvChildResult r = tv_run_in_child({}, []() -> int {
    const std::string made = tv_temp_dir("tv_selftest");
    static const TvTempDir* leaked = new TvTempDir("tv_selftest");  // a fixture never destroyed
    std::printf("%s\n%s\n", made.c_str(), leaked->str().c_str());
    std::fflush(stdout);
    std::exit(fs::exists(made) && fs::exists(leaked->path()) ? 0 : 1);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  const size_t nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(r.out.substr(0, nl)));
  EXPECT_FALSE(fs::exists(r.out.substr(nl + 1, r.out.size() - nl - 2)));
}
