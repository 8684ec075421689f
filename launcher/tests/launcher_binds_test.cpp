// The bind model: labels kept in the model, PS1 pad players and hotkeys, checked against the files and
// the runtime's readers.
#include <gtest/gtest.h>

#include <SDL3/SDL_keycode.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "input/host_keymap.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/pad_binds.h"
#include "launcher/psx_binds.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

// Drives the launcher's bind model as its screens would: an edit goes through a launcher_binds or
// launcher_model call, then the tests read the labels and settings in the model and the files
// written. Keys are kept in keybinds.ini, pad maps and remembered pads in input.ini beside it, and
// hotkeys under [KeyMap] in config.ini. Those stores and paths live outside the model, so the
// fixture clears them around each test and loads the binds before any edit. The LauncherSeats
// tests need no bind files: they work on a bare model to check input sources and key capture.
constexpr const char* kGuidA = "03000000aaaaaaaa0000000011111111";
constexpr const char* kGuidB = "03000000bbbbbbbb0000000022222222";
// A PS1 game offering the four assist shortcuts, the third being the combination slot.
KeshLauncherCGameInfo shortcut_info() {
  KeshLauncherCGameInfo g = launcher_test_ps1_shortcut_info();
  g.direct_shortcut = 2;
  return g;
}

class LauncherBinds : public testing::Test {
 protected:
  // The stores are emptied before the load, so that labels come from this test's scratch folder
  // alone. The model must be initialised first, because the load fills its labels.
  void SetUp() override {
    kesh_psx_binds_unload();
    kesh_pad_binds_forget_all();
    KeshLauncherCGameInfo g = shortcut_info();
    g.max_players = 8;
    KeshLauncherCSettings s{};
    s.Multitap = 1;
    launcher_model_init(m.get(), &s, &g, nullptr);
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
  }
  void TearDown() override {
    // The paths point into this test's scratch folder and must not be written through by a later
    // test.
    launcher_binds_forget_paths();
    kesh_psx_binds_unload();
    kesh_pad_binds_forget_all();
  }
  // Source 2 is a gamepad and 1 the keyboard. No pad is named here, which leaves the GUID and slot
  // for the sync calls to fill.
  void gamepad(int p) { m->settings.Source[p] = 2; }
  // Must stay the first member: the path strings below are built from it, and members are
  // initialised in the order they are declared.
  LauncherScratch scratch;
  std::unique_ptr<LauncherModel> m = launcher_test_model();
  std::string config = scratch.path("config.ini").string();
  std::string keybinds = scratch.path("keybinds.ini").string();
  std::string input_ini = scratch.path("input.ini").string();
};

TEST_F(LauncherBinds, LabelsFollowTheStores) {
  ASSERT_GE(launcher_model_visible_player_count(m.get()), 4);
  EXPECT_STREQ(m->key_label[0][6], "X");
  EXPECT_STREQ(m->key_label[0][20], "(unbound)");
  EXPECT_STREQ(m->key_label[6][6], "(unbound)");  // the keyboard store keeps five players
  EXPECT_STREQ(m->pad_label[6][6], "a");
  launcher_binds_set_button_slot(m.get(), 1, 6, 1, 27);  // slot 1 takes X from slot 0
  EXPECT_STREQ(m->key_label[0][6], "(unbound)");
  EXPECT_STREQ(m->key_alt_label[0][6], "X");
  // Replaces slot 0 only. X stays in slot 1, which is why the file line checked below reads
  // "Mouse3, X".
  launcher_binds_set_button(m.get(), 1, 6, 515);
  EXPECT_STREQ(m->key_label[0][6], "Mouse3");
  launcher_binds_set_button(m.get(), 7, 6, 4);  // player 7 has no keyboard row
  EXPECT_STREQ(m->key_label[6][6], "(unbound)");
  char label[32];
  launcher_binds_key_label(0, label, sizeof label);
  EXPECT_STREQ(label, "(unbound)");
  launcher_binds_key_label(600, label, sizeof label);
  EXPECT_STREQ(label, "(unbound)");
  EXPECT_NE(launcher_test_read(keybinds).find("\ncross     = Mouse3, X\n"), std::string::npos);

  // A gamepad player's row goes to its pad's section of input.ini beside keybinds.ini.
  launcher_model_set_source(m.get(), 1, 2, 3, "Pad", kGuidA);
  // Players count from 1 in this call but from 0 in launcher_model_set_source and the model's
  // arrays, so player 2 here is index 1 above and below.
  launcher_binds_set_pad_button(m.get(), 2, 4, 1, 0, 0);  // triangle = a
  EXPECT_STREQ(m->pad_label[1][4], "a");
  EXPECT_NE(launcher_test_read(input_ini).find(std::string("[mapping.") + kGuidA + "]"), std::string::npos);
  launcher_binds_reset_player(m.get(), 2);  // resets the pad map, not the keys
  EXPECT_STREQ(m->pad_label[1][4], "y");
}

