// The save-state menu under the test display: slot refusals and notices, the pause loop driven by
// injected SDL events, held-key stepping on an injected clock, the input guard, and the disc remount
// reasons with mkdisc images.
#include "host/savestate_menu.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_client.h"
#include "debug/debug_server.h"
#include "debug/tests/debug_test_support.h"
#include "host/disc_validation.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "host/host_window.h"
#include "host/pause_loops.h"
#include "host/replay_host.h"
#include "host/start_refusal.h"
#include "host/tests/debug_host_fixture.h"
#include "host/tests/host_disc_fixture.h"
#include "host/tests/virtual_pad.h"
#include "input/host_keymap.h"
#include "input/psx_keybinds.h"
#include "overlay/host_osd.h"
#include "overlay/psx_runtime_menu.h"
#include "overlay/psx_savestate_menu.h"
#include "render/gl/sdl_video_init.h"
#include "runtime/core/psx_scheduler.h"
#include "state/replay_host.h"
#include "state/replay_session.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"
#include "testing/child_process.h"

namespace {

std::vector<std::string> s_log;
uint8_t s_keys[512];
uint64_t s_ticks = 1000;
bool s_focused = true;

const HostInputPlatform kPlatform = {
    [] { return static_cast<const uint8_t*>(s_keys); },
    [] { return uint32_t(0); },
    [](float* dx, float* dy) {
      *dx = *dy = 0;
      return uint32_t(0);
    },
    [](float* x, float* y) { *x = *y = 0; },
    [] { return s_focused; },
    [] { return s_ticks; },
};

bool logged(const std::string& line) {
  for (const auto& l : s_log)
    if (l == line) return true;
  return false;
}

}  // namespace

// The on-screen display and the overlay record what they are handed.
void host_osd_push(const char* text, int ms) { s_log.push_back("osd " + std::string(text ? text : "") + " " + std::to_string(ms)); }
void psx_savestate_menu_set_notice(const char* text) { s_log.push_back("notice " + std::string(text ? text : "")); }
void psx_savestate_menu_note_slots_changed() { s_log.push_back("slots changed"); }
// The panel's open state as the host hands it over, and a runtime menu that would open.
static int s_panel_open = 0;
void psx_savestate_menu_set_state(int open, int) { s_panel_open = open; }
void psx_savestate_menu_get_state(int* open, int* selected, int* unavailable) {
  if (open) *open = s_panel_open;
  if (selected) *selected = 0;
  if (unavailable) *unavailable = 0;
}
int psx_runtime_menu_open() {
  s_log.push_back("runtime menu opened");
  return 1;
}

