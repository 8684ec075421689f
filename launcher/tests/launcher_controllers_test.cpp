// The controller screens: the binding capture against a table of event sequences (with an SDL virtual
// pad for the held-button cases), the source lists, pad types, code labels, keyboard-profile names,
// the hotkeys page, the assist tools and the pak cards over a headless ImGui, with bind files in a
// scratch folder.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "common/psx_env.h"
#include "launcher/launcher_backend.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_consoles.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_controllers.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_screens.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"
#include "launcher/pad_binds.h"
#include "launcher/psx_binds.h"
#include "launcher/tests/launcher_fake_mods.h"
#include "launcher/tests/launcher_headless.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/child_process.h"

namespace {

// Adds the GunCon and mouse pairing to the common PS1 description, because the source combo lists
// its pointer entries by what the game offers. Tests for other consoles start from this too and
// replace the platform name and code.
KeshLauncherCGameInfo ps1_info() {
  KeshLauncherCGameInfo g = launcher_test_ps1_shortcut_info();
  g.offers_guncon = 1;
  g.offers_mouse_pairing = 1;
  return g;
}

// A PS1 model with its bind files in a scratch folder and one virtual pad listed in g_pads.
class Controllers : public testing::Test {
 protected:
  // The order counts. Cached binds are dropped before init loads this case's files, the gamepad
  // subsystem must run before a virtual pad can be attached, and the pad must be opened before
  // hold can move its buttons. It ends with one pad in g_pads, whose GUID the tests compare with
  // saved profiles.
  void SetUp() override {
    kesh_psx_binds_unload();
    kesh_pad_binds_forget_all();
    // SDL looks at this hint when its joystick drivers start, so it has to be set before the
    // subsystem is brought up.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    init(ps1_info());
    pad = launcher_test_attach_pad("Test Pad");
    ASSERT_NE(pad, 0u);
    joy = SDL_OpenJoystick(pad);
    g_pad_count = launcher_input_poll(g_pads, 8, 0);
    ASSERT_EQ(g_pad_count, 1);
    guid = g_pads[0].guid;
  }
  // Takes things down in reverse: the pad list is emptied, the joystick closed, and the virtual
  // pad detached after that. The bind services forget their paths here because the strings they
  // point to die with the fixture.
  void TearDown() override {
    g_pad_count = 0;
    launcher_input_shutdown();
    if (joy) SDL_CloseJoystick(joy);
    if (pad) SDL_DetachVirtualJoystick(pad);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    SDL_Quit();  // SDL reads the environment once until it quits: later cases' children set their own
    launcher_binds_forget_paths();
    kesh_psx_binds_unload();
    kesh_pad_binds_forget_all();
  }
  // The bind services keep the caller's path pointers, so the paths live as long as the fixture.
  void init(const KeshLauncherCGameInfo& g, const char* bind_file = "keybinds.ini") {
    // Starts from blank settings, so a test that calls init again to change the console also loses
    // the sources it had set. That is why use_pad is called after init and not before.
    KeshLauncherCSettings s{};
    launcher_model_init(m.get(), &s, &g, nullptr);
    config_path = scratch.path("config.ini").string();
    bind_path = scratch.path(bind_file).string();
    launcher_binds_load(m.get(), config_path.c_str(), bind_path.c_str());
  }
  // Player `p` plays the virtual pad.
  void use_pad(int p) {
    // Source 2 is a gamepad and p counts from 0. The refresh has to follow, because the labels
    // shown for a player depend on which source and which pad that player has.
    launcher_model_set_source(m.get(), p, 2, static_cast<int>(pad), "Test Pad", guid.c_str());
    launcher_binds_refresh(m.get());
  }
  // Changes the button and has SDL take up the new state at once. A capture can ask SDL what is
  // held down apart from the event it is given, and the chord cases depend on that.
  void hold(int button, bool down) {
    SDL_SetJoystickVirtualButton(joy, button, down);
    SDL_UpdateJoysticks();
  }
  // Members are destroyed in reverse order, so the model goes before the path strings and the
  // scratch folder goes last.
  LauncherScratch scratch;
  std::string config_path, bind_path;
  std::unique_ptr<LauncherModel> m = launcher_test_model();
  SDL_JoystickID pad = 0;
  SDL_Joystick* joy = nullptr;
  std::string guid;
};

// Builds an event that is handed straight to try_capture and never enters SDL's queue. Key code
// and scancode are both filled in because the bind stores differ: hotkeys are kept by key code,
// button slots by scancode.
SDL_Event key(SDL_Keycode k, SDL_Scancode sc, bool repeat = false, SDL_Keymod mod = 0) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = k;
  e.key.scancode = sc;
  e.key.mod = mod;
  e.key.repeat = repeat;
  e.key.down = true;
  return e;
}
SDL_Event mouse(int button) {
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.button = static_cast<Uint8>(button);
  return e;
}
// Sets both the event type and the down flag from one argument, so the two cannot contradict each
// other.
SDL_Event pad_button(SDL_JoystickID which, int button, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.which = which;
  e.gbutton.button = static_cast<Uint8>(button);
  e.gbutton.down = down;
  return e;
}
SDL_Event pad_axis(SDL_JoystickID which, int axis, int value) {
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.which = which;
  e.gaxis.axis = static_cast<Uint8>(axis);
  e.gaxis.value = static_cast<Sint16>(value);
  return e;
}

constexpr SDL_Keycode kEsc = SDLK_ESCAPE, kBack = SDLK_BACKSPACE;

