// The VBlank input steps against SDL virtual gamepads under the test display: pad shortcut codes,
// the claim latch, the runtime-menu chord, rumble forwarding, and the pause loops' exits.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <utility>
#include <vector>

#include "host/host_input.h"
#include "host/host_overlay.h"
#include "host/host_video_globals.h"
#include "host/host_window.h"
#include "host/machine_run.h"
#include "host/pad_shortcuts.h"
#include "host/pause_loops.h"
#include "host/start_refusal.h"
#include "host/tests/fakes/host_input_fakes.h"
#include "host/tests/virtual_pad.h"
#include "host/vblank_input.h"
#include "input/sio.h"
#include "input/tests/sio_test_support.h"
#include "testing/child_process.h"

namespace {

// Drives the per-VBlank input steps from a virtual gamepad that the fixture attaches and opens as
// player 1. A test changes the pad's state, calls a step by hand as one VBlank would, and then
// reads the globals, the fakes' call log or the recorded rumble. Hooks for rumble and sleep are
// plain function pointers, so their lambdas record into static storage, and each test that
// replaces one puts the SDL function back. The close test runs in a child because it ends the
// process.
std::vector<std::pair<uint16_t, uint16_t>> s_rumbles;

// SDL calls the rumble callback through a C function pointer, so it captures nothing and records
// into s_rumbles. The update makes SDL take note of the new pad before it is opened.
SDL_JoystickID attach_rumble_pad() {
  SDL_VirtualJoystickDesc d = virtual_gamepad_desc("rumble pad");
  d.Rumble = [](void*, Uint16 low, Uint16 high) {
    s_rumbles.emplace_back(low, high);
    return true;
  };
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
  SDL_UpdateJoysticks();
  return id;
}

// Each test starts with the virtual pad as player 1's device and with the shortcut, claim and
// chord latches cleared, since those globals outlive a test. Teardown closes the gamepad and
// empties the player slot before the joystick is detached, so no handle to a removed device stays
// behind.
class VblankInput : public testing::Test {
 protected:
  void SetUp() override {
    host_input_test_begin();
    // A skip does not leave SetUp by itself, so without this return the pad would be attached all
    // the same.
    if (testing::Test::IsSkipped()) return;
    pad_ = attach_rumble_pad();
    ASSERT_NE(pad_, 0u);
    g_players[0].device = 2;
    g_players[0].gamepad = SDL_OpenGamepad(pad_);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    set(SDL_GAMEPAD_AXIS_LEFT_TRIGGER + 100, -32768);
    g_direct_shortcut_allowed = 0;
    g_p1_claim_latched = g_hotkey_claimed_pad_buttons = 0;
    g_runtime_menu_chord_was = 0;
    s_rumbles.clear();
  }
  void TearDown() override {
    SDL_CloseGamepad(g_players[0].gamepad);
    g_players[0] = PlayerInput{};
    SDL_DetachVirtualJoystick(pad_);
    host_input_test_end();
  }
  // The new state reaches readers only with SDL_UpdateJoysticks, so a step may be called right
  // after this returns.
  void press(int button, bool down) {
    SDL_SetJoystickVirtualButton(SDL_GetGamepadJoystick(g_players[0].gamepad), button, down);
    SDL_UpdateJoysticks();
  }
  // Callers add 100 to the axis number and it is taken off here: SDL_GAMEPAD_AXIS_LEFTX + 100
  // arrives at SDL as axis 0.
  void set(int axis_plus_100, int16_t value) {
    SDL_SetJoystickVirtualAxis(SDL_GetGamepadJoystick(g_players[0].gamepad), axis_plus_100 - 100, value);
    SDL_UpdateJoysticks();
  }
  void release_all() {
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) press(b, false);
    set(SDL_GAMEPAD_AXIS_LEFTX + 100, 0);
  }
  SDL_JoystickID pad_ = 0;
};

}  // namespace