TEST_F(LauncherBinds, SyncAssignsPadsByInstanceAndGuid) {
  const LauncherGamepadInfo rows[] = {{10, "Twin", ""}, {11, "Twin", ""}};
  LauncherGamepadInfo same[2] = {rows[0], rows[1]};
  std::strcpy(same[0].guid, kGuidA);
  std::strcpy(same[1].guid, kGuidA);
  for (int p : {0, 1, 2}) gamepad(p);
  launcher_binds_sync_psx_pad_sources(m.get(), same, 2);
  // PadSlot holds the instance number plus one, so pad 10 gives 11, and 0 is left to mean that no
  // connected pad is assigned.
  EXPECT_EQ(m->settings.PadSlot[0], 11);
  EXPECT_EQ(m->settings.PadSlot[1], 12);
  // The third player takes the first pad anyway (both are taken), then finds no free pad of its GUID.
  EXPECT_STREQ(m->settings.PadGuid[2], kGuidA);
  EXPECT_EQ(m->settings.PadSlot[2], 0);
  EXPECT_STREQ(m->device_name[0], "Twin");

  // A steady frame writes nothing.
  const auto mtime = std::filesystem::last_write_time(input_ini);
  const std::string before = launcher_test_read(input_ini);
  for (int i = 0; i < 3; ++i) launcher_binds_sync_psx_pad_sources(m.get(), same, 2);
  EXPECT_EQ(launcher_test_read(input_ini), before);
  EXPECT_EQ(std::filesystem::last_write_time(input_ini), mtime);
}

TEST_F(LauncherBinds, OfflinePlayersTakeRememberedPads) {
  kesh_psx_pad_binds_remember(input_ini.c_str(), kGuidA, "Pad A", -1);
  // "Gamepad" is only a placeholder name, so the label falls back to "Controller", an ellipsis and
  // the last eight characters of the GUID.
  kesh_psx_pad_binds_remember(input_ini.c_str(), kGuidB, "Gamepad", -1);
  gamepad(0);
  gamepad(1);
  launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
  EXPECT_STREQ(m->settings.PadGuid[0], kGuidA);
  EXPECT_STREQ(m->device_name[0], "Pad A");
  EXPECT_STREQ(m->settings.PadGuid[1], kGuidB);
  EXPECT_STREQ(m->device_name[1], "Controller \u202622222222");
  EXPECT_EQ(m->settings.PadSlot[1], 0);
  // Unlike connected pads, remembered ones are not shared: with both taken, the third player's
  // GUID stays empty.
  gamepad(2);
  launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);  // every remembered pad is held
  EXPECT_STREQ(m->settings.PadGuid[2], "");
}

TEST_F(LauncherBinds, RenamedPadKeepsItsNameAcrossReconnects) {
  gamepad(0);
  LauncherGamepadInfo row{5, "Xbox Controller", ""};
  std::strcpy(row.guid, kGuidA);
  launcher_binds_sync_psx_pad_sources(m.get(), &row, 1);
  EXPECT_STREQ(m->device_name[0], "Xbox Controller");
  EXPECT_EQ(launcher_binds_rename_psx_gamepad(m.get(), 1, "Left hand"), 1);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
  launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);  // unplugged
  EXPECT_EQ(m->settings.PadSlot[0], 0);
  // The row still reports "Xbox Controller", but the name the user gave is kept under the GUID and
  // wins over it.
  launcher_binds_sync_psx_pad_sources(m.get(), &row, 1);  // back
  EXPECT_STREQ(m->device_name[0], "Left hand");
  EXPECT_EQ(m->settings.PadSlot[0], 6);

  // Deleting the pad returns every player using it to the keyboard.
  launcher_model_set_source(m.get(), 4, 2, 0, "x", kGuidA);
  EXPECT_EQ(launcher_binds_delete_psx_gamepad(m.get(), 1), 1);
  EXPECT_EQ(m->settings.Source[0], 1);
  EXPECT_EQ(m->settings.Source[4], 1);
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);
}