// Each row: how the capture starts, the events in order (a held virtual button is set before its
// event), and what the bind services and the capture flags show afterwards.
TEST_F(Controllers, CaptureFixture) {
  // One step of a case. SDL's button state is changed before the event is delivered, because the
  // capture compares the event with what is held at that moment.
  struct Ev {
    SDL_Event e;
    int hold = -1;     // virtual button held down before the event
    int release = -1;  // virtual button let go before the event
    // Delivers the event under an id 1000 above the fixture's pad, so it looks like the press of a
    // different device.
    bool other_pad = false;
  };
  // start arms the capture, the events then pass through try_capture in order, and check reads the
  // outcome. gamepad_player puts player 1 on the virtual pad before start runs.
  struct Case {
    const char* name;
    bool gamepad_player;
    std::function<void(LauncherModel*)> start;
    std::vector<Ev> events;
    std::function<void(LauncherModel*, Controllers*)> check;
  };
  // Rows are addressed by index: button 0 is Up, 6 Cross, 7 Square and 19 L-Stick Right, and
  // hotkey 9 is the FPS readout. With no bind file the defaults apply, so Cross shows "X" on the
  // keyboard and "a" on a pad, and hotkey 9 shows "F". The checks rely on these to tell a kept
  // binding from a changed one.
  const std::vector<Case> cases = {
      {"Escape keeps the key and ends", false, [](LauncherModel* m) { launcher_model_begin_capture_slot(m, 6, 0); },
       {{key(kEsc, SDL_SCANCODE_ESCAPE)}},
       [](LauncherModel* m, Controllers*) {
         EXPECT_STREQ(m->key_label[0][6], "X");
         EXPECT_FALSE(m->capture.capturing);
       }},
      {"Backspace unbinds the slot", false, [](LauncherModel* m) { launcher_model_begin_capture_slot(m, 6, 0); },
       {{key(kBack, SDL_SCANCODE_BACKSPACE)}},
       [](LauncherModel* m, Controllers*) {
         EXPECT_STREQ(m->key_label[0][6], "(unbound)");
         EXPECT_FALSE(m->capture.capturing);
       }},
      {"a key binds the slot", false, [](LauncherModel* m) { launcher_model_begin_capture_slot(m, 6, 1); },
       {{key(SDLK_Z, SDL_SCANCODE_Z)}}, [](LauncherModel* m, Controllers*) { EXPECT_STREQ(m->key_alt_label[0][6], "Z"); }},
      {"repeated Backspace binds Backspace to a hotkey", false, [](LauncherModel* m) { launcher_model_begin_hk_capture(m, 9); },
       {{key(kBack, SDL_SCANCODE_BACKSPACE, true)}},
       [](LauncherModel* m, Controllers*) {
         // The repeat flag is what separates the two meanings of Backspace for a hotkey. Held down
         // it becomes the binding itself; a single press, as in the next row, unbinds.
         EXPECT_STREQ(m->hotkey_chords[9], "Backspace");
         EXPECT_FALSE(m->capture.hotkey);
       }},
      {"single Backspace unbinds a hotkey", false, [](LauncherModel* m) { launcher_model_begin_hk_capture(m, 9); },
       {{key(kBack, SDL_SCANCODE_BACKSPACE)}}, [](LauncherModel* m, Controllers*) { EXPECT_STREQ(m->hotkey_chords[9], "(unbound)"); }},
      {"lone Ctrl keeps listening, Ctrl+F binds", false, [](LauncherModel* m) { launcher_model_begin_hk_capture(m, 9); },
       {{key(SDLK_LCTRL, SDL_SCANCODE_LCTRL, false, SDL_KMOD_LCTRL)}, {key(SDLK_F, SDL_SCANCODE_F, false, SDL_KMOD_LCTRL)}},
       [](LauncherModel* m, Controllers*) { EXPECT_STREQ(m->hotkey_chords[9], "Ctrl+F"); }},
      {"lone Ctrl alone leaves the hotkey listening", false, [](LauncherModel* m) { launcher_model_begin_hk_capture(m, 9); },
       {{key(SDLK_RCTRL, SDL_SCANCODE_RCTRL, false, SDL_KMOD_RCTRL)}},
       [](LauncherModel* m, Controllers*) {
         // A modifier alone is not a finished chord, so the capture goes on and the default "F" is
         // still in place.
         EXPECT_TRUE(m->capture.hotkey);
         EXPECT_STREQ(m->hotkey_chords[9], "F");
       }},
      {"mouse button 2 takes code 0x202 on a two-slot profile", false,
       [](LauncherModel* m) { launcher_model_begin_capture_slot(m, 7, 1); }, {{mouse(2)}},
       [](LauncherModel* m, Controllers*) {
         EXPECT_STREQ(m->key_alt_label[0][7], "Mouse2");
         // Reads the code back from the bind service, while the line above reads the model's
         // label. The two have to agree after one capture.
         EXPECT_EQ(kesh_psx_binds_get_slot(launcher_binds_keybinds_path(), 0, 7, 1), 0x202);
       }},
      {"repeats are ignored in map-all", false, [](LauncherModel* m) { launcher_model_begin_map_all(m); },
       {{key(SDLK_Q, SDL_SCANCODE_Q, true)}, {key(SDLK_W, SDL_SCANCODE_W)}},
       [](LauncherModel* m, Controllers*) {
         // The repeated Q must not use up the first row. W therefore lands in row 0, and the
         // position moves on to 1, where the next button is taken from kPsxGamepadBindOrder.
         EXPECT_STREQ(m->key_label[0][0], "W");
         EXPECT_EQ(m->capture.map_all_pos, 1);
         EXPECT_EQ(m->capture.button, kPsxGamepadBindOrder[1]);
       }},
      {"a stick at 19999 binds nothing, 20000 binds", true, [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 19); },
       {{pad_axis(0, 0, 19999)}},
       [](LauncherModel* m, Controllers*) { EXPECT_TRUE(m->capture.capturing); }},
      {"L-Stick Right takes the left stick's positive side", true,
       [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 19); }, {{pad_axis(0, 0, 20000)}},
       [](LauncherModel* m, Controllers*) {
         // 20000 is the first deflection that counts; 19999 in the row above leaves the capture
         // listening. The row wants the positive side of the axis, hence the plus sign.
         EXPECT_STREQ(m->pad_label[0][19], "leftx+");
         EXPECT_FALSE(m->capture.capturing);
       }},
      {"Cross refuses a stick axis and takes a trigger", true, [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 6); },
       {{pad_axis(0, 0, 32000)}, {pad_axis(0, 4, 32000)}},
       [](LauncherModel* m, Controllers*) { EXPECT_STREQ(m->pad_label[0][6], "lefttrigger+"); }},
      {"Cross refuses the D-pad", true, [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 6); },
       {{pad_button(0, 11)}, {pad_button(0, 14)}},
       [](LauncherModel* m, Controllers*) { EXPECT_TRUE(m->capture.capturing); }},
      {"Up takes only D-pad up", true, [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 0); },
       {{pad_button(0, 12)}, {pad_button(0, 0)}, {pad_button(0, 11)}},
       [](LauncherModel* m, Controllers*) {
         // D-pad down (12) and the bottom face button (0) come first and must pass without
         // binding. Button 11 is D-pad up, the one input this row accepts.
         EXPECT_STREQ(m->pad_label[0][0], "dpup");
         EXPECT_FALSE(m->capture.capturing);
       }},
      {"another pad's presses are ignored", true, [](LauncherModel* m) { launcher_model_begin_pad_capture(m, 6); },
       {{pad_button(0, 3), -1, -1, true}},
       [](LauncherModel* m, Controllers*) { EXPECT_TRUE(m->capture.capturing); }},
      {"a held pad is waited for before a press binds", true,
       [](LauncherModel* m) {
         // With wait_release set, button 3 is already held and does not bind. Once it is let go
         // the flag clears, and the later press of button 2 is taken, which the label shows as
         // "x".
         launcher_model_begin_pad_capture(m, 6);
         m->capture.wait_release = 1;
       },
       {{pad_button(0, 3), 3}, {pad_button(0, 3, false), -1, 3}, {pad_button(0, 2), 2}},
       [](LauncherModel* m, Controllers*) {
         EXPECT_STREQ(m->pad_label[0][6], "x");
         EXPECT_FALSE(m->capture.wait_release);
       }},
      // The pad's own binding goes; the row shows the general one again.
      {"Backspace clears a gamepad row", true,
       [](LauncherModel* m) {
         // Gives Cross a binding of its own on button 3, so the fallback to the general "a" can be
         // seen after it is removed. The launcher_binds calls count players from 1, so 1 here is
         // index 0 in the model's arrays.
         launcher_binds_set_pad_button_slot(m, 1, 6, 0, 1, 3, 0);
         launcher_model_begin_pad_capture(m, 6);
       },
       {{key(kBack, SDL_SCANCODE_BACKSPACE)}},
       [](LauncherModel* m, Controllers*) {
         EXPECT_STREQ(m->pad_label[0][6], "a");
         EXPECT_FALSE(m->capture.capturing);
       }},
      {"two buttons held make a chord", true, [](LauncherModel* m) { launcher_model_begin_assist_capture(m, 1, 1); },
       {{pad_button(0, 9), 0}},
       [](LauncherModel* m, Controllers*) {
         // A chord is stored as 1000 plus one bit for each button. Button 0 is held and button 9
         // arrives as the event: 1 + 512 = 513, so the code is 1513. A single button is stored as
         // its number plus one, as in the last row where button 3 gives 4, which leaves 0 to mean
         // unbound.
         EXPECT_EQ(m->settings.AssistPadBinds[1], 1000 + (1 | (1 << 9)));
         EXPECT_FALSE(m->capture.capturing);
       }},
      {"Select alone is ignored for a shortcut", true, [](LauncherModel* m) { launcher_model_begin_assist_capture(m, 1, 1); },
       {{pad_button(0, 4), 4}},
       [](LauncherModel* m, Controllers*) {
         // Button 4 is Select, which does not make a shortcut by itself. The capture keeps
         // listening and the stored code stays at 0.
         EXPECT_TRUE(m->capture.capturing);
         EXPECT_EQ(m->settings.AssistPadBinds[1], 0);
       }},
      {"button 31 is ignored for a shortcut", true, [](LauncherModel* m) { launcher_model_begin_assist_capture(m, 1, 1); },
       {{pad_button(0, 31)}},
       [](LauncherModel* m, Controllers*) { EXPECT_TRUE(m->capture.capturing); }},
      {"a single button for a shortcut", true, [](LauncherModel* m) { launcher_model_begin_assist_capture(m, 1, 1); },
       {{pad_button(0, 3), 3}}, [](LauncherModel* m, Controllers*) { EXPECT_EQ(m->settings.AssistPadBinds[1], 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row must begin with the default binds. The cached copies are dropped and the three
    // files removed before init, or else a binding made in one row would be loaded again in the
    // next.
    kesh_psx_binds_unload();
    kesh_pad_binds_forget_all();
    std::filesystem::remove(scratch.path("keybinds.ini"));
    std::filesystem::remove(scratch.path("input.ini"));
    std::filesystem::remove(scratch.path("config.ini"));
    init(ps1_info());
    if (c.gamepad_player) use_pad(0);
    c.start(m.get());
    for (const Ev& ev : c.events) {
      if (ev.hold >= 0) hold(ev.hold, true);
      if (ev.release >= 0) hold(ev.release, false);
      // The rows carry 0 as pad id, since SDL hands out the real one when the pad is attached. The
      // copy receives it here, because the table is const.
      SDL_Event e = ev.e;
      if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_GAMEPAD_BUTTON_UP)
        e.gbutton.which = ev.other_pad ? pad + 1000 : pad;
      if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) e.gaxis.which = pad;
      // A listening capture takes the event even when it refuses to bind it, so the rest of the
      // launcher does not act on the same press. The rows about ignored input depend on this too.
      EXPECT_TRUE(try_capture(m.get(), &e));
    }
    c.check(m.get(), this);
    // A button left down would count as held in the next row and turn a single press there into a
    // chord.
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) hold(b, false);
  }
  // Nothing listens: the event goes on.
  launcher_model_cancel_capture(m.get());
  SDL_Event e = key(SDLK_Z, SDL_SCANCODE_Z);
  EXPECT_FALSE(try_capture(m.get(), &e));
}

