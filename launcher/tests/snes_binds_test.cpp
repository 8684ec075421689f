// The SNES gamepad order of config.ini's [GamepadMap] and the per-gamepad profiles, through the bind
// model as the controller pages use it.
#include "launcher/snes_binds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

// The scratch folder t has to be declared first: config and keybinds are initialised from it, and
// members are destroyed in reverse order. The destructor body runs before any member goes, so the
// paths are forgotten while the model and the folder still exist.
struct SnesFixture {
  LauncherScratch t;
  std::string config = t.path("config.ini").string(), keybinds = t.path("keybinds.ini").string();
  std::unique_ptr<LauncherModel> m = launcher_test_model();
  explicit SnesFixture(const std::string& text) {
    // Empty text writes no file at all, so the first case of OrderReadFromGamepadMap covers the
    // plain defaults.
    if (!text.empty()) launcher_test_write(config, text);
    m->system_profile = &kSystemProfileSnes;
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
  }
  ~SnesFixture() { launcher_binds_forget_paths(); }
  std::string file() { return launcher_test_read(config); }
};

TEST(SnesBinds, OrderReadFromGamepadMap) {
  struct Case {
    const char* text;
    int player;  // 1-8
    std::vector<std::pair<int, const char*>> labels;  // row, label
  };
  // A place in the list is not a row: of the entries 1 to 14 the fifth shows in row 11, the sixth
  // in row 10, the seventh in row 4 and the twelfth in row 9. An empty entry unbinds its row,
  // while a list that ends early keeps the defaults for the rest, here Start and B. Section names
  // ignore case but must match whole, and the first Controls line wins.
  const Case cases[] = {
      {"", 2, {{0, "D-Pad Up"}, {4, "B"}, {11, "Back"}, {8, "L1"}}},
      {"[gamepadmap]\nControlsP2 = a, b, , lb, Paddle1 # five\n", 2,
       {{0, "a"}, {1, "b"}, {2, "(unbound)"}, {3, "L1"}, {11, "Paddle1"}, {10, "Start"}, {4, "B"}}},
      {"[GamepadMap]\nControls = 1,2,3,4,5,6,7,8,9,10,11,12,13,14\nControls = ignored\n", 1,
       {{0, "1"}, {11, "5"}, {10, "6"}, {4, "7"}, {9, "12"}}},
      {"[Other]\nControls = X\n[GamepadMapX]\nControls = X\n", 1, {{0, "D-Pad Up"}}},
  };
  for (const Case& c : cases) {
    SnesFixture f(c.text);
    for (const auto& [row, label] : c.labels) EXPECT_STREQ(f.m->pad_label[c.player - 1][row], label) << c.text << row;
  }
}

TEST(SnesBinds, BindingRowsWritesTheOrder) {
  SnesFixture f("# mine\n[GamepadMap]\nControlsP3 = A\n");
  // This call counts players from 1, whereas snes_gamepad_set_button below counts from 0; both
  // reach pad_label[0]. Player 1 had no line of its own, so all twelve entries are written, with
  // L2 in the eleventh place, which belongs to row 8.
  launcher_binds_set_pad_button(f.m.get(), 1, 8, 2, 4, +1);  // L row to the left trigger
  EXPECT_STREQ(f.m->pad_label[0][8], "L2");
  EXPECT_NE(f.file().find("Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, L2, Rb\n"),
            std::string::npos)
      << f.file();
  // A refused binding returns 0 and must leave the file as it was, so its text is held for
  // comparison.
  const std::string before = f.file();
  EXPECT_EQ(snes_gamepad_set_button(f.m.get(), 0, 8, 2, 4, -1), 0);  // the trigger's other half
  EXPECT_EQ(snes_gamepad_set_button(f.m.get(), 0, 8, 2, 0, +1), 0);  // a stick axis
  EXPECT_EQ(snes_gamepad_set_button(f.m.get(), 0, 8, 1, 15, 0), 0);  // no such button
  EXPECT_EQ(f.file(), before);
  EXPECT_EQ(snes_gamepad_set_button(f.m.get(), 0, 11, 1, 9, 0), 1);  // Select row: Lb
  EXPECT_STREQ(f.m->pad_label[0][11], "L1");
  // Kind 0 clears the row, which counts as a successful change; kind 1 is a button and kind 2 an
  // axis with a direction.
  EXPECT_EQ(snes_gamepad_set_button(f.m.get(), 0, 0, 0, 0, 0), 1);
  EXPECT_STREQ(f.m->pad_label[0][0], "(unbound)");
  launcher_binds_reset_player(f.m.get(), 1);
  EXPECT_STREQ(f.m->pad_label[0][0], "D-Pad Up");
  EXPECT_NE(f.file().find("# mine\n[GamepadMap]\nControlsP3 = A\n"), std::string::npos);  // the rest kept
}