namespace {

class SavestateMenu : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_TRUE(sdl_init_video_retry(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    sdl_window = SDL_CreateWindow("save-state menu test", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr);
    host_keymap_load(nullptr);  // the default keys: F7 opens and closes the menu
    psx_hle_scheduler_set_default(1);
  }
  void SetUp() override {
    replay_host_install(host_replay_services());  // the replay view lists the host's slot files
    host_input_set_platform(&kPlatform);
    std::memset(s_keys, 0, sizeof s_keys);
    s_ticks = 1000;
    s_focused = true;
    s_log.clear();
    g_headless = 0;
    g_players[0] = PlayerInput{};
    savestate_menu_open = savestate_menu_slot = savestate_menu_replays = savestate_menu_renaming = 0;
    savestate_menu_name[0] = '\0';
    savestate_menu_delete_confirm = -1;
    savestate_menu_open_key = savestate_menu_key_direction = 0;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    savestate_requests_reset();
    savestate_slots_reset();
    savestate_set_title_blocked(0);
    dir_ = std::make_unique<disc_test::TempDir>();
    savestate_configure(dir_->path().c_str(), 0x1234, 0x80010000, "bios", 0);
    for (SDL_Event e; SDL_PollEvent(&e);) {
    }
  }
  void TearDown() override {
    g_pause_loop_sleep = SDL_Delay;
    host_input_set_platform(nullptr);
    savestate_requests_reset();
    savestate_slots_reset();
  }
  static void key(SDL_EventType type, SDL_Keycode k, SDL_Keymod mod = SDL_KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.key = k;
    e.key.scancode = SDL_GetScancodeFromKey(k, nullptr);
    e.key.mod = mod;
    e.key.down = type == SDL_EVENT_KEY_DOWN;
    ASSERT_TRUE(SDL_PushEvent(&e));
  }
  static void text(const char* t) {
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.text = t;
    ASSERT_TRUE(SDL_PushEvent(&e));
  }
  // Runs the pause loop, closing the menu after `turns` turns; returns the turns taken. (SDL may hand
  // pushed events over one poll later.)
  static int run_loop(int turns = 3) {
    static int s_turns, s_limit;
    s_turns = 0;
    s_limit = turns;
    g_pause_loop_sleep = [](uint32_t) {
      if (++s_turns >= s_limit) savestate_menu_open = 0;
    };
    savestate_menu_host_pause_loop();
    return s_turns;
  }
  void make_slot(int slot) {
    char path[1024];
    ASSERT_TRUE(savestate_slot_path(slot, path, sizeof path));
    savestate_make_dirs(dir_->path().c_str());
    disc_test::write_text(path, "state");
  }
  std::unique_ptr<disc_test::TempDir> dir_;
};

TEST_F(SavestateMenu, SlotRequestsAndTheirRefusals) {
  EXPECT_EQ(savestate_submit_slot(4, 0), 0);
  EXPECT_EQ(savestate_submit_slot(12, 0), 0);
  EXPECT_EQ(s_log, (std::vector<std::string>{"osd Slot 4 is empty 1200", "osd No quick save exists 1200"}));
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u);  // a refused load arms nothing

  s_log.clear();
  savestate_set_title_blocked(1);
  EXPECT_EQ(savestate_submit_slot(3, 1), 0);
  EXPECT_EQ(s_log, (std::vector<std::string>{"osd Save states are unavailable in this game mode 1800"}));
  savestate_set_title_blocked(0);

  EXPECT_NE(savestate_submit_slot(3, 1), 0);
  savestate_requests_reset();
  make_slot(2);
  EXPECT_NE(savestate_submit_slot(2, 0), 0);
  EXPECT_EQ(g_savestate_input_guard_min_until, 1090u);
  EXPECT_EQ(g_savestate_input_guard_max_until, 1700u);
}

TEST_F(SavestateMenu, NotifyAndRefusalTexts) {
  struct Case {
    int is_load, slot, ok;
    const char* text;
  };
  // The slot number is the one the log and the slot's file name carry.
  const Case cases[] = {{0, 3, 1, "Saved slot 3"},   {0, 3, 0, "Save failed slot 3"},   {1, 3, 1, "Loaded slot 3"},
                        {1, 3, 0, "Load failed slot 3"}, {0, 12, 1, "Quick saved"}, {0, 12, 0, "Quick save failed"},
                        {1, 12, 1, "Quick loaded"},  {1, 12, 0, "Quick load failed"}};
  for (const Case& c : cases) {
    s_log.clear();
    g_savestate_input_guard_max_until = 0;
    psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
    EXPECT_EQ(s_log.back(), std::string("osd ") + c.text + " 2000");
    EXPECT_EQ(logged("slots changed"), c.ok || c.is_load) << c.text;  // all but a failed save show on the panel
    EXPECT_EQ(g_savestate_input_guard_max_until != 0, c.ok && c.is_load) << c.text;
  }
  s_log.clear();
  psx_frontend_on_savestate_refused(1, -1, "Slot 3 needs disc 2: its image was not found");
  EXPECT_EQ(s_log,
            (std::vector<std::string>{"osd Slot 3 needs disc 2: its image was not found 3000", "slots changed"}));
}