// Pins the three forms of a stored pad code. A small code is a button number plus one, so 5 is
// button 4, "select". 100 and 101 are the two sides of the left stick's X axis. From 1000 on it is
// a bit mask: 1000 + 16 + 512 = 1528 has bits 4 and 9 and reads "select + l1". An empty mask and a
// negative code read as unbound.
TEST(ControllerLabels, PadCodes) {
  const struct {
    int code;
    const char* want;
  } cases[] = {{0, "(unbound)"},          {5, "select"},     {10, "l1"},         {101, "leftx+"}, {100, "leftx-"},
               {1000 + (1 << 4) + (1 << 9), "select + l1"}, {1000, "(unbound)"}, {-3, "(unbound)"}};
  for (const auto& c : cases) {
    char out[96];
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.code;
  }
  // A button number without a name of its own gets a general word instead of an index past the end
  // of the names.
  EXPECT_STREQ(settings_pad_button_label(99), "button");
}

// The source list joins two sets, the pads saved in the bind files and the pads plugged in now,
// and the GUID decides whether two entries are the same pad. The test builds each overlap in turn
// and checks which name wins.
TEST_F(Controllers, SourceListsMergeRememberedPads) {
  // A remembered pad that is not plugged in, under a name of its own.
  launcher_model_set_source(m.get(), 1, 2, 0, "Old Pad", "0300aaaa");
  launcher_binds_save_psx_gamepad(m.get(), 2);
  // The profile was saved while player 2 held the pad. Taking the source away again leaves a pad
  // that is remembered but used by nobody, which the in-use check below needs.
  launcher_model_set_source(m.get(), 1, 0, 0, nullptr, nullptr);
  LauncherSourcePad list[kLauncherSourcePadMax];
  int n = launcher_source_pads(m.get(), 0, g_pads, g_pad_count, list);
  ASSERT_EQ(n, 2);
  char text[96];
  // "(disconnected)" is added when the text is made; it is not part of the saved label.
  launcher_source_pad_text(list[0], text, sizeof text);
  EXPECT_STREQ(text, "Old Pad (disconnected)");
  EXPECT_FALSE(launcher_source_pad_in_use(m.get(), 0, list[0]));
  EXPECT_STREQ(list[1].label, "Test Pad");

  // Remembered and plugged in: listed once; an unnamed one takes the pad's name, a renamed one keeps it.
  use_pad(0);
  launcher_binds_save_psx_gamepad(m.get(), 1);
  // Two pads of the same model report the same GUID and differ in their instance id. Both entries
  // start as copies of the one virtual pad, and the changes below give the first another name and
  // the second another id.
  LauncherGamepadInfo twins[2] = {g_pads[0], g_pads[0]};
  std::snprintf(twins[0].name, sizeof twins[0].name, "%s", "Pad Renamed By Driver");
  twins[1].instance_id += 50;
  n = launcher_source_pads(m.get(), 0, twins, 2, list);
  int mine = -1;
  // The place in the list is not part of the rule, so the entry is looked up by GUID, and a second
  // match fails the test.
  for (int i = 0; i < n; ++i)
    if (guid == list[i].guid) {
      EXPECT_EQ(mine, -1) << "listed twice";
      mine = i;
    }
  ASSERT_GE(mine, 0);
  EXPECT_STREQ(list[mine].label, "Pad Renamed By Driver");
  // A name given by the user must now win over the one the driver reports; before this call the
  // entry took the driver's name.
  launcher_binds_rename_psx_gamepad(m.get(), 1, "My Pad");
  n = launcher_source_pads(m.get(), 0, twins, 2, list);
  for (int i = 0; i < n; ++i)
    if (guid == list[i].guid) {
      EXPECT_STREQ(list[i].label, "My Pad");
    }

  // Player 1 holds the pad: it is in use for player 2 and current for player 1.
  EXPECT_TRUE(launcher_source_pad_in_use(m.get(), 1, list[mine]));
  EXPECT_TRUE(launcher_source_pad_current(m.get(), 0, list[mine]));

  // The same GUID twice on the SNES is told apart.
  KeshLauncherCGameInfo snes = ps1_info();
  snes.platform_name = "SUPER NINTENDO";
  snes.platform_code = "snes";
  init(snes);
  ASSERT_STREQ(m->system_profile->id, "snes");
  // The name was changed for the renaming check above. With equal names again, the added number is
  // all that distinguishes the two pads.
  std::snprintf(twins[0].name, sizeof twins[0].name, "%s", "Test Pad");
  n = launcher_source_pads(m.get(), 0, twins, 2, list);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(list[1].label, "Test Pad (2)");
}

