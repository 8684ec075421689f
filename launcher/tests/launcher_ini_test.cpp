// The ini key writer: one key changes, every other line stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/launcher_ini.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/temp_dir.h"

namespace {

// Runs the key writer on real files and compares the whole result, so a change to any other line
// shows up. The table gives the text before, the edit and the exact text after; together the cases
// fix how a section and key are matched, where a new line goes and how line ends come out. Two
// further tests cover a path that cannot be read as a file and a line of 3002 characters.
TEST(LauncherIni, KeyWriterCases) {
  struct Case {
    const char* name;
    const char* before;  // null: no file
    const char* section;
    const char* key;
    // May be null, which writes the key with nothing after the equals sign.
    const char* value;
    const char* after;
  };
  // Section and key match without regard to case, but the written line takes the caller's
  // spelling: "pause" replaces "Pause", while the header found in the file stays as it was. Files
  // with CRLF ends come out with plain newlines, and a carriage return in mid-line is kept.
  const Case cases[] = {
      {"missing file", nullptr, "KeyMap", "Pause", "P", "[KeyMap]\nPause = P\n"},
      {"empty file", "", "KeyMap", "Pause", "P", "[KeyMap]\nPause = P\n"},
      {"crlf and no final newline", "[KeyMap]\r\nPause = X\r\n# c\r\nReset = R", "KeyMap", "pause", "P",
       "[KeyMap]\npause = P\n# c\nReset = R\n"},
      {"replace keeps place and spacing of others", "a=1\n[keymap]\n  PAUSE   =  old\nb = 2\n\n[x]\nPause = 9\n",
       "KeyMap", "Pause", "Q", "a=1\n[keymap]\nPause = Q\nb = 2\n\n[x]\nPause = 9\n"},
      {"revive a commented key", "[KeyMap]\nReset = R\n#\t Pause = P\n[Other]\n# Turbo = T\n", "KeyMap", "Pause",
       "F2", "[KeyMap]\nReset = R\nPause = F2\n[Other]\n# Turbo = T\n"},
      {"comment in another section untouched", "[Other]\n# Turbo = T\n[KeyMap]\nA = 1\n", "KeyMap", "Turbo", "Tab",
       "[Other]\n# Turbo = T\n[KeyMap]\nA = 1\nTurbo = Tab\n"},
      {"insert after last non-blank", "[KeyMap]\nA = 1\n\n\n[Next]\nB = 2\n", "KeyMap", "C", "3",
       "[KeyMap]\nA = 1\nC = 3\n\n\n[Next]\nB = 2\n"},
      {"empty section inserts under header", "[KeyMap]\n\n[Next]\n", "KeyMap", "C", "3", "[KeyMap]\nC = 3\n\n[Next]\n"},
      {"whole-word key", "[S]\nNameCustom = 1\n", "S", "Name", "x", "[S]\nNameCustom = 1\nName = x\n"},
      {"untrimmed section name", "[ KeyMap ]\nA = 1\n", "KeyMap", "A", "2", "[ KeyMap ]\nA = 1\n\n[KeyMap]\nA = 2\n"},
      {"appended section after blank-only last line", "[A]\nx = 1\n  ", "B", "k", nullptr, "[A]\nx = 1\n  \n\n[B]\nk = \n"},
      {"header is the last line, no newline", "[KeyMap]", "KeyMap", "A", "1", "[KeyMap]\nA = 1\n"},
      {"insert after a last line without newline", "[KeyMap]\nA = 1", "KeyMap", "B", "2", "[KeyMap]\nA = 1\nB = 2\n"},
      {"replace a last line without newline", "[KeyMap]\nA = 1", "KeyMap", "A", "2", "[KeyMap]\nA = 2\n"},
      {"carriage return inside a line kept", "[S]\nk = a\rb\r\n", "S", "x", "1", "[S]\nk = a\rb\nx = 1\n"},
      {"control characters become spaces", "[S]\n", "S", "k\n[evil]", "a\rb\nc", "[S]\nk [evil] = a b c\n"},
  };
  TvTempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("config.ini");
    // The cases share one path, so the previous result must go first; otherwise the missing-file
    // case would find a file.
    std::filesystem::remove(path);
    if (c.before) launcher_test_write(path, c.before);
    launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value);
    EXPECT_EQ(launcher_test_read(path), c.after) << c.name;
  }
}

TEST(LauncherIni, UnreadableFileIsLeftAlone) {
  TvTempDir dir;
  // A folder in the file's place cannot be read as a file; the edit must not replace it.
  const std::string path = dir.file("config.ini");
  std::filesystem::create_directory(path);
  testing::internal::CaptureStderr();
  launcher_ini_kv_write(path.c_str(), "KeyMap", "Pause", "P");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // check.
  EXPECT_EQ(err.rfind("[Keybinds] ", 0), 0u) << err;
  // Starts at a non-zero value so that the 0 below proves the failed read wrote it.
  size_t length = 7;
  EXPECT_EQ(read_whole(path.c_str(), &length), nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(LauncherIni, LongLinesSurviveWhole) {
  TvTempDir dir;
  const std::string path = dir.file("config.ini");
  // The long line stands between the header and the key, so the writer has to carry it across
  // while looking for the key. Splitting or cutting it would change the text compared below.
  const std::string long_line = "# " + std::string(3000, 'x');
  launcher_test_write(path, "[KeyMap]\n" + long_line + "\nA = 1\n");
  launcher_ini_kv_write(path.c_str(), "KeyMap", "A", "2");
  EXPECT_EQ(launcher_test_read(path), "[KeyMap]\n" + long_line + "\nA = 2\n");
}

}  // namespace