TEST_F(SavestateMenu, HeldRightStepsOnceThenEvery160MsAndWraps) {
  savestate_menu_toggle(0);
  ASSERT_EQ(savestate_menu_open, 1);
  savestate_menu_slot = 9;
  s_keys[SDL_SCANCODE_RIGHT] = 1;
  const struct {
    uint32_t at;
    int slot;
  } steps[] = {{2000, 10}, {2050, 10}, {2159, 10}, {2160, 11}, {2300, 11}, {2320, 0}, {2480, 1}};
  for (const auto& s : steps) {
    savestate_menu_poll_nav(s.at);
    EXPECT_EQ(savestate_menu_slot, s.slot) << s.at;
  }
  s_keys[SDL_SCANCODE_RIGHT] = 0;
  savestate_menu_poll_nav(2490);
  savestate_menu_slot = 0;
  savestate_menu_key_direction = -1;  // a single tap of Left
  savestate_menu_poll_nav(2495);
  EXPECT_EQ(savestate_menu_slot, 11);
  savestate_menu_poll_nav(2900);
  EXPECT_EQ(savestate_menu_slot, 11);
  // Without input focus the held keys do not count.
  s_focused = false;
  s_keys[SDL_SCANCODE_RIGHT] = 1;
  savestate_menu_poll_nav(3500);
  EXPECT_EQ(savestate_menu_slot, 11);
}

TEST_F(SavestateMenu, GamepadStickStepsAndTheShortcutClosesOnlyAfterARelease) {
  const SDL_VirtualJoystickDesc desc = virtual_gamepad_desc("menu pad");
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id, 0u);
  SDL_UpdateJoysticks();
  g_players[0].device = 2;
  g_players[0].gamepad = SDL_OpenGamepad(id);
  ASSERT_NE(g_players[0].gamepad, nullptr);
  SDL_Joystick* j = SDL_GetGamepadJoystick(g_players[0].gamepad);
  auto button = [j](int b, bool down) {
    SDL_SetJoystickVirtualButton(j, b, down);
    SDL_UpdateJoysticks();
  };
  const int32_t shortcut = g_hotkey_pad_save_state_menu;
  g_hotkey_pad_save_state_menu = 1000 + (1 << SDL_GAMEPAD_BUTTON_BACK) + (1 << SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
  // Opened from the shortcut: still held, it does not close the menu.
  button(SDL_GAMEPAD_BUTTON_BACK, true);
  button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
  savestate_menu_toggle(0);
  savestate_menu_poll_nav(5000);
  EXPECT_EQ(savestate_menu_open, 1);
  // The stick past 16000 steps forward, then again after 160 ms.
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, 20000);
  SDL_UpdateJoysticks();
  savestate_menu_poll_nav(5010);
  savestate_menu_poll_nav(5100);
  savestate_menu_poll_nav(5170);
  EXPECT_EQ(savestate_menu_slot, 2);
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, -20000);
  SDL_UpdateJoysticks();
  savestate_menu_poll_nav(5180);  // the direction changed: a step at once
  EXPECT_EQ(savestate_menu_slot, 1);
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, 0);
  button(SDL_GAMEPAD_BUTTON_BACK, false);
  button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, false);
  savestate_menu_poll_nav(5200);
  EXPECT_EQ(savestate_menu_open, 1);
  button(SDL_GAMEPAD_BUTTON_BACK, true);
  button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
  savestate_menu_poll_nav(5300);
  EXPECT_EQ(savestate_menu_open, 0);
  EXPECT_TRUE(logged("osd Save states closed 800"));
  g_hotkey_pad_save_state_menu = shortcut;
  SDL_CloseGamepad(g_players[0].gamepad);
  g_players[0] = PlayerInput{};
  SDL_DetachVirtualJoystick(id);
}