// Player 2 takes pointer source 4, so player 1 may not have a pointer as well, while the holder is
// not blocked by its own choice. In the combo this shows as a disabled GunCon entry, still listed
// so that the player can see it exists.
TEST_F(Controllers, PointersAndPairedCombo) {
  launcher_model_set_source(m.get(), 1, 4, 0, nullptr, nullptr);
  EXPECT_TRUE(launcher_source_pointer_blocked(m.get(), 0));
  EXPECT_FALSE(launcher_source_pointer_blocked(m.get(), 1));
  Headless h;
  // Dear ImGui settles its layout over successive frames, so the page is drawn twice before the
  // probe is read. The other headless tests do the same.
  h.frame([&] { draw_source_selectables(m.get(), 0, 0); });
  h.frame([&] { draw_source_selectables(m.get(), 0, 0); });
  const LauncherProbeItem* gun = launcher_probe_find("GunCon");
  ASSERT_NE(gun, nullptr);
  EXPECT_TRUE(gun->disabled);
  // With 2 as the last argument the pointer entries are left out altogether instead of disabled,
  // and the pads remain.
  h.frame([&] { draw_source_selectables(m.get(), 0, 2); });
  EXPECT_EQ(launcher_probe_find("GunCon"), nullptr);
  EXPECT_EQ(launcher_probe_find("PS1 Mouse"), nullptr);
  EXPECT_NE(launcher_probe_find("Test Pad"), nullptr);
}

TEST_F(Controllers, PadTypes) {
  PadModeOpt opts[8];
  // The choices come from the game info. Without analog support D-Pad is the one choice, even with
  // multitap_analog_mode at 2; with it the list starts at "Auto", and offers_negcon adds a second
  // entry.
  m->game.offers_analog = 0;
  m->game.multitap_analog_mode = 2;
  ASSERT_EQ(pad_mode_options(m.get(), opts), 1);
  EXPECT_STREQ(opts[0].label, "D-Pad");
  m->game.offers_analog = 1;
  ASSERT_EQ(pad_mode_options(m.get(), opts), 1);
  EXPECT_STREQ(opts[0].label, "Auto");
  m->game.offers_negcon = 1;
  ASSERT_EQ(pad_mode_options(m.get(), opts), 2);
  EXPECT_STREQ(opts[1].label, "NeGcon");
  EXPECT_FALSE(pad_mode_option_blocked(m.get(), 0, 1));  // the PS1 has a table
  launcher_model_set_source(m.get(), 0, 3, 0, nullptr, nullptr);
  EXPECT_STREQ(pad_mode_preview(m.get(), 0, true), "—");
  // No table: a keyboard player cannot take Analog and previews D-Pad.
  m->system_profile = nullptr;
  launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
  // Mode 1 is what a keyboard cannot deliver without a bind table, so the preview shows D-Pad
  // instead of the stored mode.
  m->settings.PadMode[0] = 1;
  ASSERT_EQ(pad_mode_options(m.get(), opts), 2);
  EXPECT_TRUE(pad_mode_option_blocked(m.get(), 0, 1));
  EXPECT_STREQ(pad_mode_preview(m.get(), 0, true), "D-Pad");
  EXPECT_STREQ(pad_mode_preview(m.get(), 0, false), "—");
}

// The search for duplicates covers other rows and both slots: Z in Cross's first slot and in
// Square's second makes each of them warn, while row 5 stays quiet. The helper's text names the
// other rows, so asking about Cross gives "Square".
TEST_F(Controllers, KeyboardTableWarnsOfDuplicates) {
  launcher_binds_set_button_slot(m.get(), 1, 6, 0, SDL_SCANCODE_Z);
  launcher_binds_set_button_slot(m.get(), 1, 7, 1, SDL_SCANCODE_Z);
  EXPECT_TRUE(psx_key_bound_twice(m.get(), 0, 6, 0));
  EXPECT_TRUE(psx_key_bound_twice(m.get(), 0, 7, 1));
  EXPECT_FALSE(psx_key_bound_twice(m.get(), 0, 5, 0));
  char others[160];
  psx_key_also_bound(m.get(), 0, 6, 0, others, sizeof others);
  EXPECT_STREQ(others, "Square");
  // Player 2's page (no mouse or motion card above the table) draws both Z slots.
  launcher_binds_set_button_slot(m.get(), 2, 6, 0, SDL_SCANCODE_Z);
  launcher_binds_set_button_slot(m.get(), 2, 7, 1, SDL_SCANCODE_Z);
  launcher_model_set_source(m.get(), 1, 0, 0, nullptr, nullptr);
  m->configured_player = 1;
  Headless h;
  h.frame([&] { panel_controller_config_draw(m.get(), kPs); });
  h.frame([&] { panel_controller_config_draw(m.get(), kPs); });
  // Exactly two: a lower count means a slot was not drawn, a higher one that the label turns up
  // elsewhere on the page and the count proves nothing.
  EXPECT_EQ(launcher_probe_count_label("Z"), 2);
}

// A game that hides the binding card has none in either layout; the rest of the page stays.
TEST_F(Controllers, BindingCardHiddenWhenTheGameSaysSo) {
  // F17 appears nowhere else on this page, so counting that label tells whether the binding table
  // was drawn.
  launcher_binds_set_button_slot(m.get(), 2, 6, 0, SDL_SCANCODE_F17);
  launcher_model_set_source(m.get(), 1, 0, 0, nullptr, nullptr);
  m->configured_player = 1;
  for (int two_columns : {0, 1})
    for (int hidden : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "two columns " << two_columns << ", hidden " << hidden);
      m->settings.Fullscreen = two_columns;
      m->game.hides_binds_card = hidden;
      Headless h;
      // The two columns' containers take their height over the first frames.
      for (int k = 0; k < 3; ++k) h.frame([&] { panel_controller_config_draw(m.get(), kPs); });
      EXPECT_EQ(launcher_probe_count_label("F17"), hidden ? 0 : 1);
      // Guards the hidden case, where a page that drew nothing at all would also give a count of
      // zero.
      EXPECT_GT(launcher_probe_count(), 0);
    }
}

// Checks the rules for profile names and pins the key hash. The name check trims first, and its
// result codes are 0 for an empty name, 1 for a good one, 2 for the reserved "Default", 3 for a
// name that is not allowed and 4 for one already taken.
TEST(ControllerProfiles, NamesAndKeyHash) {
  char names[3][33] = {"Default", "Racing", "Foo"};
  const std::string too_long(33, 'a');  // outlives the table that points into it
  // Names are compared without regard to case: "racing" clashes with "Racing", yet is fine when it
  // is "Racing" itself that is being renamed. "con" and "x." are refused, as Windows cannot use
  // them as file names. 33 letters are one more than a 33-byte field can hold with its ending
  // zero.
  const struct {
    const char* edit;
    const char* renaming;
    int want;
    const char* trimmed;
  } cases[] = {{" Foo ", nullptr, 4, "Foo"},         {"  ", nullptr, 0, ""},      {"default", nullptr, 2, "default"},
               {"con", nullptr, 3, "con"},           {"x.", nullptr, 3, "x."},    {too_long.c_str(), nullptr, 3, nullptr},
               {"racing", nullptr, 4, "racing"},      {"racing", "Racing", 1, "racing"}, {"New one", nullptr, 1, "New one"}};
  for (const auto& c : cases) {
    char t[33];
    EXPECT_EQ(kb_profile_name_state(c.edit, names, 3, c.renaming, t, sizeof t), c.want) << c.edit;
    if (c.trimmed) {
      EXPECT_STREQ(t, c.trimmed);
    }
  }
  auto m = launcher_test_model();
  std::snprintf(m->key_label[0][6], 32, "%s", "Z");
  std::snprintf(m->key_alt_label[0][6], 32, "%s", "Mouse2");
  // Ties the hash to one exact value. A change to the algorithm or to the labels it takes in fails
  // here, even where the code would still agree with itself.
  EXPECT_EQ(kb_profile_key_hash(m.get(), 0), 0x719e0d78u);
}

