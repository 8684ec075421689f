/*
 * Checks the launcher's plain-data helpers without a window, from text and path buffers through
 * file handling to the seat settings of a model. Text cases hand in fixed-size arrays and compare
 * the result exactly. File cases work in a scratch folder and check both the returned status and
 * what stays on disk. The seat case initialises a model first, then edits its settings in place
 * through a reference.
 */
#include "launcher/launcher_model_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "launcher/tests/launcher_test_support.h"

namespace fs = std::filesystem;

TEST(LauncherModelUtil, AppendfKeepsRoomForTheTerminator) {
  char small[4] = "abc";
  // The three letters and the terminator already fill all 4 bytes, so the append has to leave the
  // text as it was.
  lm_appendf(small, sizeof small, "%s", "d");
  EXPECT_STREQ(small, "abc");
  char buf[8] = "ab";
  // Capacity 8 leaves 7 characters: "ab" takes two, "12-xy" the other five, and "zw" is cut off.
  lm_appendf(buf, sizeof buf, "%d-%s", 12, "xyzw");
  EXPECT_STREQ(buf, "ab12-xy");
}

TEST(LauncherModelUtil, PathKeyAndStem) {
  const struct {
    const char* path;
    const char* key;
    const char* stem;
  } cases[] = {
      {"C:\\Games\\Disc 1.CUE", "C:/Games/Disc 1", "disc 1"},
      {"/g/.hidden", "/g/.hidden", ".hidden"},
      {"/g.d/game", "/g.d/game", "game"},
      {"/a/b.tar.gz", "/a/b.tar", "b.tar"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    char key[512], stem[128];
    // Both functions return the length they wrote. The key keeps its case while the stem is
    // lower-cased, and a dot in a folder name or at the start of the file name does not begin an
    // extension.
    EXPECT_EQ(lm_path_key(c.path, key), std::strlen(c.key)) << c.path;
    EXPECT_STREQ(key, c.key);
    EXPECT_EQ(lm_path_stem(c.path, stem), std::strlen(c.stem));
    EXPECT_STREQ(stem, c.stem);
  }
  char key[512], stem[128];
  const std::string long_path(512, 'a');
  // 512 characters need 513 bytes with the terminator, so the key is refused whole and left empty.
  // The stem is shortened to fit its 128 bytes instead.
  EXPECT_EQ(lm_path_key(long_path.c_str(), key), 0u);
  EXPECT_STREQ(key, "");
  const std::string long_name(200, 'B');
  EXPECT_EQ(lm_path_stem(long_name.c_str(), stem), 127u);
  EXPECT_EQ(std::string(stem), std::string(127, 'b'));
}

TEST(LauncherModelUtil, ReadWholeFile) {
  LauncherScratch t;
  uint8_t* data = nullptr;
  // Starting at 7 makes the zero check below prove that the call wrote the length.
  size_t length = 7;
  ASSERT_EQ(lm_read_whole_file(launcher_test_write(t.path("empty"), "").c_str(), &data, &length), 1);
  EXPECT_EQ(length, 0u);
  std::free(data);
  ASSERT_EQ(lm_read_whole_file(launcher_test_write(t.path("f"), "hello").c_str(), &data, &length), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "hello");
  std::free(data);
  // Cleared so the null check after the failed read does not see the pointer just freed.
  data = nullptr;
  EXPECT_EQ(lm_read_whole_file(t.path("missing").c_str(), &data, &length), 0);
  EXPECT_EQ(data, nullptr);
}

// The import publishes through a fresh temporary each time, so a temporary left by a crash never
// blocks it, and the old content stays as ".bak".
TEST(LauncherModelUtil, ImportKeepsABackupAndNeverTearsTheTarget) {
  LauncherScratch t;
  const std::string src = launcher_test_write(t.path("new.srm"), "NEW");
  const std::string target = t.path("game.srm").string();
  EXPECT_EQ(lm_import_file_atomic(src.c_str(), target.c_str()), 1);
  EXPECT_EQ(launcher_test_read(target), "NEW");
  EXPECT_FALSE(fs::exists(target + ".bak"));

  launcher_test_write(target + ".import.tmp", "left by a crash");
  launcher_test_write(src, "NEWER");
  EXPECT_EQ(lm_import_file_atomic(src.c_str(), target.c_str()), 1);
  EXPECT_EQ(launcher_test_read(target), "NEWER");
  EXPECT_EQ(launcher_test_read(target + ".bak"), "NEW");

  EXPECT_EQ(lm_import_file_atomic(t.path("missing").c_str(), target.c_str()), 0);
  EXPECT_EQ(lm_import_file_atomic(src.c_str(), t.path("no/such/folder/x").c_str()), 0);
  EXPECT_EQ(launcher_test_read(target), "NEWER");
  EXPECT_EQ(launcher_test_read(target + ".bak"), "NEW");
  // The planted "game.srm.import.tmp" ends at ".tmp" with no dot after it, so this search does not
  // count it.
  for (const auto& e : fs::directory_iterator(t.path()))
    EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
}

TEST(LauncherModelUtil, SeatSwapAndDefaultPadMode) {
  LauncherScratch t;
  KeshLauncherCGameInfo g{};
  g.platform_name = "SUPER NINTENDO";  // a profile without pad modes
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  KeshLauncherCSettings& s = m->settings;
  s.Source[0] = 1, s.PadMode[0] = 2, s.Deadzone[0] = 10, s.PadSlot[0] = 0;
  s.Source[1] = 2, s.PadMode[1] = 1, s.Deadzone[1] = 25, s.PadSlot[1] = 3;
  std::strcpy(s.PadGuid[1], "guid-b");
  std::strcpy(m->device_name[1], "Pad B");
  m->device_index[1] = 2;
  // Swapping twice must restore every byte of this copy, including fields the single checks do not
  // name.
  const KeshLauncherCSettings before = s;
  swap_seats_0_1(m.get());
  EXPECT_EQ(s.Source[0], 2);
  EXPECT_EQ(s.Deadzone[0], 25);
  EXPECT_STREQ(s.PadGuid[0], "guid-b");
  EXPECT_STREQ(m->device_name[0], "Pad B");
  EXPECT_EQ(m->device_index[0], 2);
  swap_seats_0_1(m.get());
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

  const struct {
    // Source 1 turns mode 1 into 2, and source 2 turns mode 2 into 1. The other pairs keep their
    // mode.
    int source, mode, want;
  } cases[] = {{1, 1, 2}, {2, 2, 1}, {3, 2, 2}, {1, 3, 3}, {0, 1, 1}};
  for (const auto& c : cases) {
    s.Source[4] = c.source, s.PadMode[4] = c.mode;
    apply_default_pad_mode_for_source(m.get(), 4);
    EXPECT_EQ(s.PadMode[4], c.want) << c.source << " " << c.mode;
  }
}