TEST_F(SavestateMenu, KeysInThePauseLoop) {
  // The opening key still held is ignored; released and pressed again (F7 is the menu key) it closes.
  savestate_menu_toggle(SDLK_F7);
  key(SDL_EVENT_KEY_DOWN, SDLK_F7);
  key(SDL_EVENT_KEY_DOWN, SDLK_3);
  EXPECT_EQ(run_loop(4), 4);
  EXPECT_EQ(savestate_menu_slot, 2);
  EXPECT_FALSE(logged("osd Save states closed 800"));
  EXPECT_NE(g_savestate_input_guard_max_until, 0u);  // every loop exit arms the guard

  savestate_menu_toggle(SDLK_F7);
  key(SDL_EVENT_KEY_UP, SDLK_F7);
  key(SDL_EVENT_KEY_DOWN, SDLK_F7);
  EXPECT_LT(run_loop(50), 50);  // closed by the keys, not the turn limit
  EXPECT_TRUE(logged("osd Save states closed 800"));

  // Enter alone loads (slot 2 is empty: refused, the menu stays); Shift+Enter saves and closes silently.
  s_log.clear();
  savestate_menu_toggle(0);
  key(SDL_EVENT_KEY_DOWN, SDLK_RETURN);
  key(SDL_EVENT_KEY_DOWN, SDLK_RETURN, SDL_KMOD_LSHIFT);
  EXPECT_LT(run_loop(50), 50);  // closed by the keys, not the turn limit
  EXPECT_EQ(s_log, (std::vector<std::string>{"osd Slot 2 is empty 1200"}));
  EXPECT_EQ(savestate_pending(), 1);
  savestate_requests_reset();

  // L loads; minus and equals pick slots 11 and 12.
  s_log.clear();
  make_slot(11);
  savestate_menu_toggle(0);
  key(SDL_EVENT_KEY_DOWN, SDLK_EQUALS);
  key(SDL_EVENT_KEY_DOWN, SDLK_L);
  EXPECT_LT(run_loop(50), 50);  // closed by the keys, not the turn limit
  EXPECT_EQ(savestate_menu_slot, 11);
  EXPECT_EQ(savestate_pending(), 1);
  EXPECT_TRUE(s_log.empty());
}

// The menu's own save and load keys never take a key player 1's pad uses: with the default map S is
// Circle and closes the menu, whatever the key help once said; Insert saves and L loads, unless L is
// made a pad key too.
TEST_F(SavestateMenu, PadKeysKeepTheirPadMeaning) {
  struct Case {
    const char* name;
    SDL_Keycode key;
    int queued;  // -1 nothing, 0 a save, 1 a load
    bool circle_on_l;
  };
  const Case cases[] = {
      {"S", SDLK_S, -1, false},
      {"Insert", SDLK_INSERT, 0, false},
      {"L", SDLK_L, 1, false},
      {"L as Circle", SDLK_L, -1, true},
  };
  for (const Case& c : cases) {
    SetUp();
    g_players[0].device = 1;  // player 1 plays on the keyboard
    psx_keybinds_reset_player(1);
    if (c.circle_on_l) psx_keybinds_set_button(1, 5, SDL_SCANCODE_L);
    make_slot(0);
    savestate_menu_toggle(0);
    const SDL_Scancode sc = SDL_GetScancodeFromKey(c.key, nullptr);
    s_keys[sc] = 1;  // held while the loop turns, as a real press is
    key(SDL_EVENT_KEY_DOWN, c.key);
    EXPECT_LT(run_loop(50), 50) << c.name;
    s_keys[sc] = 0;
    SavestateStatus st{};
    savestate_get_status(&st);
    EXPECT_EQ(savestate_pending() ? st.last_load : -1, c.queued) << c.name;
    EXPECT_EQ(logged("osd Save states closed 800"), c.queued < 0) << c.name;
    savestate_requests_reset();
  }
  psx_keybinds_reset_player(1);
}

// Nothing but the menu's loop serves the debug server while the menu is open: a client reads the
// save-state status, may not open the runtime menu over it (no more than the host's own keys may), and
// closes the menu with the key a player would press.
TEST_F(SavestateMenu, ADebuggingClientClosesTheMenuFromInsideThePauseLoop) {
  const int port = tv_free_loopback_port();
  ASSERT_GT(port, 0);
  const DebugHost host = host_test_debug_host();
  debug_host_install(&host);
  debug_server_init(port);
  savestate_menu_toggle(0);
  std::string status, menu, escape;
  std::thread client([&] {
    debug_client_request(port, R"({"cmd":"savestate_status"})", 10000, &status);
    debug_client_request(port, R"({"cmd":"runtime_menu","op":"open"})", 10000, &menu);
    debug_client_request(port, R"({"cmd":"host_key","name":"Escape"})", 10000, &escape);
  });
  static int s_turns;
  static constexpr int kTurnLimit = 20000;  // a fence only a fault reaches
  s_turns = 0;
  g_pause_loop_sleep = [](uint32_t) {
    SDL_Delay(1);
    if (++s_turns == kTurnLimit) savestate_menu_open = 0;
  };
  savestate_menu_host_pause_loop();
  client.join();
  debug_server_shutdown();
  debug_host_install(nullptr);
  EXPECT_LT(s_turns, kTurnLimit);
  EXPECT_NE(status.find("\"ok\":true"), std::string::npos) << status;
  EXPECT_NE(menu.find("\"ok\":false"), std::string::npos) << menu;
  EXPECT_FALSE(logged("runtime menu opened"));
  EXPECT_NE(escape.find("\"ok\":true"), std::string::npos) << escape;
  EXPECT_TRUE(logged("osd Save states closed 800"));
}