// Pure layout arithmetic, with no window needed. The player cards share a row with gaps of 4:
// eight cards in 1000 give (1000 - 7 * 4) / 8 = 121.5, and four in 700 give (700 - 3 * 4) / 4 =
// 172.
TEST(ControllerPage, LayoutRules) {
  auto m = launcher_test_model();
  float w = 0;
  EXPECT_EQ(cfg_player_row_columns(1000, &w), 8);
  EXPECT_FLOAT_EQ(w, 121.5f);
  EXPECT_EQ(cfg_player_row_columns(700, &w), 4);
  EXPECT_FLOAT_EQ(w, 172.0f);
  m->settings.Fullscreen = 0;
  // Two columns need both conditions: the Fullscreen setting and a width of at least 760. Here
  // 2000 is wide enough but the setting is off.
  EXPECT_FALSE(cfg_two_columns(m.get(), 2000));
  m->settings.Fullscreen = 1;
  EXPECT_FALSE(cfg_two_columns(m.get(), 759));
  EXPECT_TRUE(cfg_two_columns(m.get(), 760));
  // The slider ends at 50 until the stored value lies above it. 50 still fits, while 70 raises the
  // end to 100, so an existing value is never outside its own slider.
  EXPECT_EQ(cfg_deadzone_max(30), 50);
  EXPECT_EQ(cfg_deadzone_max(50), 50);
  EXPECT_EQ(cfg_deadzone_max(70), 100);
  // The output has the opposite sign of the input and is the same in size for both directions. It
  // does not grow in proportion: 1 at 0.25 gives 32, which is 128 for a full unit, and at that
  // rate 20 would give 2560 and not 1536.
  EXPECT_FLOAT_EQ(motion_gyro_output(20.0f, 1.0f), -1536.0f);
  EXPECT_FLOAT_EQ(motion_gyro_output(1.0f, 0.25f), -32.0f);
  EXPECT_FLOAT_EQ(motion_gyro_output(-20.0f, 1.0f), 1536.0f);
}

TEST_F(Controllers, HotkeysPage) {
  // The more keys a row has, the narrower its chips become. A count of 0 must still give a width,
  // here 150.
  EXPECT_FLOAT_EQ(hotkey_chip_width(4), 57.0f);
  EXPECT_FLOAT_EQ(hotkey_chip_width(2), 104.0f);
  EXPECT_FLOAT_EQ(hotkey_chip_width(0), 150.0f);
  // Fullscreen has three PS1 keys, Rewind one: "+" and "-" follow the counts.
  launcher_binds_set_hotkey_slot(m.get(), 0, 3, SDLK_F2, 0);
  Headless h;
  auto draw = [&] {
    ImGui::PushID("all");
    panel_hotkeys_draw(m.get(), kPs);
    ImGui::PopID();
  };
  h.frame(draw);
  h.frame(draw);
  std::vector<const LauncherProbeItem*> adds, dels;
  // Items are collected in drawing order, so index 0 is the Fullscreen row and index 1
  // Fast-forward. Both buttons are drawn even when they cannot be used, which keeps the two lists
  // in step with the rows.
  for (int i = 0; i < launcher_probe_count(); ++i) {
    const LauncherProbeItem* it = launcher_probe_at(i);
    if (std::strcmp(it->label, "##hk_add") == 0) adds.push_back(it);
    if (std::strcmp(it->label, "##hk_del") == 0) dels.push_back(it);
  }
  ASSERT_GE(adds.size(), 2u);
  EXPECT_TRUE(adds[0]->disabled);   // four keys on Fullscreen
  EXPECT_FALSE(dels[0]->disabled);
  EXPECT_FALSE(adds[1]->disabled);  // one key on Fast-forward
  EXPECT_TRUE(dels[1]->disabled);
  // PS1 conflicts compare key and modifiers; "Tab" on Fast-forward meets "Tab" on Rewind.
  launcher_binds_set_hotkey_slot(m.get(), 14, 0, SDLK_TAB, 0);
  EXPECT_TRUE(launcher_binds_hotkeys_equal(m->hotkey_chords[4], "Tab"));
  // Other consoles: "(unbound)" never conflicts.
  EXPECT_EQ(hotkeys_mask(m.get()), m->system_profile->hotkey_mask);
  // Without a console profile the mask falls back to its low eleven bits, hotkeys 0 to 10.
  m->system_profile = nullptr;
  EXPECT_EQ(hotkeys_mask(m.get()), 0x7FFu);
}

// Every key chip shows its whole key text ("Alt+Retur" was cut): a long text widens its chip, and a
// chip or button with no room left in its cell starts the next line instead of running past the edge.
TEST_F(Controllers, HotkeyChipsShowTheirWholeKeys) {
  // The width decides how much room a cell has, and the modifiers decide how long the fourth key's
  // text gets. The cases cover a wide and a narrow page, each with and without a long chord.
  const struct {
    float width;
    int long_key_mods;  // a fourth Fullscreen key, Keypad Enter with these modifiers (0: none)
  } cases[] = {{1280, 0}, {850, 0}, {1280, SDL_KMOD_CTRL | SDL_KMOD_SHIFT | SDL_KMOD_ALT}, {850, SDL_KMOD_CTRL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.width)) + (c.long_key_mods ? " with a long key" : ""));
    // The model is shared by all four cases, so the fourth key of an earlier one has to go before
    // the next is set up.
    launcher_binds_reset_hotkeys(m.get(), hotkeys_mask(m.get()));
    if (c.long_key_mods) launcher_binds_set_hotkey_slot(m.get(), 0, 3, SDLK_KP_ENTER, c.long_key_mods);
    Headless h;
    auto draw = [&] { panel_hotkeys_draw(m.get(), kPs); };
    h.frame(draw, c.width);
    h.frame(draw, c.width);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiTable* table = nullptr;
    // The drawing call does not return its table, so it is searched in Dear ImGui's own pool by
    // the name of the window around it. TryGetMapData gives null for slots that are no longer in
    // use, hence the test of t.
    for (int i = 0; i < g.Tables.GetMapSize(); ++i)
      if (ImGuiTable* t = g.Tables.TryGetMapData(i); t && std::strstr(t->OuterWindow->Name, "hotkeys")) table = t;
    ASSERT_NE(table, nullptr);
    const float pad = ImGui::GetStyle().FramePadding.x;
    int chips = 0;
    const LauncherProbeItem* before = nullptr;
    for (int i = 0; i < launcher_probe_count(); ++i) {
      const LauncherProbeItem* it = launcher_probe_at(i);
      int col = -1;
      // The probe records positions but no column. The column is the one whose clip range holds
      // the item's left edge, and an item that lies in none is skipped below.
      for (int k = 0; k < table->ColumnsCount; ++k)
        if (it->x0 >= table->Columns[k].ClipRect.Min.x && it->x0 < table->Columns[k].ClipRect.Max.x) col = k;
      if (col < 0 || it->y0 < table->OuterRect.Min.y) continue;  // the reset button above the table
      // The half pixel allows for rounding of positions.
      EXPECT_LE(it->x1, table->Columns[col].WorkMaxX + 0.5f) << it->label;
      // "+" stays beside the last chip while the cell has room for it.
      if (std::strcmp(it->label, "##hk_add") == 0 && before &&
          before->x1 + 4.0f + 26.0f <= table->Columns[col].WorkMaxX) {
        // 4 is the gap and 26 the room for the button. If the last chip ends at x = 100 and the
        // cell at 130, then 100 + 4 + 26 just fits and "+" must share the chip's line.
        EXPECT_EQ(it->y0, before->y0) << "after " << before->label;
      }
      // Stored before the "##" items are skipped, because "+" is compared with whatever was drawn
      // directly before it.
      before = it;
      if (!it->label[0] || std::strncmp(it->label, "##", 2) == 0) continue;  // "+", "-"
      ++chips;
      // Room for the text and its padding, or as much of the cell as the text needs.
      const float cell = table->Columns[col].WorkMaxX - it->x0;
      // A chip needs its text plus padding on both sides. When the cell is narrower than that,
      // filling the cell up to its edge is enough, hence the smaller of the two.
      EXPECT_GE(it->x1 - it->x0 + 0.5f, std::min(ImGui::CalcTextSize(it->label).x + 2.0f * pad, cell)) << it->label;
    }
    // The checks above sit inside a loop, so a page without chips would pass them unnoticed.
    EXPECT_GT(chips, 10);
    char slots[4][64];
    // Three default keys, or four with the long one. Each slot's complete text must be found as a
    // label, which a shortened one would fail.
    const int n = launcher_binds_hotkey_slots(m.get(), 0, slots);
    ASSERT_EQ(n, c.long_key_mods ? 4 : 3);
    for (int i = 0; i < n; ++i) EXPECT_NE(launcher_probe_find(slots[i]), nullptr) << slots[i];
  }
}