TEST_F(VblankInput, HotkeyShortcutCodeTable) {
  // Code 1 is Back plus South, and 100 and 101 are the left and right halves of the left stick
  // with Back. From 1000 up, the rest is a button mask: 0x401 has bits 0 and 10 set and needs both
  // buttons. A mask with several buttons works without Back, while one with a single button needs
  // Back unless its shortcut is allowed directly.
  constexpr int kBack = SDL_GAMEPAD_BUTTON_BACK, kSouth = SDL_GAMEPAD_BUTTON_SOUTH;
  struct Case {
    const char* what;
    std::vector<int> held;
    int lx;
    // Bit n lets shortcut n work without Back: 1u << 2 goes with shortcut 2.
    uint32_t direct;
    int shortcut, code, want;
  } cases[] = {
      {"1: Back + South", {kBack, kSouth}, 0, 0, 1, 1, 1},
      {"1: South alone", {kSouth}, 0, 0, 1, 1, 0},
      {"0 never", {kBack, kSouth}, 0, 0, 1, 0, 0},
      {"mask 0x401 needs no Back", {0, 10}, 0, 0, 1, 1000 + 0x401, 1},
      {"mask 0x401 needs both", {0}, 0, 0, 1, 1000 + 0x401, 0},
      {"single button needs Back", {0}, 0, 0, 2, 1001, 0},
      {"single button with Back", {kBack, 0}, 0, 0, 2, 1001, 1},
      {"direct fast forward", {0}, 0, 1u << 2, 2, 1001, 1},
      {"direct rewind while rewind is off", {0}, 0, 1u << 0, 0, 1001, 0},
      {"axis right", {kBack}, 20000, 0, 1, 101, 1},
      {"axis right without Back", {}, 20000, 0, 1, 101, 0},
      {"axis left", {kBack}, -20000, 0, 1, 100, 1},
      {"axis left weak", {kBack}, -15000, 0, 1, 100, 0},
      {"112 never", {kBack}, 20000, 0, 1, 112, 0},
      {"mask 0 never", {kBack}, 0, 0, 1, 1000, 0},
  };
  for (const Case& c : cases) {
    // The pad keeps its state between cases, so a button left down would leak into the next row.
    release_all();
    for (int b : c.held) press(b, true);
    set(SDL_GAMEPAD_AXIS_LEFTX + 100, int16_t(c.lx));
    g_direct_shortcut_allowed = c.direct;
    EXPECT_EQ(hotkey_shortcut_down(c.shortcut, c.code), c.want) << c.what;
  }
}

TEST_F(VblankInput, ClaimLatchHidesDirectSingleButtonsUntilReleased) {
  // Both codes are 1000 plus a button mask: 1016 holds 16, which is Back, and 1528 holds 528 = 16
  // + 512, Back and the left shoulder.
  g_hotkey_pad_save_state_menu = 1016;  // Back alone
  g_hotkey_pad_fast_forward = 1528;     // Back + left shoulder: a chord, never claimed
  g_direct_shortcut_allowed = (1u << 1) | (1u << 2);
  press(SDL_GAMEPAD_BUTTON_BACK, true);
  press(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, true);
  pad_shortcut_claim_step();
  // Both buttons are down, but the shoulder's 512 is not claimed because it is only part of a
  // chord.
  EXPECT_EQ(g_hotkey_claimed_pad_buttons, 16u);
  EXPECT_EQ(g_p1_claim_latched, 16u);
  // The shortcut is disallowed while held: still hidden until released.
  g_direct_shortcut_allowed = 0;
  pad_shortcut_claim_step();
  EXPECT_EQ(g_hotkey_claimed_pad_buttons, 16u);
  press(SDL_GAMEPAD_BUTTON_BACK, false);
  pad_shortcut_claim_step();
  EXPECT_EQ(g_hotkey_claimed_pad_buttons, 0u);
  // Leaves a chord behind for later tests, 2040 = 1000 + 16 + 1024, and not Back alone.
  g_hotkey_pad_save_state_menu = 2040;
  g_hotkey_pad_fast_forward = 1528;
}

