// keybinds.ini player sections and keyboard profiles, checked against the runtime's own reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "input/psx_keybinds.h"
#include "launcher/psx_binds.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/temp_dir.h"

namespace {

// Runs the launcher's keyboard binds and profiles on real files in a temporary folder, then loads
// the same keybinds.ini with the runtime's reader to see that both hold the same keys. The two
// sides number buttons differently, so this helper matches them by key name and gives -1 when the
// runtime has no such name. The launcher keeps loaded binds in memory: a test that writes the file
// by hand does so before the first call that loads it, or unloads first. Players count from 0 in
// the launcher and from 1 in the runtime.
int runtime_index(int button) {
  for (int i = 0; i < psx_keybinds_button_count(); ++i)
    if (std::strcmp(psx_keybinds_button_name(i), kPsxKbKeyName[button]) == 0) return i;
  return -1;
}

// The loaded binds are global, so they are dropped before and after each test; otherwise the next
// test would get the previous file's keys.
class PsxBinds : public testing::Test {
 protected:
  void SetUp() override { kesh_psx_binds_unload(); }
  void TearDown() override { kesh_psx_binds_unload(); }
  // The runtime reads the file; true when it took every key the launcher holds.
  void expect_runtime_agrees(const char* what) {
    // The runtime takes the folder, with its closing slash, and finds keybinds.ini in it.
    psx_keybinds_init((dir.str() + "/").c_str());
    for (int p = 0; p < kPsxKbPlayers; ++p)
      for (int b = 0; b < kPsxKbButtons; ++b) {
        EXPECT_EQ(psx_keybinds_get_button(p + 1, runtime_index(b)), kesh_psx_binds_get_slot(path.c_str(), p, b, 0))
            << what << " player " << p << " " << kPsxKbKeyName[b];
        EXPECT_EQ(psx_keybinds_get_button_alt(p + 1, runtime_index(b)), kesh_psx_binds_get_slot(path.c_str(), p, b, 1))
            << what << " player " << p << " " << kPsxKbKeyName[b];
      }
  }
  TvTempDir dir;
  std::string path = dir.file("keybinds.ini");
};

TEST_F(PsxBinds, FreshFileHoldsDefaultsTheRuntimeReads) {
  kesh_psx_binds_init(path.c_str());
  const std::string text = launcher_test_read(path);
  EXPECT_EQ(text.rfind("# Tessivane Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
  EXPECT_NE(text.find("[player5]\n"), std::string::npos);
  EXPECT_NE(text.find("\ncross     = X\n"), std::string::npos);
  EXPECT_NE(text.find("\nrs_right  = None\n"), std::string::npos);
  // A fresh file has player sections only; [guncon] is just carried along when it is already
  // there.
  EXPECT_EQ(text.find("[guncon]"), std::string::npos);
  for (int p = 0; p < kPsxKbPlayers; ++p) EXPECT_EQ(kesh_psx_binds_is_default(path.c_str(), p), 1);
  expect_runtime_agrees("fresh");
}

TEST_F(PsxBinds, EditRewritesPlayerSectionsAndKeepsOthers) {
  launcher_test_write(path,
                      "# old header\n[player1]\ncross = X\ntriangle = A\n[guncon]\n# my gun note\ntrigger = Mouse1\n"
                      "[Player1]\ncross = Q\n");
  // The set loads the file on its own, then writes it again, so no init is needed first. The
  // header is replaced, while the unknown sections are copied as they stand.
  kesh_psx_binds_set(path.c_str(), 0, 6, 10);  // cross = G
  const std::string text = launcher_test_read(path);
  EXPECT_EQ(text.find("# old header"), std::string::npos);
  EXPECT_NE(text.find("\ncross     = G\n"), std::string::npos);
  // Foreign sections (a capital P is not a player section) move behind the players, verbatim.
  EXPECT_NE(text.find("\n[guncon]\n# my gun note\ntrigger = Mouse1\n[Player1]\ncross = Q\n"), std::string::npos);
  // The first and the last match being the same shows that the section was not written twice.
  EXPECT_EQ(text.find("[player5]"), text.rfind("[player5]"));
  expect_runtime_agrees("edited");
}

TEST_F(PsxBinds, LongLinesSurviveAnEdit) {
  const std::string note = "# " + std::string(3000, 'n'), value = "trigger = " + std::string(3000, 'v');
  launcher_test_write(path, "[player1]\ncross = X\n[guncon]\n" + note + "\n" + value + "\n");
  kesh_psx_binds_set(path.c_str(), 0, 6, 10);
  const std::string text = launcher_test_read(path);
  EXPECT_NE(text.find("\n[guncon]\n" + note + "\n" + value + "\n"), std::string::npos);
  EXPECT_EQ(kesh_psx_binds_get(path.c_str(), 0, 6), 10);
}

TEST_F(PsxBinds, KeyNamesRoundTrip) {
  struct Case {
    const char* value;
    int primary, alt;
    const char* written;
  };
  // A mouse button is stored as 512 plus its number, so Mouse2 is 514, while lmb is 513 and rmb is
  // 515. Aliases such as enter and rctrl are read in any case but written back under one fixed
  // name. An unknown name counts as no key.
  const Case cases[] = {
      {"Mouse2, rmb", 514, 515, "Mouse2, Mouse3"},
      {"lmb, MOUSE5", 513, 517, "Mouse1, Mouse5"},
      {"Mouse4", 516, 0, "Mouse4"},
      {"return", 40, 0, "Return"},
      {"enter", 40, 0, "Return"},
      {"Left Shift, rctrl", 225, 228, "Left Shift, Right Ctrl"},
      {"esc, backspace", 41, 42, "Escape, Backspace"},
      {"None", 0, 0, "None"},
      {"NoSuchKey,", 0, 0, "None"},
      {"tab, space", 43, 44, "Tab, Space"},
  };
  for (const Case& c : cases) {
    kesh_psx_binds_unload();
    // circle = S leaves player 2 with one key that can be read. A player whose keys all read None
    // gets the defaults back, and that could hide the None cases here.
    launcher_test_write(path, std::string("[player2]\ncircle = S\nselect = ") + c.value + "\n");
    EXPECT_EQ(kesh_psx_binds_get_slot(path.c_str(), 1, 15, 0), c.primary) << c.value;
    EXPECT_EQ(kesh_psx_binds_get_slot(path.c_str(), 1, 15, 1), c.alt) << c.value;
    kesh_psx_binds_save(path.c_str());
    EXPECT_NE(launcher_test_read(path).find(std::string("\nselect    = ") + c.written + "\n"), std::string::npos) << c.value;
    expect_runtime_agrees(c.value);
  }
}

TEST_F(PsxBinds, LoadRules) {
  // A player whose keys all read None gets the defaults back (alternates kept); no PS1-only key at all
  // means the file is replaced by the defaults, foreign sections kept; a byte-order mark is skipped.
  std::string none;
  // strcmp gives 0 only for up, so up alone has the alternate W and the other buttons have None in
  // both slots.
  for (const char* k : kPsxKbKeyName) none += std::string(k) + " = None, " + (std::strcmp(k, "up") ? "None" : "W") + "\n";
  // If the byte-order mark were taken as part of the first line, [player3] would not be found and
  // the alternate W, 26, would be lost.
  launcher_test_write(path, "\xEF\xBB\xBF[player3]\n" + none + "[player1]\nup = I\n");
  EXPECT_EQ(kesh_psx_binds_get(path.c_str(), 2, 6), 27);
  EXPECT_EQ(kesh_psx_binds_get_slot(path.c_str(), 2, 0, 1), 26);
  EXPECT_EQ(kesh_psx_binds_get(path.c_str(), 0, 0), 12);

  kesh_psx_binds_unload();
  launcher_test_write(path, "[player1]\nup = I\nstart = P\n[keep]\nx = 1");
  EXPECT_EQ(kesh_psx_binds_get(path.c_str(), 0, 0), 82);
  // Only a getter has run by now, so the load itself wrote the replacement file.
  const std::string text = launcher_test_read(path);
  EXPECT_NE(text.find("[keep]\nx = 1\n"), std::string::npos);
  EXPECT_NE(text.find("\nup        = Up\n"), std::string::npos);
}

TEST_F(PsxBinds, SlotsNeverHoldTheSameKeyTwice) {
  kesh_psx_binds_init(path.c_str());
  kesh_psx_binds_set_slot(path.c_str(), 0, 6, 1, 27);  // X as the alternate clears the primary
  EXPECT_EQ(kesh_psx_binds_get_slot(path.c_str(), 0, 6, 0), 0);
  EXPECT_EQ(kesh_psx_binds_get_slot(path.c_str(), 0, 6, 1), 27);
  // The same rule works the other way: setting the primary to 27 empties the alternate that held
  // it.
  kesh_psx_binds_set(path.c_str(), 0, 6, 27);
  EXPECT_EQ(kesh_psx_binds_get_slot(path.c_str(), 0, 6, 1), 0);
  kesh_psx_binds_set_slot(path.c_str(), 0, 6, 1, 0);  // 0 never clears the other slot
  EXPECT_EQ(kesh_psx_binds_get(path.c_str(), 0, 6), 27);
  // Players run from 0 to 4 and buttons from 0 to 23. Calls outside those ranges change nothing,
  // and a read gives 0.
  kesh_psx_binds_set(path.c_str(), 5, 0, 4);  // out of range
  kesh_psx_binds_set(path.c_str(), 0, 24, 4);
  EXPECT_EQ(kesh_psx_binds_get(path.c_str(), 5, 0), 0);
}

TEST_F(PsxBinds, UnreadableFileIsNeverReplaced) {
  std::filesystem::create_directory(path);
  testing::internal::CaptureStderr();
  kesh_psx_binds_set(path.c_str(), 0, 6, 10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(err.rfind("[Keybinds] ", 0), 0u);
  // The failed save does not undo the edit, so the new key still works until the binds are
  // unloaded.
  EXPECT_EQ(kesh_psx_binds_get(path.c_str(), 0, 6), 10);  // kept in memory
}

TEST(PsxKbProfiles, NameCheck) {
  // The result is 0 for a usable name, 1 for an invalid one and 2 for the built-in Default.
  // Windows device names are refused in any case and also with an extension, but console and com10
  // only begin like one. The digit string has 33 characters, which is too long. A null name is
  // invalid, not a crash.
  const struct {
    const char* name;
    int want;
  } cases[] = {{"My Keys (2)", 0}, {"console", 0}, {"com10", 0}, {"a+b-c_d.e", 0},
               {"a/b", 1}, {"x:y", 1}, {"caf\xC3\xA9", 1}, {"123456789012345678901234567890123", 1},
               {" lead", 1}, {"end.", 1}, {"end ", 1}, {".dot", 1}, {"CON", 1}, {"com1", 1}, {"Lpt9.ini", 1},
               {"nul.txt", 1}, {"", 1}, {nullptr, 1}, {"default", 2}, {"DEFAULT", 2}};
  for (const auto& c : cases) EXPECT_EQ(kesh_psx_kb_profile_check_name(c.name), c.want) << (c.name ? c.name : "null");
}

// The steps build on each other: later ones rely on the profiles saved and the keys set before
// them, so moving one changes what the rest expect.
TEST_F(PsxBinds, ProfileOperations) {
  const std::string folder = dir.file("profiles/deep");
  char names[8][kPsxKbProfileNameMax + 1];
  kesh_psx_binds_init(path.c_str());
  char in_use[40] = "x";
  EXPECT_EQ(kesh_psx_kb_profile_in_use(folder.c_str(), path.c_str(), 0, in_use, sizeof in_use), 1);
  EXPECT_STREQ(in_use, "Default");

  EXPECT_EQ(kesh_psx_kb_profile_save_as(folder.c_str(), "keys", path.c_str(), 0, 0), kKbpDone);  // folders made
  // Names match without regard to case, so KEYS is taken; the last argument, 0, forbids
  // overwriting.
  EXPECT_EQ(kesh_psx_kb_profile_save_as(folder.c_str(), "KEYS", path.c_str(), 0, 0), kKbpExists);
  kesh_psx_binds_set(path.c_str(), 0, 6, 10);
  EXPECT_EQ(kesh_psx_kb_profile_save_as(folder.c_str(), "KEYS", path.c_str(), 0, 1), kKbpDone);
  // Overwriting keeps the spelling already on disk. These checks need a file system that tells
  // case apart, since elsewhere both paths name the same file.
  EXPECT_TRUE(std::filesystem::exists(folder + "/keys.ini"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/KEYS.ini"));
  EXPECT_EQ(kesh_psx_kb_profile_in_use(folder.c_str(), path.c_str(), 0, in_use, sizeof in_use), 1);
  EXPECT_STREQ(in_use, "keys");
  EXPECT_EQ(kesh_psx_kb_profile_save_as(folder.c_str(), "Default", path.c_str(), 0, 1), kKbpReservedName);
  EXPECT_EQ(kesh_psx_kb_profile_save_as(folder.c_str(), "a/b", path.c_str(), 0, 1), kKbpInvalidName);
  EXPECT_EQ(kesh_psx_kb_profile_save_as("", "ok", path.c_str(), 0, 1), kKbpFailed);

  launcher_test_write(folder + "/b.ini", "[player1]\ncross = B\n");
  launcher_test_write(folder + "/A.ini", "[player2]\ncross = C\n");
  // The list gives Default once and first, although a file of that name exists as well. The name
  // with the exclamation mark is not valid and the .txt file is no profile, so four entries
  // remain.
  launcher_test_write(folder + "/Default.ini", "[player1]\ncross = D\n");
  launcher_test_write(folder + "/bad name!.ini", "");
  launcher_test_write(folder + "/notes.txt", "");
  ASSERT_EQ(kesh_psx_kb_profiles_list(folder.c_str(), names, 8), 4);
  EXPECT_STREQ(names[0], "Default");
  EXPECT_STREQ(names[1], "A");
  EXPECT_STREQ(names[2], "b");
  EXPECT_STREQ(names[3], "keys");

  EXPECT_EQ(kesh_psx_kb_profile_load(folder.c_str(), "B", path.c_str(), 3), kKbpDone);  // player1 row serves player 4
  EXPECT_EQ(kesh_psx_binds_get(path.c_str(), 3, 6), 5);
  // Player 1 finds neither its own section nor a [player1] row to borrow, so the load is refused
  // and the 10 set earlier stays.
  EXPECT_EQ(kesh_psx_kb_profile_load(folder.c_str(), "a", path.c_str(), 0), kKbpNoKeys);  // only a player2 section
  EXPECT_EQ(kesh_psx_binds_get(path.c_str(), 0, 6), 10);
  EXPECT_EQ(kesh_psx_kb_profile_load(folder.c_str(), "a", path.c_str(), 1), kKbpDone);
  EXPECT_EQ(kesh_psx_kb_profile_load(folder.c_str(), "zzz", path.c_str(), 0), kKbpNotFound);
  // Default means the built-in keys, so cross = D from Default.ini must not turn up.
  EXPECT_EQ(kesh_psx_kb_profile_load(folder.c_str(), "default", path.c_str(), 3), kKbpDone);
  EXPECT_EQ(kesh_psx_binds_is_default(path.c_str(), 3), 1);

  // Changing only the case of a name is not a clash with itself, whereas renaming onto another
  // profile is.
  EXPECT_EQ(kesh_psx_kb_profile_rename(folder.c_str(), "keys", "KEYS"), kKbpDone);
  EXPECT_TRUE(std::filesystem::exists(folder + "/KEYS.ini"));
  EXPECT_EQ(kesh_psx_kb_profile_rename(folder.c_str(), "KEYS", "b"), kKbpExists);
  EXPECT_EQ(kesh_psx_kb_profile_rename(folder.c_str(), "Default", "x"), kKbpReservedName);
  EXPECT_EQ(kesh_psx_kb_profile_rename(folder.c_str(), "gone", "x"), kKbpNotFound);
  EXPECT_EQ(kesh_psx_kb_profile_delete(folder.c_str(), "DEFAULT"), kKbpReservedName);
  EXPECT_EQ(kesh_psx_kb_profile_delete(folder.c_str(), "keys"), kKbpDone);
  EXPECT_FALSE(std::filesystem::exists(folder + "/KEYS.ini"));
  EXPECT_EQ(kesh_psx_kb_profile_delete(folder.c_str(), "keys"), kKbpNotFound);
}

}  // namespace