TEST_F(Controllers, AssistTools) {
  launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
  EXPECT_FALSE(assist_pad_column_available(m.get()));
  use_pad(0);
  // The pad column needs two things: a player whose source is a gamepad, and that pad in the list
  // of connected ones. The checks before and after this take away one of them at a time.
  EXPECT_TRUE(assist_pad_column_available(m.get()));
  const int count = g_pad_count;
  g_pad_count = 0;  // unplugged
  EXPECT_FALSE(assist_pad_column_available(m.get()));
  g_pad_count = count;
  char out[96];
  // In the assist labels a single-button code means Select plus that button. Code 5 is button 4,
  // Select itself, which is why the word comes twice; a mask code as below is shown as it stands.
  assist_pad_label(m.get(), 5, out, sizeof out);
  EXPECT_STREQ(out, "select + select");
  assist_pad_label(m.get(), 1000 + (1 << 9), out, sizeof out);
  EXPECT_STREQ(out, "l1");
  // Speeds are stored in tenths, so 10 to 50 means 1x to 5x. 7.3 becomes 73 and is limited to 50,
  // and 2.26 becomes 22.6 and is rounded to 23. The "3x" button further down stores 30 in the same
  // way.
  m->game.assist_rate = 10;
  m->game.fast_forward_min = 10;
  m->game.fast_forward_max = 50;
  EXPECT_EQ(assist_ff_speed_from_value(m.get(), 7.3f), 50);
  EXPECT_EQ(assist_ff_speed_from_value(m.get(), 2.26f), 23);
  Headless h;
  auto card = [&] { cfg_card_assist(m.get(), kPs, 0); };
  h.frame(card);
  h.frame(card);
  h.click("3x", card);
  EXPECT_EQ(m->settings.FastForward, 30);
  // The card for player 2 shows the same speeds, but they cannot be changed there.
  h.frame([&] { cfg_card_assist(m.get(), kPs, 1); });
  h.frame([&] { cfg_card_assist(m.get(), kPs, 1); });
  const LauncherProbeItem* k = launcher_probe_find("3x");
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->disabled);
}

TEST_F(Controllers, PaksOnAnN64Game) {
  KeshLauncherCGameInfo g = ps1_info();
  g.platform_name = "NINTENDO 64";
  g.platform_code = "n64";
  g.pak_ports = 2;
  g.max_players = 2;
  init(g);
  ASSERT_STREQ(m->system_profile->id, "n64");
  ASSERT_GE(launcher_model_pak_ports(m.get()), 1);
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
  // Putting in a cartridge also switches the pak on; the call above showed it off. The opposite
  // does not hold, as removing the cartridge later leaves the pak enabled.
  launcher_model_set_tpak_rom(m.get(), 0, "/x/cart.gb");
  ASSERT_EQ(launcher_model_tpak_enabled(m.get(), 0), 1);
  Headless h;
  auto body = [&] { cfg_card_pak(m.get(), kPs, 0); };
  h.frame(body);
  h.frame(body);
  EXPECT_NE(launcher_probe_find("Change cartridge..."), nullptr);
  h.click("Remove", body);
  EXPECT_EQ(m->settings.PakRomPath[0][0], 0);
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 1);  // the pak stays, empty
  h.frame(body);
  EXPECT_NE(launcher_probe_find("Insert cartridge..."), nullptr);
  float w = 0;
  // Two panels in 900 with a gap of 16 are (900 - 16) / 2 = 442 wide. In 500 they would get 242
  // each, and the panels are stacked in one column instead.
  EXPECT_EQ(pak_panel_columns(900, 16, 2, &w), 2);
  EXPECT_FLOAT_EQ(w, 442.0f);
  EXPECT_EQ(pak_panel_columns(500, 16, 2, &w), 1);
}


// A file that cannot be opened gives an empty string, so a search for saved text then simply finds
// nothing.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The SNES and N64 source cards: profile buttons only for a gamepad player, the rename dialog seeded
// with the pad's name, the "saved" notice, and a delete that returns the player to the keyboard.
TEST_F(Controllers, SnesAndN64GamepadProfilesFromTheSourceCard) {
  // Both consoles go through the same steps; the texts and field ids differ, and so does the place
  // where the profile is kept. The SNES writes it to config.ini, the N64 to a store whose path is
  // worked out from the bind file's.
  struct Console {
    const char* platform;
    const char* code;
    const char* rename;
    const char* field;
    const char* remove;
  };
  for (const Console& c : {Console{"SUPER NINTENDO", "snes", "Rename", "##snes_rename_pad", "Delete Profile"},
                           Console{"NINTENDO 64", "n64", "Rename Gamepad", "##n64_rename_pad", "Delete Gamepad"}}) {
    SCOPED_TRACE(c.code);
    // The previous round left paths and pad binds in the services. They are dropped before init
    // loads the files for the next console.
    launcher_binds_forget_paths();
    kesh_pad_binds_forget_all();
    KeshLauncherCGameInfo g = ps1_info();
    g.platform_name = c.platform;
    g.platform_code = c.code;
    init(g, "input.cfg");
    ASSERT_STREQ(m->system_profile->id, c.code);
    Headless h;
    auto page = [&] { panel_controller_config_draw(m.get(), kPs); };
    h.frame(page);
    h.frame(page);
    const LauncherProbeItem* save = launcher_probe_find("Save Profile");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->disabled);  // a keyboard player has no gamepad profile
    use_pad(0);
    // The page was last drawn for a keyboard player, so it has to be drawn again before the button
    // is found enabled.
    h.frame(page);
    ASSERT_FALSE(launcher_probe_find("Save Profile")->disabled);
    h.click("Save Profile", page);
    const bool n64 = std::strcmp(c.code, "n64") == 0;
    char store[1024];
    kesh_n64_pad_binds_path(bind_path.c_str(), store, sizeof store);
    char name[64] = "";
    if (n64) {
      kesh_n64_pad_binds_name(store, guid.c_str(), name, sizeof name);
      EXPECT_STREQ(name, "Test Pad");
    } else {
      EXPECT_NE(slurp(scratch.path("config.ini")).find(guid), std::string::npos);
    }
    // The dialog takes its text from the model's device name. Changing that name first lets the
    // test confirm with OK and type nothing, and the store must then hold "Left Hand" in place of
    // "Test Pad".
    std::snprintf(m->device_name[0], sizeof m->device_name[0], "Left Hand");
    h.click(c.rename, page);
    // The click opens the dialog, and one more frame makes sure it is drawn before its field is
    // looked up.
    h.frame(page);
    EXPECT_NE(launcher_probe_find(c.field), nullptr);
    h.click("OK", page);
    EXPECT_STREQ(m->device_name[0], "Left Hand");
    if (n64) {
      kesh_n64_pad_binds_name(store, guid.c_str(), name, sizeof name);
      EXPECT_STREQ(name, "Left Hand");
    } else {
      EXPECT_NE(slurp(scratch.path("config.ini")).find("Left Hand"), std::string::npos);
    }
    h.click(c.remove, page);
    if (n64) EXPECT_EQ(m->settings.Source[0], 1);  // the deleted pad's player is back on the keyboard
    else EXPECT_EQ(slurp(scratch.path("config.ini")).find("Left Hand"), std::string::npos);
  }
}

