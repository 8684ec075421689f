// The NES bind file: the template of a new file, an older file gaining its camera section, the
// reading rules and the entries each setter writes.
#include "launcher/nes_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/tests/launcher_test_support.h"

namespace {

// Checks that the key file and the values held in memory stay in step: init reads or completes the
// file, the getters answer from what was read, and the setters change both. A hand-written file
// only counts after another init, so each launcher_test_write is followed by one. Buttons are
// numbered up, down, left, right, a, b, start, select, which is not the order of the template's
// lines.
TEST(NesBinds, TemplateRoundTripAndOlderFiles) {
  LauncherScratch t;
  const std::string path = t.path("keybinds.ini").string();
  kesh_nes_binds_init(path.c_str());
  const std::string fresh = launcher_test_read(path);
  EXPECT_EQ(fresh.rfind("# NES Controller Keybinds\n", 0), 0u);
  EXPECT_NE(fresh.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("[gamepad2]\na = a,b\n"), std::string::npos);
  // Reading the template back gives the defaults.
  kesh_nes_binds_set(path.c_str(), 0, 4, 4);  // memory and file both change...
  kesh_nes_binds_init(path.c_str());          // ...and the reload reads the file
  EXPECT_EQ(kesh_nes_binds_get(path.c_str(), 0, 4), 4u);
  launcher_test_write(path, fresh);
  kesh_nes_binds_init(path.c_str());
  EXPECT_EQ(launcher_test_read(path), fresh);  // nothing to add
  // Index 4 is a, so the template's "a = Z" shows up as 29 there; start comes before select, so
  // Return is 40 at index 6.
  const uint32_t p1[8] = {82, 81, 80, 79, 29, 27, 40, 49}, p2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
  for (int b = 0; b < 8; ++b) {
    EXPECT_EQ(kesh_nes_binds_get(path.c_str(), 0, b), p1[b]) << b;
    EXPECT_EQ(kesh_nes_binds_get(path.c_str(), 1, b), p2[b]) << b;
    EXPECT_EQ(kesh_nes_binds_get(path.c_str(), 3, b), 0u);
  }
  EXPECT_EQ(kesh_nes_camera_bind_get(path.c_str(), 0), 96u);
  // The camera entries end at index 11, so 12 reads as 0, just as button 8 does below.
  EXPECT_EQ(kesh_nes_camera_bind_get(path.c_str(), 12), 0u);
  EXPECT_EQ(kesh_nes_binds_get(path.c_str(), 0, 8), 0u);

  // An older file: its lines stay, the camera section is added.
  launcher_test_write(path, "# mine\n[player1]\nup = W\n[Player2]\na = Q\n[player2]\nA = return\nb = nokey\n"
                            "[zapper]\nmouse = Yes\ncrosshair = on\n" + std::string(600, 'x') + "\n");
  kesh_nes_binds_init(path.c_str());
  EXPECT_EQ(kesh_nes_binds_get(path.c_str(), 0, 0), 26u);
  EXPECT_EQ(kesh_nes_binds_get(path.c_str(), 1, 4), 40u);
  // An unknown key name unbinds the button; the default of 15 does not come back.
  EXPECT_EQ(kesh_nes_binds_get(path.c_str(), 1, 5), 0u);
  // Starting from -1 shows that the getter really writes both values. Yes counts as true, but on
  // does not.
  int mouse = -1, crosshair = -1;
  kesh_nes_zapper_get(path.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(crosshair, 0);
  const std::string grown = launcher_test_read(path);
  EXPECT_EQ(grown.rfind("# mine\n[player1]\nup = W\n", 0), 0u);
  EXPECT_NE(grown.find("[camera]\nlook_up = Keypad 8\n"), std::string::npos) << grown;
  EXPECT_NE(grown.find("toggle = Keypad 0\n"), std::string::npos);
}

TEST(NesBinds, SettersWriteTheirEntries) {
  LauncherScratch t;
  const std::string path = t.path("keybinds.ini").string();
  launcher_test_write(path, "[player1]\nup = Up\n");
  kesh_nes_binds_init(path.c_str());
  // Player and button count from 0, so player 2 lands in [player3], a section the starting file
  // lacks. Key 0 is written as None.
  kesh_nes_binds_set(path.c_str(), 2, 4, 29);
  kesh_nes_binds_set(path.c_str(), 2, 5, 0);
  // The fourth player has no default keys, so a reset writes None for its eight buttons.
  kesh_nes_binds_reset(path.c_str(), 3);
  kesh_nes_zapper_set(path.c_str(), 0, 1);
  kesh_nes_camera_bind_set(path.c_str(), 11, 44);
  kesh_nes_binds_set(path.c_str(), 4, 0, 29);  // no such player
  const std::string text = launcher_test_read(path);
  EXPECT_NE(text.find("[player3]\na = Z\nb = None\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[player4]\nup = None\ndown = None\nleft = None\nright = None\na = None\nb = None\nstart = None\n"
                      "select = None\n"),
            std::string::npos);
  EXPECT_NE(text.find("[zapper]\nmouse = false\ncrosshair = true\n"), std::string::npos);
  EXPECT_NE(text.find("toggle = Space\n"), std::string::npos);
  EXPECT_EQ(text.find("[player5]"), std::string::npos);
}

}  // namespace