TEST_F(LauncherBinds, LaunchPreparationSavesEveryGamepadPlayer) {
  gamepad(0);
  gamepad(7);  // not visible in a two-player view, still prepared
  std::strcpy(m->settings.PadGuid[7], kGuidB);
  // Above the range on purpose: the file must hold 100.
  m->settings.Deadzone[7] = 140;
  // Only the first pad is connected. Player 8's pad is known by its GUID alone and must still get
  // a name and a mapping section.
  LauncherGamepadInfo row{2, "Arcade", ""};
  std::strcpy(row.guid, kGuidA);
  launcher_binds_prepare_psx_launch(m.get(), &row, 1);
  EXPECT_EQ(m->settings.PadSlot[0], 3);
  const std::string text = launcher_test_read(input_ini);
  EXPECT_NE(text.find(std::string(kGuidA) + " = Arcade\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(kGuidB) + " = Controller \u202622222222\n"), std::string::npos);
  EXPECT_NE(text.find(std::string("[mapping.") + kGuidB + "]\ndeadzone  = 100\n"), std::string::npos);

  // A pad that reports only the placeholder name keeps the name the player already shows.
  std::strcpy(row.name, "Gamepad");
  launcher_binds_prepare_psx_launch(m.get(), &row, 1);
  EXPECT_STREQ(m->device_name[0], "Arcade");
  EXPECT_NE(launcher_test_read(input_ini).find(std::string(kGuidA) + " = Arcade\n"), std::string::npos);
}

TEST_F(LauncherBinds, KeyboardProfilesThroughTheModel) {
  // Starts as junk to show that the buffer is emptied even when the answer is 0.
  char in_use[40] = "junk";
  // An all-zero model that was never initialised: the query must find no profile and the save must
  // fail.
  LauncherModel other{};
  EXPECT_EQ(launcher_binds_psx_kb_profile_in_use(&other, 1, in_use, sizeof in_use), 0);
  EXPECT_STREQ(in_use, "");
  EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(&other, 1, "x", 0), kKbpFailed);
}

TEST_F(LauncherBinds, HotkeyChordsParseFormatAndCompare) {
  EXPECT_EQ(launcher_binds_hotkeys_equal("ctrl+shift+f", "Shift+Ctrl+F"), 1);
  // A chord that does not parse equals nothing, not even the same text.
  EXPECT_EQ(launcher_binds_hotkeys_equal("Ctrl+", "Ctrl+"), 0);
  EXPECT_EQ(launcher_binds_hotkeys_equal("Ctrl+Nope", "Ctrl+Nope"), 0);
  EXPECT_EQ(launcher_binds_hotkeys_equal("Alt+Return", "Return"), 0);
  char chord[64];
  launcher_binds_format_hotkey(SDLK_F, 0x0040 | 0x0001, chord, sizeof chord);  // left Ctrl, left Shift
  EXPECT_STREQ(chord, "Ctrl+Shift+F");
  // Modifiers without a key make no chord, so the text is empty.
  launcher_binds_format_hotkey(0, 0x00C0, chord, sizeof chord);
  EXPECT_STREQ(chord, "");
}

TEST_F(LauncherBinds, HotkeySlotsWriteKeyMapTheRuntimeReads) {
  EXPECT_STREQ(m->hotkey_chords[0], "F11,Alt+Return,Ctrl+F");
  // An action with no chord to begin with shows an empty string. One that was unbound by hand
  // shows "(unbound)", as Turbo does below.
  EXPECT_STREQ(m->hotkey_chords[5], "");
  // Later chords close the gap: Ctrl+F moves from slot 2 to slot 1, so slot 2 is then the free end
  // of the list.
  launcher_binds_set_hotkey_slot(m.get(), 0, 1, 0, 0);  // remove slot 1
  EXPECT_STREQ(m->hotkey_chords[0], "F11,Ctrl+F");
  // 0x0300 holds both Alt bits and is saved as plain Alt, so the left Alt alone, 0x0100, matches
  // when the file is read below.
  launcher_binds_set_hotkey_slot(m.get(), 0, 2, SDLK_F2, 0x0300);  // append
  launcher_binds_set_hotkey_slot(m.get(), 0, 3, SDLK_F4, 0);
  EXPECT_STREQ(m->hotkey_chords[0], "F11,Ctrl+F,Alt+F2,F4");
  launcher_binds_set_hotkey_slot(m.get(), 0, 4, SDLK_F5, 0);  // a fifth slot is refused
  EXPECT_STREQ(m->hotkey_chords[0], "F11,Ctrl+F,Alt+F2,F4");
  char slots[4][64];
  EXPECT_EQ(launcher_binds_hotkey_slots(m.get(), 0, slots), 4);
  EXPECT_STREQ(slots[2], "Alt+F2");
  launcher_binds_set_hotkey(m.get(), 4, 0, 0);  // Turbo unbound
  EXPECT_STREQ(m->hotkey_chords[4], "(unbound)");

  // Reads the saved file with the runtime's own reader. The removed Alt+Return and Tab must no
  // longer match, so the saved lists replace the defaults instead of adding to them.
  host_keymap_load(config.c_str());
  EXPECT_EQ(host_keymap_match(kHotkeyFullscreen, SDLK_F2, 0x0100), 1);
  EXPECT_EQ(host_keymap_match(kHotkeyFullscreen, SDLK_RETURN, 0x0100), 0);
  EXPECT_EQ(host_keymap_match(kHotkeyTurbo, SDLK_TAB, 0), 0);

  // The mask has one bit per action: bit 4 resets Turbo alone, and a mask of 0 leaves the file as
  // it was.
  launcher_binds_reset_hotkeys(m.get(), 1u << 4);
  EXPECT_STREQ(m->hotkey_chords[4], "Tab");
  EXPECT_STREQ(m->hotkey_chords[0], "F11,Ctrl+F,Alt+F2,F4");
  EXPECT_NE(launcher_test_read(config).find("\nTurbo = Tab\n"), std::string::npos);
  const std::string before = launcher_test_read(config);
  launcher_binds_reset_hotkeys(m.get(), 0);
  EXPECT_EQ(launcher_test_read(config), before);
}

TEST_F(LauncherBinds, KeyMapValuesAndAssistKeys) {
  // Covers what a hand-edited file may hold: a trailing comment, spaces around the comma and a
  // second Pause in another section, which must not override None.
  launcher_test_write(config, "[KeyMap]\nPause = None   # off\nReset = Ctrl+R , F2\nTurbo = Tab\n"
                              "TurboToggle = F9,F10\n[Other]\nPause = P\n");
  reload_hotkey_display(m.get());
  EXPECT_STREQ(m->hotkey_chords[2], "(unbound)");
  char slots[4][64];
  ASSERT_EQ(launcher_binds_hotkey_slots(m.get(), 1, slots), 2);
  EXPECT_STREQ(slots[0], "Ctrl+R");
  EXPECT_STREQ(slots[1], "F2");
  // Assist keys are kept as SDL scancodes: 43 is Tab, the key the file gives Turbo, and 65 is F8.
  EXPECT_EQ(m->settings.AssistKeyBinds[2], 43);
  EXPECT_EQ(m->settings.AssistKeyBinds[3], 0);
  EXPECT_EQ(m->settings.AssistKeyBinds[0], 65);
  launcher_binds_set_assist_key(m.get(), 1, 58);  // F1
  EXPECT_NE(launcher_test_read(config).find("\nSaveStateMenu = F1\n"), std::string::npos);
  EXPECT_EQ(m->settings.AssistKeyBinds[1], 58);
}

TEST(LauncherSeats, SourcesAndMousePairing) {
  LauncherScratch scratch;
  auto m = launcher_test_model();
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.max_players = 1;
  g.offers_mouse_pairing = 1;
  g.offers_guncon = 1;
  KeshLauncherCSettings s{};
  launcher_model_init(m.get(), &s, &g, nullptr);
  launcher_model_set_source(m.get(), 0, 2, 4, nullptr, kGuidA);
  EXPECT_STREQ(m->device_name[0], "Gamepad");
  EXPECT_EQ(m->settings.PadSlot[0], 5);
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), kGuidA);
  // Choosing the mouse, source 3, for the first seat moves the pad that was there to the second
  // seat, so that the two can be used as a pair.
  launcher_model_set_primary_source(m.get(), 3, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.Source[0], 3);
  EXPECT_STREQ(m->settings.PadGuid[1], kGuidA);
  EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 1);
  EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m.get()), 1);
  launcher_model_set_primary_source(m.get(), 2, 4, "Pad", kGuidA);  // the same pad leaves seat 2
  EXPECT_EQ(m->settings.Source[1], 0);
  EXPECT_EQ(m->settings.PadSlot[1], 0);

  // Without the PS1 mouse the walk skips it.
  m->game.offers_mouse_pairing = 0;
  m->settings.Source[3] = 0;
  // Source 3, the mouse, is missing between 2 and 4, and 0 closes the circle.
  const int walk[] = {1, 2, 4, 0};
  for (int want : walk) {
    launcher_model_cycle_player_src(m.get(), 3);
    EXPECT_EQ(m->settings.Source[3], want);
  }
  const std::string long_name(70, 'n');
  // A seat past the end falls back to the last one, index 7. The 70-character name is cut to 63
  // and the 50-character GUID to 39, which leaves room for the terminator.
  launcher_model_set_source(m.get(), 9, 2, 0, long_name.c_str(), std::string(50, 'g').c_str());
  EXPECT_EQ(std::strlen(m->device_name[7]), 63u);
  EXPECT_EQ(std::strlen(m->settings.PadGuid[7]), 39u);
}