// N64 keys go to input.cfg's keyboard fields; Backspace leaves the field unbound (kind 0, -1), and a
// gamepad player's non-key field goes to the pad set.
TEST_F(Controllers, N64FieldsThroughTheCapture) {
  KeshLauncherCGameInfo g = ps1_info();
  g.platform_name = "NINTENDO 64";
  g.platform_code = "n64";
  g.offers_host_shortcuts = 0;  // the bind files keep the keys, not the host
  init(g, "input.cfg");
  const std::string cfg = bind_path;
  int32_t kind = 0, value = 0;
  // Each step is read back from the file's own service, not just from the label: player index 0,
  // field 3, slot 0. Kind 1 is a key with its scancode as value, and kind 0 with -1 is an unbound
  // field.
  launcher_model_begin_capture(m.get(), 3);
  SDL_Event e = key(SDLK_Z, SDL_SCANCODE_Z);
  EXPECT_TRUE(try_capture(m.get(), &e));
  kesh_n64_binds_get(cfg.c_str(), 0, 3, 0, &kind, &value);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(value, SDL_SCANCODE_Z);
  EXPECT_STREQ(m->key_label[0][3], "Z");
  launcher_model_begin_capture(m.get(), 3);
  e = key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
  EXPECT_TRUE(try_capture(m.get(), &e));
  kesh_n64_binds_get(cfg.c_str(), 0, 3, 0, &kind, &value);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(value, -1);
  use_pad(1);
  // launcher_binds_set_field counts players from 1 and kesh_n64_binds_get from 0, so player 2 here
  // is index 1 below. Field 5, slot 1 receives kind 2 with value 7, and the same field of the
  // first player must stay unbound.
  launcher_binds_set_field(m.get(), 2, 5, 1, 2, 7);
  kesh_n64_binds_get(cfg.c_str(), 1, 5, 1, &kind, &value);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(value, 7);
  kesh_n64_binds_get(cfg.c_str(), 0, 5, 1, &kind, &value);
  EXPECT_EQ(kind, 0);
  launcher_binds_set_field(m.get(), 9, 5, 0, 1, 4);  // no ninth player: nothing
  kesh_n64_binds_get(cfg.c_str(), 0, 5, 0, &kind, &value);
  EXPECT_NE(value, 4);
}

// The 3D camera card shows on player 1's page only while an enabled feature gives camera controls;
// a click listens, a key binds the action in the NES bind file, Backspace unbinds it.
TEST_F(Controllers, CameraCardBindsActions) {
  // Declared before the model is set up with a pointer to its table. The test later changes the
  // feature's record in place, and the launcher sees that through the provider.
  FakeMods mods;
  FakeMods::Feature f;
  std::snprintf(f.rec.id, sizeof f.rec.id, "voxel");
  f.rec.enabled = 1;
  f.rec.camera_controls = 0;
  mods.features.push_back(f);
  KeshLauncherCGameInfo g = ps1_info();
  g.platform_name = "NINTENDO ENTERTAINMENT SYSTEM";
  g.platform_code = "nes";
  g.offers_host_shortcuts = 0;
  g.mod_provider = &mods.table;
  init(g);
  ASSERT_STREQ(m->system_profile->id, "nes");
  Headless h;
  auto card = [&] { cfg_card_camera(m.get(), kPs, 0); };
  // Both flags are needed, and the answer follows the record at once without another init: enabled
  // but without controls, then both, then controls on a disabled feature.
  EXPECT_FALSE(enabled_camera_controls(m.get()));
  mods.features[0].rec.camera_controls = 1;
  EXPECT_TRUE(enabled_camera_controls(m.get()));
  mods.features[0].rec.enabled = 0;
  EXPECT_FALSE(enabled_camera_controls(m.get()));
  mods.features[0].rec.enabled = 1;
  h.frame(card);
  h.frame(card);
  // The camera button carries its present binding as its label, so the label itself is used to
  // find and click it.
  const LauncherProbeItem* up = launcher_probe_find(m->camera_label[0]);
  ASSERT_NE(up, nullptr);
  h.click(m->camera_label[0], card);
  EXPECT_TRUE(m->capture.camera);
  h.frame(card);
  EXPECT_NE(launcher_probe_find("[ press a key... ]"), nullptr);
  SDL_Event e = key(SDLK_F, SDL_SCANCODE_F);
  EXPECT_TRUE(try_capture(m.get(), &e));
  EXPECT_FALSE(m->capture.camera);
  // The NES bind file keeps the scancode itself as the number, and 0 stands for unbound, which the
  // Backspace step relies on.
  EXPECT_EQ(kesh_nes_camera_bind_get(scratch.path("keybinds.ini").c_str(), 0), uint32_t(SDL_SCANCODE_F));
  EXPECT_STREQ(m->camera_label[0], "F");
  launcher_model_begin_camera_capture(m.get(), 0);
  e = key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
  EXPECT_TRUE(try_capture(m.get(), &e));
  EXPECT_EQ(kesh_nes_camera_bind_get(scratch.path("keybinds.ini").c_str(), 0), 0u);
  h.frame([&] { EXPECT_FALSE(cfg_card_camera(m.get(), kPs, 1)); });  // player 2: no card
}

// ---- The real window under a display: a virtual pad picked on the dashboard, rebound on the page.

namespace window {

// An unset and an empty DISPLAY both count as no display, and the window test is then skipped
// instead of failing.
bool have_display() {
  const char* d = psx_env_get("DISPLAY");
  return d && *d;
}

// Runs the launcher's real loop one frame at a time. open builds model, window and loop; the click
// and key calls queue SDL events and then run enough frames for them to take effect. The probe
// holds the widgets of the latest frame, so a widget must have been drawn before it can be
// clicked, and open has to succeed before the other calls are used.
struct Window {
  LauncherPlatform p{};
  std::unique_ptr<LauncherModel> m = launcher_test_model();
  LauncherTheme th = launcher_theme_for_code("PS");
  LauncherLoop* loop = nullptr;

