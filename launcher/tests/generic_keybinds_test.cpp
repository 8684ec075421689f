// The generic keybinds.ini of consoles without their own bind file: the fresh file, sections and key
// names read, extra players kept, and the button mask.
#include "launcher/generic_keybinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/tests/launcher_test_support.h"

namespace {

TEST(GenericKeybinds, FileRoundTrip) {
  LauncherScratch t;
  const std::string path = t.path("keybinds.ini").string();
  for (int p = 1; p <= 8; ++p) kesh_keybinds_reset_player(p);
  kesh_keybinds_init(t.path("game.exe").c_str());  // the file sits beside the given path
  const std::string fresh = launcher_test_read(path);
  EXPECT_NE(fresh.find("[player1]\na       = X\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("[player2]\n"), std::string::npos);
  EXPECT_EQ(fresh.find("[player3]"), std::string::npos);
  EXPECT_NE(fresh.find("Use \"None\" to leave a button unbound."), std::string::npos);

  launcher_test_write(path,
                      "[player1]\nA = F\nb = Mouse1\nSTART = enter\nbogus = Q\n[player5]\na = None\n"
                      "[player9]\na = Q\n[Player2]\na = Q\n[player2]\n" + std::string(600, 'x') + "\nselect = rshift\n"
                      "[player3x]\nup = W\n");
  kesh_keybinds_init(path.c_str());
  EXPECT_EQ(kesh_keybinds_get_button(1, 0), 9);     // F
  EXPECT_EQ(kesh_keybinds_get_button(1, 1), 0);     // a mouse button is no key here
  EXPECT_EQ(kesh_keybinds_get_button(1, 6), 40);
  EXPECT_EQ(kesh_keybinds_get_button(2, 0), 27);    // [Player2] is not player 2
  EXPECT_EQ(kesh_keybinds_get_button(2, 7), 229);   // read after the 600-character line
  EXPECT_EQ(kesh_keybinds_get_button(3, 8), 0);
  EXPECT_EQ(kesh_keybinds_get_button(0, 0), 9);     // players 0 and 12 are player 1
  EXPECT_EQ(kesh_keybinds_get_button(12, 0), 9);
  EXPECT_EQ(kesh_keybinds_get_button(1, 16), 0);
  EXPECT_STREQ(kesh_keybinds_button_name(16), "?");

  kesh_keybinds_save();
  const std::string saved = launcher_test_read(path);
  EXPECT_NE(saved.find("[player5]\na       = None\n"), std::string::npos);  // its section was met
  EXPECT_EQ(saved.find("[player6]"), std::string::npos);
  kesh_keybinds_set_button(6, 3, 4);
  kesh_keybinds_save();
  EXPECT_NE(launcher_test_read(path).find("[player6]\n"), std::string::npos);
  kesh_keybinds_reset_player(6);
  kesh_keybinds_reset_player(1);
}

TEST(GenericKeybinds, ButtonMask) {
  for (int p = 1; p <= 8; ++p) kesh_keybinds_reset_player(p);
  bool state[512] = {};
  state[27] = true;  // X
  EXPECT_EQ(kesh_keybinds_read_player(state, 1), 0x8u);
  state[27] = false;
  state[229] = state[82] = true;  // Right Shift, Up
  EXPECT_EQ(kesh_keybinds_read_player(state, 1), 0x280u);
  EXPECT_EQ(kesh_keybinds_read_player(state, 3), 0u);  // unbound by default
  EXPECT_EQ(kesh_keybinds_read_player(nullptr, 1), 0u);
}

}  // namespace