TEST(LauncherSeats, CaptureAndMapAll) {
  LauncherScratch scratch;
  auto m = launcher_test_model();
  KeshLauncherCGameInfo g = shortcut_info();
  KeshLauncherCSettings s{};
  launcher_model_init(m.get(), &s, &g, nullptr);
  m->configured_player = 1;
  launcher_model_begin_map_all(m.get());
  // Each captured key belongs to the button of the current step, and the advance moves on to the
  // next. After the 24th button the capture must end by itself.
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(m->capture.capturing, 1);
    EXPECT_EQ(m->capture.button, kPsxGamepadBindOrder[i]);
    launcher_model_set_captured_key(m.get(), 100 + i);
    launcher_model_map_all_advance(m.get());
  }
  EXPECT_EQ(m->capture.capturing | m->capture.pad | m->capture.map_all | m->capture.map_all_pad, 0);
  // Keys are stored by button, not by step: step 5 sent 105, so it is found under the sixth button
  // of the bind order.
  EXPECT_EQ(m->settings.KeyBinds[1][kPsxGamepadBindOrder[5]], 105);
  launcher_model_set_captured_key(m.get(), 1);  // no capture: dropped
  EXPECT_EQ(m->settings.KeyBinds[1][0], 100);

  const struct {
    // Slot 0 stores the button plus one, so 3 gives 4. Slot 1 stores 1000 plus a bit for the
    // button: 3 gives 1000 + 8 = 1008. Button 30 is the last whose bit fits a positive int, so 31,
    // like numbers outside the range, gives 0 for no binding.
    int slot, button, want;
  } codes[] = {{0, 3, 4}, {1, 3, 1008}, {1, 30, 1000 + (1 << 30)}, {1, 31, 0}, {0, 32, 0}, {0, -1, 0}};
  for (const auto& c : codes)
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), c.slot, c.button), c.want) << c.button;
  EXPECT_STREQ(launcher_hotkey_name(27), "?");
  EXPECT_STREQ(launcher_button_name(11), "Select");
  const int mode = m->settings.PadMode[0];
  launcher_model_set_pad_mode(m.get(), 0, 2);  // the PS1 list holds mode 1 only
  EXPECT_EQ(m->settings.PadMode[0], mode);
  // Offering the neGcon adds mode 3 to the list, so the same call now takes effect.
  m->game.offers_negcon = 1;
  launcher_model_set_pad_mode(m.get(), 0, 3);
  EXPECT_EQ(m->settings.PadMode[0], 3);
  // Switching the skip off happens at once, without opening the confirmation.
  m->settings.SkipLauncher = 1;
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->settings.SkipLauncher, 0);
  EXPECT_EQ(m->skip_confirm_open, 0);
}

}  // namespace
