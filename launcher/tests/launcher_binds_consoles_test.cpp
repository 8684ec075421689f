// The bind model's routes for the other consoles: each console's labels come from its own file and a
// binding edit lands there.
#include "launcher/launcher_binds_consoles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/generic_keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

TEST(LauncherBindsConsoles, KeyboardEditsReachEachConsolesFile) {
  struct Case {
    const LauncherSystemProfile* profile;
    const char* file;           // the bind file the model is given
    const char* written_file;   // where the edit lands (beside it)
    const char* default_label;  // row 0 (Up) before the edit
    const char* entry;          // what the file holds after binding row 0 to F
  };
  const Case cases[] = {
      {&kSystemProfileNes, "keybinds.ini", "keybinds.ini", "Up", "\nup = F\n"},
      {&kSystemProfileGenesis, "settings.ini", "settings.ini", "Up", "key.Up = 9\n"},
      {&kSystemProfileGb, "runtime_prefs.ini", "runtime_prefs.ini", "Up", "keyboard.up.0=key:9\n"},
      {&kSystemProfileN64, "input.cfg", "input.cfg", "X", "kb.A.0=key:9\n"},
      {&kSystemProfileSnes, "bind.ini", "keybinds.ini", "Up", "[player1]\na       = X\n"},
      {&kSystemProfileNds, "bind.ini", "keybinds.ini", "Up", "up      = F\n"},
  };
  for (const Case& c : cases) {
    LauncherScratch t;
    const std::string file = t.path(c.file).string(), config = t.path("config.ini").string();
    auto m = launcher_test_model();
    m->system_profile = c.profile;
    for (int n = 1; n <= 8; ++n) kesh_keybinds_reset_player(n);
    launcher_binds_load(m.get(), config.c_str(), file.c_str());
    EXPECT_STREQ(m->key_label[0][0], c.default_label) << c.profile->id;
    launcher_binds_set_button(m.get(), 1, 0, 9);
    EXPECT_STREQ(m->key_label[0][0], "F") << c.profile->id;
    if (c.profile == &kSystemProfileN64) {  // every N64 player shows the same keys
      EXPECT_STREQ(m->key_label[3][0], "F");
    }
    const std::string written = launcher_test_read(t.path(c.written_file));
    EXPECT_NE(written.find(c.entry), std::string::npos)
        << c.profile->id << "\n" << written;
    if (c.profile == &kSystemProfileSnes || c.profile == &kSystemProfileNds) {
      EXPECT_NE(written.find("up      = F\n"), std::string::npos) << written;
    }
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->key_label[0][0], c.default_label) << c.profile->id;
    launcher_binds_forget_paths();
  }
}