TEST_F(SavestateMenu, RenameStopsAt96BytesAndBackspaceDropsAWholeCharacter) {
  savestate_menu_toggle(0);
  savestate_menu_replays = 1;
  savestate_menu_renaming = 1;
  std::memset(savestate_menu_name, 'a', 94);
  savestate_menu_name[94] = '\0';
  text("\xC3\xA9");  // two bytes: 96, accepted
  text("b");         // 97: refused
  key(SDL_EVENT_KEY_DOWN, SDLK_BACKSPACE);
  key(SDL_EVENT_KEY_DOWN, SDLK_ESCAPE);  // ends renaming
  key(SDL_EVENT_KEY_DOWN, SDLK_ESCAPE);  // closes the menu
  EXPECT_LT(run_loop(50), 50);  // closed by the keys, not the turn limit
  const std::string a94(94, 'a');
  EXPECT_EQ(s_log, (std::vector<std::string>{"notice " + a94 + "\xC3\xA9", "notice " + a94, "notice ",
                                             "osd Save states closed 800"}));
  EXPECT_EQ(savestate_menu_renaming, 0);
}

TEST_F(SavestateMenu, ReplayDeleteTakesTwoPressesOnTheSameSlot) {
  char path[1024];
  ASSERT_TRUE(replay_session_slot_path(0, path, sizeof path));
  savestate_make_dirs(dir_->path().c_str());
  disc_test::write_text(path, "replay");
  savestate_menu_toggle(0);
  key(SDL_EVENT_KEY_DOWN, SDLK_TAB);     // the replay view
  key(SDL_EVENT_KEY_DOWN, SDLK_DELETE);  // asks
  key(SDL_EVENT_KEY_DOWN, SDLK_RIGHT);   // any other key clears the question
  key(SDL_EVENT_KEY_DOWN, SDLK_LEFT);
  key(SDL_EVENT_KEY_DOWN, SDLK_DELETE);  // asks again
  key(SDL_EVENT_KEY_DOWN, SDLK_DELETE);  // deletes
  key(SDL_EVENT_KEY_DOWN, SDLK_ESCAPE);
  EXPECT_LT(run_loop(50), 50);
  const std::string ask = "notice Press Delete / Triangle again to delete this replay";
  EXPECT_EQ(s_log, (std::vector<std::string>{"notice ", ask, ask, "notice Replay deleted", "slots changed",
                                             "osd Save states closed 800"}));
  EXPECT_FALSE(replay_session_slot_exists(0));
  EXPECT_EQ(savestate_menu_slot, 0);
}

