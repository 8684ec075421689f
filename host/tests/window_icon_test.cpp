// The window icon search, each case in its own process (the answer is kept for the run).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/psx_window_icon.h"
#include "testing/child_process.h"

namespace {

namespace fs = std::filesystem;

class WindowIconTest : public testing::Test {
 protected:
  fs::path root_;
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("icon_" + std::to_string(getpid()));
    fs::create_directories(root_ / "bin" / "assets");
    fs::create_directories(root_ / "app");
  }
  void TearDown() override { fs::remove_all(root_); }
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  std::string search(const std::string& argv0, const TvChildEnv& env = {}) {
    const TvChildResult r = tv_run_in_child(env, [argv0] {
      std::printf("[%s]", psx_window_icon_path(argv0.c_str()));
      std::printf("[%s]", psx_window_icon_path("/elsewhere/prog"));
      return 0;
    });
    return r.out;
  }
};

TEST_F(WindowIconTest, SearchOrder) {
  const std::string prog = (root_ / "bin" / "tessivane").string();
  EXPECT_EQ(search(prog), "[][]");
  touch(root_ / "bin" / "tessivane.png");
  const std::string beside = (root_ / "bin" / "tessivane.png").string();
  EXPECT_EQ(search(prog), "[" + beside + "][" + beside + "]");  // a later argv0 changes nothing
  touch(root_ / "bin" / "assets" / "tessivane.png");
  const std::string assets = (root_ / "bin" / "assets" / "tessivane.png").string();
  EXPECT_EQ(search(prog), "[" + assets + "][" + assets + "]");
  // An AppImage's folder is the only base searched.
  const TvChildEnv appimage{{{"APPIMAGE", (root_ / "app" / "Tessivane.AppImage").string()}}, {}};
  EXPECT_EQ(search(prog, appimage), "[][]");
  // A directory of that name is not an icon; the parent's assets folder is tried last.
  fs::create_directories(root_ / "app" / "tessivane.png");
  fs::create_directories(root_ / "assets");
  touch(root_ / "assets" / "tessivane.png");
  const std::string parent = (root_ / "app" / ".." / "assets" / "tessivane.png").string();
  EXPECT_EQ(search(prog, appimage), "[" + parent + "][" + parent + "]");
}

TEST_F(WindowIconTest, MissingOrEmptyIconsAreIgnored) {
  psx_apply_window_icon(nullptr, "/nowhere/prog");
  std::ofstream((root_ / "bin" / "tessivane.png").string());  // zero bytes
  const std::string prog = (root_ / "bin" / "tessivane").string();
  const TvChildResult r = tv_run_in_child({}, [prog] {
    psx_apply_window_icon(reinterpret_cast<SDL_Window*>(0x1), prog.c_str());  // never reaches the window
    return 0;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0);
}

}  // namespace