// The binding table of a console with a grid: one table column per grid row, every button once; the
// first table row (cells 0..rows-1) starts each grid row. Other counts and consoles keep button order.
TEST(LauncherBindsConsoles, BindingGrids) {
  struct Case {
    const LauncherSystemProfile* profile;
    int buttons, columns;
    std::vector<const char*> first_row;  // the labels of cells 0 .. columns-1
  };
  const Case cases[] = {
      {&kSystemProfileSnes, 12, 3, {"Up", "A", "L"}},
      {&kSystemProfileN64, 18, 3, {"Stick Up", "Up", "A"}},
      {&kSystemProfileN64, 12, 0, {"Up", "Down", "Left"}},  // not the grid's count
      {&kSystemProfileGba, 10, 0, {"Up", "Down", "Left"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher_profile_grid_columns(c.profile, c.buttons), c.columns) << c.profile->id;
    std::vector<int> shown;
    for (int cell = 0; cell < c.buttons; ++cell) shown.push_back(launcher_profile_grid_button(c.profile, c.buttons, cell));
    for (size_t i = 0; i < c.first_row.size(); ++i)
      EXPECT_STREQ(c.profile->pad_buttons[shown[i]].name, c.first_row[i]) << c.profile->id << " cell " << i;
    std::sort(shown.begin(), shown.end());
    for (int b = 0; b < c.buttons; ++b) EXPECT_EQ(shown[size_t(b)], b) << c.profile->id << ": each button once";
  }
  // The N64 table's first column, top to bottom: the stick, Start and Z.
  const char* const column[] = {"Stick Up", "Stick Down", "Stick Left", "Stick Right", "Start", "Z"};
  for (int r = 0; r < 6; ++r)
    EXPECT_STREQ(kSystemProfileN64.pad_buttons[launcher_profile_grid_button(&kSystemProfileN64, 18, r * 3)].name, column[r]);
  EXPECT_EQ(launcher_profile_grid_button(&kSystemProfileN64, 18, 18), 18) << "past the grid: the cell itself";
  EXPECT_EQ(launcher_profile_grid_columns(nullptr, 12), 0);
}

TEST(LauncherBindsConsoles, GenesisPadAndGameBoySlots) {
  LauncherScratch t;
  const std::string file = t.path("settings.ini").string();
  auto m = launcher_test_model();
  m->system_profile = &kSystemProfileGenesis;
  launcher_binds_load(m.get(), nullptr, file.c_str());
  launcher_binds_set_pad_button(m.get(), 2, 5, 2, 4, +1);
  EXPECT_STREQ(m->pad_label[1][5], "lefttrigger+");
  launcher_binds_set_pad_button(m.get(), 3, 5, 1, 0, 0);  // only players 1 and 2 on the Genesis
  EXPECT_EQ(launcher_test_read(file).find("[input.p3]"), std::string::npos);
  char label[32];
  genesis_pad_label(2, 77, -1, label, sizeof label);
  EXPECT_STREQ(label, "axis-");
  launcher_binds_forget_paths();

  const std::string prefs = t.path("runtime_prefs.ini").string();
  m->system_profile = &kSystemProfileGb;
  launcher_binds_load(m.get(), nullptr, prefs.c_str());
  launcher_binds_set_button_slot(m.get(), 1, 4, 1, 29);  // Z on a's second slot: a's first lets it go
  EXPECT_STREQ(m->key_alt_label[0][4], "Z");
  EXPECT_STREQ(m->key_label[0][4], "(unbound)");
  launcher_binds_set_button_slot(m.get(), 2, 4, 0, 6);  // one player only
  EXPECT_EQ(launcher_test_read(prefs).find("key:6"), std::string::npos);
  launcher_binds_forget_paths();
}

TEST(LauncherBindsConsoles, GbaPadSecondBindings) {
  LauncherScratch t;
  const std::string file = t.path("keybinds.ini").string();
  auto m = launcher_test_model();
  m->system_profile = &kSystemProfileGba;
  m->settings.Source[0] = 2;
  std::snprintf(m->settings.PadGuid[0], sizeof m->settings.PadGuid[0], "%s", "0300abcd");
  kesh_pad_binds_forget_all();
  launcher_binds_load(m.get(), nullptr, file.c_str());
  const std::string first = m->pad_label[0][4], second = m->pad_alt_label[0][4];
  EXPECT_FALSE(first.empty());
  launcher_binds_set_pad_button_slot(m.get(), 1, 4, 1, 1, 2, 0);  // A's second binding
  EXPECT_NE(std::string(m->pad_alt_label[0][4]), second);
  EXPECT_EQ(std::string(m->pad_label[0][4]), first);
  EXPECT_NE(launcher_test_read(t.path("input.ini")).find("a_alt"), std::string::npos);
  launcher_binds_set_pad_button_slot(m.get(), 2, 4, 1, 1, 2, 0);  // player 1 only
  launcher_binds_reset_player(m.get(), 1);
  EXPECT_EQ(std::string(m->pad_alt_label[0][4]), second);
  launcher_binds_forget_paths();
  kesh_pad_binds_forget_all();
}

TEST(LauncherBindsConsoles, N64PadProfiles) {
  LauncherScratch t;
  const std::string file = t.path("input.cfg").string();
  auto m = launcher_test_model();
  m->system_profile = &kSystemProfileN64;
  m->port_count = 2;
  kesh_pad_binds_forget_all();
  launcher_binds_load(m.get(), nullptr, file.c_str());
  for (int p = 0; p < 2; ++p) {
    m->settings.Source[p] = 2;
    std::snprintf(m->settings.PadGuid[p], sizeof m->settings.PadGuid[p], "%s", "0300000012345678");
  }
  m->settings.Deadzone[0] = 140;
  launcher_binds_save_n64_gamepad(m.get(), 1);
  EXPECT_STREQ(m->device_name[0], "Controller \xE2\x80\xA6" "12345678");  // no name: the GUID's fallback
  char path[1024];
  kesh_n64_pad_binds_path(file.c_str(), path, sizeof path);
  EXPECT_EQ(kesh_n64_pad_binds_deadzone(path, "0300000012345678"), 100);
  launcher_binds_rename_n64_gamepad(m.get(), 1, "Blue");
  EXPECT_STREQ(m->device_name[0], "Blue");
  launcher_binds_delete_n64_gamepad(m.get(), 2);  // both players on that pad go back to the keyboard
  EXPECT_EQ(m->settings.Source[0], 1);
  EXPECT_EQ(m->settings.Source[1], 1);
  launcher_binds_forget_paths();
  kesh_pad_binds_forget_all();
}

TEST(LauncherBindsConsoles, NesCameraAndZapper) {
  LauncherScratch t;
  const std::string file = t.path("keybinds.ini").string();
  auto m = launcher_test_model();
  m->system_profile = &kSystemProfileNes;
  launcher_binds_load(m.get(), nullptr, file.c_str());
  EXPECT_STREQ(m->camera_label[0], "Keypad 8");
  launcher_binds_set_camera(m.get(), 0, 9);
  EXPECT_STREQ(m->camera_label[0], "F");
  launcher_binds_set_zapper(0, 1);
  std::string text = launcher_test_read(file);
  EXPECT_NE(text.find("look_up = F\n"), std::string::npos);
  EXPECT_NE(text.find("\nmouse = false\n"), std::string::npos);
  EXPECT_NE(text.find("\ncrosshair = true\n"), std::string::npos);
  launcher_binds_reset_camera(m.get());
  EXPECT_STREQ(m->camera_label[0], "Keypad 8");
  m->game.offers_host_shortcuts = 1;  // the game's own bindings: the camera keys stay as they are
  launcher_binds_set_camera(m.get(), 0, 9);
  EXPECT_STREQ(m->camera_label[0], "Keypad 8");
  launcher_binds_forget_paths();
}

}  // namespace