TEST_F(VblankInput, MenuChordOpensTheRuntimeMenuOncePerPress) {
  g_headless = 0;
  SDL_Window* hidden = sdl_window;  // the hidden test window never has focus; no window counts as focused
  sdl_window = nullptr;
  press(SDL_GAMEPAD_BUTTON_BACK, true);
  press(SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
  // The chord stays down for three VBlanks and must count once, on the VBlank where it first
  // appears.
  for (int i = 0; i < 3; ++i) vblank_hotkeys_and_menus();
  int opens = 0;
  for (const std::string& c : g_fakes.calls) opens += c == "runtime_menu";
  EXPECT_EQ(opens, 1);
  press(SDL_GAMEPAD_BUTTON_LEFT_STICK, false);
  // A VBlank has to see the chord broken, or the next press would look like the same one still
  // held.
  vblank_hotkeys_and_menus();
  press(SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
  vblank_hotkeys_and_menus();
  // The call log is not cleared, so the expected 2 includes the first opening.
  opens = 0;
  for (const std::string& c : g_fakes.calls) opens += c == "runtime_menu";
  EXPECT_EQ(opens, 2);
  sdl_window = hidden;
}

TEST_F(VblankInput, SmallMotorRumblesEveryVblankThenStops) {
  g_headless = 0;
  // The game maps the motors (0x4D) in configuration mode, then polls with the small motor on.
  sio_test_rx(0, {0x01, 0x43, 0x00, 0x01, 0x00});
  // The first two bytes after the header map the small motor (0x00) and the large one (0x01); 0xFF
  // leaves a slot unmapped. The 0x43 that follows leaves configuration mode, and in the 0x42 poll
  // the byte 0x01 then turns the small motor on.
  sio_test_rx(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  sio_test_rx(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  sio_test_rx(0, {0x01, 0x42, 0x00, 0x01, 0x00, 0, 0, 0, 0});
  uint8_t small = 0, large = 0;
  sio_get_pad_rumble(0, &small, &large);
  ASSERT_NE(small, 0);
  ASSERT_EQ(large, 0);
  // Every request the host sends (SDL itself passes only changes on to the device).
  static std::vector<std::string> sent;
  sent.clear();
  // Notes each request as "low,high,milliseconds" and still passes it to SDL, so the pad's own
  // callback can be checked at the end.
  g_rumble_send = [](SDL_Gamepad* g, uint16_t low, uint16_t high, uint32_t ms) {
    sent.push_back(std::to_string(low) + "," + std::to_string(high) + "," + std::to_string(ms));
    return SDL_RumbleGamepad(g, low, high, ms);
  };
  for (int i = 0; i < 3; ++i) vblank_rumble_step();
  // The small motor is the high-frequency one, at full strength. A request lasts 100 ms, so it is
  // sent again each VBlank to keep the motor running.
  EXPECT_EQ(sent, (std::vector<std::string>{"0,65535,100", "0,65535,100", "0,65535,100"}));
  sio_test_rx(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0, 0, 0, 0});
  vblank_rumble_step();
  vblank_rumble_step();
  EXPECT_EQ(sent.size(), 4u);  // one stop, then nothing while both motors are off
  EXPECT_EQ(sent.back(), "0,0,0");
  g_rumble_send = SDL_RumbleGamepad;
  ASSERT_FALSE(s_rumbles.empty());
  EXPECT_EQ(s_rumbles.front(), std::make_pair(uint16_t(0), uint16_t(0xFFFF)));
  EXPECT_EQ(s_rumbles.back(), std::make_pair(uint16_t(0), uint16_t(0)));
}

TEST_F(VblankInput, PauseLoopExitArmsTheInputGuard) {
  g_headless = 0;
  int turns = 0;
  static int* s_turns = nullptr;
  s_turns = &turns;
  // The third sleep pops the only pause, which brings the depth to 0 and lets the loop return.
  g_pause_loop_sleep = [](uint32_t) {
    if (++*s_turns == 3) psx_host_pause_pop();
  };
  ASSERT_EQ(psx_host_pause_push("debug"), 1);
  // Cleared so that a nonzero value afterwards can only come from this exit.
  g_savestate_input_guard_max_until = 0;
  host_pause_loop();
  EXPECT_EQ(turns, 3);
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_NE(g_savestate_input_guard_max_until, 0u);
  EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
  g_pause_loop_sleep = SDL_Delay;
}

// Not under the fixture: its SDL threads (joysticks, virtual pad) would be running when the child forks,
// and a lock one of them held at that moment can hang the child.
TEST(VblankInputChild, WindowCloseInsideAPauseLoopExitsZero) {
  const TvChildResult r = tv_run_in_child({}, [] {
    // The codes 6 and 5 tell a failed SDL start and a loop that returned apart from the expected
    // exit with 0.
    if (!SDL_Init(SDL_INIT_EVENTS)) return 6;
    g_headless = 0;
    psx_host_pause_push("debug");
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    // The event is queued before the loop starts, so the loop finds it waiting.
    SDL_PushEvent(&quit);
    host_pause_loop();
    return 5;  // not reached: the close exits
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("fake exit origin sdl_window_close"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fake shutdown_runtime"), std::string::npos) << r.out;
}

// With the keyboard as player 1's device, the pause loops read player 1's key binds (Return is Start).
TEST_F(VblankInput, PauseLoopPadWordReadsPlayerOnesKeys) {
  const PlayerInput saved = g_players[0];
  g_players[0].device = 1;
  uint8_t keys[SDL_SCANCODE_COUNT] = {};
  EXPECT_EQ(pause_loop_pad_word(keys, true) & 0xFFFF, 0xFFFFu);
  keys[SDL_SCANCODE_RETURN] = 1;
  // The pad word is active low: a pressed button clears its bit, and Start is bit 3, so 0xFFFF
  // becomes 0xFFF7.
  EXPECT_EQ(pause_loop_pad_word(keys, true) & 0xFFFF, 0xFFF7u);
  EXPECT_EQ(pause_loop_pad_word(keys, false), 0xFFFFu) << "no focus, no keys";
  g_players[0] = saved;
}