TEST(SnesBinds, GamepadProfiles) {
  SnesFixture f("[Controller.0300aa]\nControls = A, B\n[Controller.0300bb]\nControls = X\nDeadzone = 250\nName = Pad B\n");
  LauncherModel* m = f.m.get();
  std::snprintf(m->settings.PadGuid[0], sizeof m->settings.PadGuid[0], "%s", "0300aa");
  std::snprintf(m->settings.PadGuid[1], sizeof m->settings.PadGuid[1], "%s", "0300BB");  // case does not matter
  // 33 is neither the default 10 nor the limit 100, so both results below must come from applying
  // the profiles; the 250 in the second one is cut to 100.
  m->settings.Deadzone[0] = m->settings.Deadzone[1] = 33;
  launcher_binds_apply_snes_pad_profile(m, 1);
  EXPECT_EQ(m->settings.Deadzone[0], 10);  // none in the profile
  EXPECT_STREQ(m->pad_label[0][0], "A");
  // Applying a profile also copies its list into [GamepadMap], as player 1's own line.
  EXPECT_NE(f.file().find("[GamepadMap]\nControls = A, B\n"), std::string::npos) << f.file();
  launcher_binds_apply_snes_pad_profile(m, 2);
  EXPECT_EQ(m->settings.Deadzone[1], 100);
  EXPECT_STREQ(m->device_name[1], "Pad B");

  launcher_binds_rename_snes_gamepad(m, 1, "Mine");
  m->settings.Deadzone[0] = 12;
  // The save takes the deadzone from the current settings, hence 12, and the rename before it is
  // what sets NameCustom to 1.
  launcher_binds_save_snes_gamepad(m, 1);
  char value[64];
  ASSERT_EQ(snes_profile_get("0300AA", "Deadzone", value, sizeof value), 1);
  EXPECT_STREQ(value, "12");
  ASSERT_EQ(snes_profile_get("0300aa", "NameCustom", value, sizeof value), 1);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(launcher_binds_snes_profile_exists(m, 1), 1);
  // Deleting does not remove every key: NameCustom can still be read afterwards, as 0, although
  // the profile no longer counts as existing.
  launcher_binds_delete_snes_gamepad(m, 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m, 1), 0);
  ASSERT_EQ(snes_profile_get("0300aa", "NameCustom", value, sizeof value), 1);
  EXPECT_STREQ(value, "0");
}

TEST(SnesBinds, IdenticalPadsStayWithTheirPlayers) {
  SnesFixture f("[Controller.0300cc]\nName = Named Pad\n");
  LauncherModel* m = f.m.get();
  m->port_count = 2;
  m->settings.Source[0] = m->settings.Source[1] = 2;
  LauncherGamepadInfo rows[2] = {};
  for (int i = 0; i < 2; ++i) {
    // PadSlot holds the instance id plus one, so ids 7 and 8 give slots 8 and 9, and 0 is left to
    // mean no pad.
    rows[i].instance_id = 7 + i;
    std::snprintf(rows[i].name, sizeof rows[i].name, "Pad %d", i);
    std::snprintf(rows[i].guid, sizeof rows[i].guid, "%s", "0300cc");
  }
  launcher_binds_hydrate_snes_pad_names(m, rows, 2);
  EXPECT_STREQ(m->settings.PadGuid[0], "0300cc");
  EXPECT_STREQ(m->settings.PadGuid[1], "0300cc");
  EXPECT_EQ(m->settings.PadSlot[0], 8);
  EXPECT_EQ(m->settings.PadSlot[1], 9);
  EXPECT_STREQ(m->device_name[1], "Named Pad");  // the profile's name wins over the pad's
  // Both pads share one GUID, so only the slot tells them apart. Player 2 must keep slot 9 and
  // player 1 must drop to 0 instead of taking over the remaining pad.
  launcher_binds_hydrate_snes_pad_names(m, rows + 1, 1);  // the first pad is unplugged
  EXPECT_EQ(m->settings.PadSlot[0], 0);
  EXPECT_EQ(m->settings.PadSlot[1], 9);
  launcher_binds_hydrate_snes_pad_names(m, rows, 2);  // and back: player 1 takes it again
  EXPECT_EQ(m->settings.PadSlot[0], 8);
}

}  // namespace