  bool open(const KeshLauncherCGameInfo& info) {
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    // Set by hand after init, which clears them, so the pages can be reached without a disc or
    // BIOS file.
    m->rom_loaded = 1;
    m->disc_verdict = 1;
    m->bios_ready = 1;
    launcher_binds_load(m.get(), info.config_path, info.keybinds_path);
    if (!launcher_platform_open(&p, "t", 1100, 1000)) return false;
    launcher_debug_init(nullptr);
    loop = launcher_loop_begin(&p, m.get(), &th);
    // Recording starts once there is a loop to draw frames, so a failed open leaves the probe as
    // it was.
    if (loop) launcher_probe_enable(true);
    return loop != nullptr;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      // Cleared before every frame, or else widgets of an earlier page could still be found and
      // clicked. Item pointers from the probe should not be used after this.
      launcher_probe_clear();
      launcher_loop_frame(loop);
    }
  }
  void push_mouse(SDL_EventType type, float x, float y) {
    SDL_Event e{};
    e.type = type;
    // SDL_Event is a union, so only the member that belongs to the type is filled. The window id
    // must be right, because the Dear ImGui backend drops mouse events for windows it does not
    // know.
    if (type == SDL_EVENT_MOUSE_MOTION) {
      e.motion.windowID = SDL_GetWindowID(p.window);
      e.motion.x = x;
      e.motion.y = y;
    } else {
      e.button.windowID = SDL_GetWindowID(p.window);
      e.button.button = SDL_BUTTON_LEFT;
      e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
      e.button.clicks = 1;
      e.button.x = x;
      e.button.y = y;
    }
    SDL_PushEvent(&e);
  }
  // Clicks the widget drawn under `label` in the last frame; false when there is none.
  bool click(const char* label) {
    const LauncherProbeItem* it = launcher_probe_find(label);
    if (!it) return false;
    click_at(it);
    return true;
  }
  // Combos report no label: their id is found from the enclosing child's name.
  bool click_combo(const char* child, const char* id) {
    // Goes from the last drawn item backwards to a child whose label contains the given name.
    // Hashing that label gives the child's id, which seeds the hash of the combo's own id just as
    // Dear ImGui's id stack does. The first matching child decides: if the combo is not in it, the
    // search ends.
    for (int i = launcher_probe_count() - 1; i >= 0; --i) {
      const LauncherProbeItem* it = launcher_probe_at(i);
      if (!std::strstr(it->label, child)) continue;
      const LauncherProbeItem* c = launcher_probe_find_id(ImHashStr(id, 0, ImHashStr(it->label)));
      if (!c) return false;
      return click_at(c);
    }
    return false;
  }
  bool click_at(const LauncherProbeItem* it) {
    // Motion and press in one frame: the backend's own idea of the mouse wins on a frame of its own.
    // The loop holds such a press for the next frame, so what the click opens is drawn a frame later.
    const float x = (it->x0 + it->x1) / 2, y = (it->y0 + it->y1) / 2;
    // The centre was worked out before this because running a frame clears the list that `it`
    // points into.
    push_mouse(SDL_EVENT_MOUSE_MOTION, x, y);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, x, y);
    frames(1);
    // The position is sent again with the release, so the button comes up over the same widget it
    // went down on; otherwise it would not count as a click.
    push_mouse(SDL_EVENT_MOUSE_MOTION, x, y);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_UP, x, y);
    frames(4);
    return true;
  }
  // Press and release each get frames of their own, since a key that goes down and up within one
  // frame could be missed. The events go through SDL's queue here, unlike those the fixture hands
  // to try_capture.
  void key(SDL_Keycode k, SDL_Scancode sc) {
    for (const bool down : {true, false}) {
      SDL_Event e{};
      e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
      e.key.windowID = SDL_GetWindowID(p.window);
      e.key.key = k;
      e.key.scancode = sc;
      e.key.down = down;
      SDL_PushEvent(&e);
      frames(2);
    }
  }
  void close() {
    // The loop was begun on the open platform, so it has to end before the window is closed.
    launcher_loop_end(loop);
    launcher_platform_close(&p);
  }
};

bool file_has(const std::filesystem::path& path, const std::string& text) {
  return launcher_test_read(path).find(text) != std::string::npos;
}

// Walks through one session: pick the pad, rebind Cross, save the profile, rebind a key and then a
// hotkey. It runs in a child because SDL reads its environment once, and the window settings must
// be in place before that. Each step that fails returns its own number, so the exit code names the
// step.
TEST(ControllerWindow, PadPickedRebindSavedKeysAndHotkeysWritten) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  const std::string config = s.path("config.ini").string(), keybinds = s.path("keybinds.ini").string();
  const std::string shots = s.path().string();
  const TvChildResult r = tv_run_in_child(launcher_test_window_env(), [&] {
    // SDL ignores joystick input while none of its windows has the focus, and a test window may
    // not get it.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    kesh_psx_binds_unload();
    kesh_pad_binds_forget_all();
    KeshLauncherCGameInfo info = ps1_info();
    info.config_path = config.c_str();
    info.keybinds_path = keybinds.c_str();
    info.offers_gyro = 0;  // the binding card fits the window without the motion and mouse cards
    info.offers_mouse = 0;
    Window w;
    if (!w.open(info)) return 1;
    const SDL_JoystickID id = launcher_test_attach_pad("Test Pad");
    if (!id) return 2;
    SDL_Joystick* j = SDL_OpenJoystick(id);
    w.frames(4);
    // Player 1's combo lists the pad; choosing it lights the card.
    if (!w.click_combo("/player0_", "##src")) return 3;
    // The list opened by the combo is an ordinary set of widgets, so the pad's name must now be
    // found as a label.
    if (!launcher_probe_find("Test Pad")) {
      return 4;
    }
    if (!w.click("Test Pad")) return 5;
    if (w.m->settings.Source[0] != 2) return 6;
    // Kept for later, when the saved profile is looked up in the section named after this GUID.
    // The player's source changes to the keyboard further down.
    const std::string guid = w.m->settings.PadGuid[0];
    w.frames(2);
    launcher_capture_png((shots + "/card.png").c_str(), w.p.pixel_width, w.p.pixel_height);
    // Configure, Cross's slot, the pad's button 3.
    if (!w.click("Configure")) return 7;
    if (!launcher_probe_find("Save Profile")) return 8;
    // "a" is the label of Cross's default pad binding, and clicking it must start the capture for
    // row 6.
    if (!w.click("a")) return 9;
    if (!w.m->capture.capturing || w.m->capture.button != 6) return 10;
    // The press reaches the capture as a real SDL event through the loop. The upper face button is
    // shown as "y".
    SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_NORTH, true);
    SDL_UpdateJoysticks();
    w.frames(3);
    SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_NORTH, false);
    SDL_UpdateJoysticks();
    w.frames(3);
    if (std::strcmp(w.m->pad_label[0][6], "y") != 0) return 11;
    if (!w.click("Save Profile")) return 12;
    const std::filesystem::path input_ini = launcher_binds_input_ini_path();
    // Checks the file itself: the section for this pad and a line with the new binding, so a
    // change held only in memory would not pass.
    if (!file_has(input_ini, "[mapping." + guid + "]") || !file_has(input_ini, "= y")) return 13;
    launcher_capture_png((shots + "/page.png").c_str(), w.p.pixel_width, w.p.pixel_height);
    // The keyboard: capture Cross's first key, then Z.
    launcher_model_set_source(w.m.get(), 0, 1, 0, nullptr, nullptr);
    // Setting the source does not redraw the labels by itself; after the refresh the page shows
    // the keyboard table, with "X" on Cross's first slot.
    launcher_binds_refresh(w.m.get());
    w.frames(3);
    if (!w.click("X")) return 14;
    w.key(SDLK_Z, SDL_SCANCODE_Z);
    if (std::strcmp(w.m->key_label[0][6], "Z") != 0) return 15;
    if (!file_has(keybinds, "Z")) return 16;
    // A hotkey: FPS readout takes F2.
    launcher_model_begin_hk_capture(w.m.get(), 9);
    w.key(SDLK_F2, SDL_SCANCODE_F2);
    // Section, action and key are looked for separately, so the test does not depend on how the
    // line is spaced.
    if (!file_has(config, "[KeyMap]") || !file_has(config, "DisplayPerf") || !file_has(config, "F2")) return 17;
    SDL_CloseJoystick(j);
    SDL_DetachVirtualJoystick(id);
    w.close();
    return 0;
  });
  // Checked apart from the exit code, so a child that crashed or was stopped is told from one that
  // returned a step number.
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(s.path("card.png")));
  EXPECT_TRUE(std::filesystem::exists(s.path("page.png")));
}

}  // namespace window

}  // namespace