TEST_F(SavestateMenu, InputGuardHoldsWhileConfirmIsHeldWithin90To700Ms) {
  host_input_guard_start();  // at 1000: 1090 and 1700
  s_ticks = 1089;
  EXPECT_EQ(savestate_input_guard_active(), 1);  // nothing held, still inside the minimum
  s_ticks = 1090;
  EXPECT_EQ(savestate_input_guard_active(), 0);
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u);

  s_ticks = 1000;
  host_input_guard_start();
  s_keys[SDL_SCANCODE_RETURN] = 1;
  s_ticks = 1699;
  EXPECT_EQ(savestate_input_guard_active(), 1);
  s_ticks = 1700;
  EXPECT_EQ(savestate_input_guard_active(), 0);
  s_keys[SDL_SCANCODE_RETURN] = 0;

  // A held button counts on an open gamepad only; a closed one is never opened for the query.
  const SDL_VirtualJoystickDesc d = virtual_gamepad_desc("guard pad");
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
  ASSERT_NE(id, 0u);
  SDL_UpdateJoysticks();
  EXPECT_EQ(SDL_GetGamepadFromID(id), nullptr);
  s_ticks = 1000;
  host_input_guard_start();
  s_ticks = 1200;
  EXPECT_EQ(savestate_input_guard_active(), 0);
  EXPECT_EQ(SDL_GetGamepadFromID(id), nullptr);
  SDL_Gamepad* gp = SDL_OpenGamepad(id);
  ASSERT_NE(gp, nullptr);
  SDL_SetJoystickVirtualButton(SDL_GetGamepadJoystick(gp), SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_UpdateJoysticks();
  s_ticks = 1000;
  host_input_guard_start();
  s_ticks = 1200;
  EXPECT_EQ(savestate_input_guard_active(), 1);
  SDL_CloseGamepad(gp);
  SDL_DetachVirtualJoystick(id);
}

TEST_F(SavestateMenu, DiscRemountReasons) {
  const disc_test::TempDir discs;
  const auto ours = host_disc(discs, "disc2", "SLUS_000.02");
  const auto other = host_disc(discs, "other", "SLES_999.99");
  const std::string missing = discs.file("gone.cue");
  struct Case {
    std::string image;
    std::vector<std::string> serials;
    std::vector<int32_t> program;
    int disc;
    int mounted;
    const char* reason;
  };
  const Case cases[] = {
      {missing, {"SLUS-00001", "SLUS-00002"}, {}, 3, 0, "it is not a disc of this game"},
      {missing, {"SLUS-00001", "SLUS-00002"}, {1}, 2, 0, "it is not a disc of this game"},
      {missing, {"SLUS-00001", "SLUS-00002"}, {}, 2, 0, "its image (SLUS-00002) was not found"},
      {missing, {"SLUS-00001"}, {}, 2, 0, "its image was not found"},
      {other.cue, {"SLUS-00001", "SLUS-00002"}, {}, 2, 0, "the image at its path is not that disc (SLUS-00002)"},
      {ours.cue, {"SLUS-00001", "SLUS-00002"}, {1, 2}, 2, 1, ""},
  };
  for (const Case& c : cases) {
    g_disc_metadata_roster = {discs.file("disc1.cue"), c.image};
    g_disc_serials = c.serials;
    g_program_discs = c.program;
    char reason[256] = "x";
    EXPECT_EQ(psx_frontend_savestate_mount_disc(c.disc, reason, sizeof reason), c.mounted) << c.reason;
    EXPECT_STREQ(reason, c.reason);
  }
  EXPECT_EQ(g_restore_mount_serial, "SLUS-00002");
  testing::internal::CaptureStdout();
  psx_frontend_savestate_mount_result(2, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tessivane: disc 2 mounted for a save state ("), std::string::npos) << out;
  EXPECT_EQ(g_session_disc_images[2], g_restore_mount_image);
  EXPECT_TRUE(logged("slots changed"));
  g_disc_metadata_roster.clear();
  g_disc_serials.clear();
  g_program_discs.clear();
}

TEST_F(SavestateMenu, PostLoadProbeLineOnlyWithLeadingOne) {
  for (const char* value : {"1", "0", "yes"}) {
    const TvChildResult r = tv_run_in_child({{{"PSX_POST_LOAD_PROBE", value}}, {}}, [] {
      psx_frontend_on_savestate_loaded();
      psx_frontend_on_savestate_loaded();
      return 0;
    });
    ASSERT_TRUE(r.exited);
    const std::string line = "savestate: post_load_probe armed (300 vblanks;";
    size_t count = 0;
    for (size_t at = r.err.find(line); at != std::string::npos; at = r.err.find(line, at + 1)) ++count;
    EXPECT_EQ(count, std::string(value) == "1" ? 2u : 0u) << value << r.err;
  }
}

}  // namespace
