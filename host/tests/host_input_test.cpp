// Host input against a real SDL window and virtual joysticks: the gamepad choice, input.ini, the
// pad sampling order, mouse and GunCon, the capture's decision table and the event drain.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/frame_pacing.h"
#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_paths.h"
#include "host/host_window.h"
#include "host/machine_run.h"
#include "host/pad_shortcuts.h"
#include "host/replay_host.h"
#include "host/tests/fakes/host_input_fakes.h"
#include "host/tests/host_test_support.h"
#include "input/host_keymap.h"
#include "input/psx_keybinds.h"
#include "input/psx_net_pad.h"
#include "input/sio.h"
#include "input/tests/sio_test_support.h"
#include "testing/child_process.h"

namespace {

// Cases set up a player, feed it through virtual joysticks, the fake platform's keys, mouse, focus
// and clock, or pushed SDL events, and then run one of three paths: sampling into the SIO ports,
// capturing a pad record, or draining events. Results are read back from the SIO, from the record,
// or from the ordered call log in g_fakes. Nearly all state is global to the process, so the
// fixture loads a default configuration from an empty directory before each case, and cases
// restore the extra globals they change. Paths that end the process, or that depend on the
// environment, run in a child whose exit code names the check that failed. Button words are active
// low: 0xFFFF means nothing is pressed.
class HostInput : public testing::Test {
 protected:
  // The order matters: the data directory has to point at the temporary one before
  // load_input_config runs, because that call reads input.ini there and writes the default file
  // when there is none.
  void SetUp() override {
    host_input_test_begin();
    // A skip raised inside the helper only returns from the helper, so SetUp must check for it and
    // stop by itself.
    if (testing::Test::IsSkipped()) return;
    g_user_data_dir = dir.root;
    load_input_config("tessivane");
    host_keymap_load(nullptr);
    g_mod_controller_policy[0] = {};
    g_manual_turbo_latched = 0;  // the fast-forward hotkey flips the frame loop's real latch
  }
  void TearDown() override {
    host_input_test_end();
    g_user_data_dir.clear();
  }
  // gtest builds a new fixture object for each case, so an input.ini or config.ini written by one
  // case is not read by the next.
  HostTempDir dir;
};

// Plugs in a virtual gamepad and returns its instance id. A raw trigger axis runs from -32768,
// released, to 32767, so one left at 0 would read as half pressed and disturb the button and
// capture checks.
SDL_JoystickID attach(uint16_t vendor, uint16_t product, const char* name) {
  const SDL_JoystickID id = host_input_attach_pad(vendor, product, name);
  // Triggers at rest.
  host_input_set_axis(id, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
  host_input_set_axis(id, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
  return id;
}

// The text form has 32 hex digits and a terminator, so 40 bytes are enough. It is the form a
// device setting uses to name one pad model.
std::string guid_of(SDL_JoystickID id) {
  char text[40];
  SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
  return text;
}

// Captures player 1's record and expects a capture to take place, so it does not suit a mouse
// player, for whom the call returns 0.
PsxNetPad capture() {
  PsxNetPad pad;
  EXPECT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
  return pad;
}

}  // namespace

// A headless run starts no SDL subsystem: SIGINT or SIGTERM still ends it at the next drain (the
// signal kept as the exit's origin), and injected input starts the event queue when it first comes.
// It needs a process where SDL never started: after another case did, it runs alone in a fresh one.
TEST(HostInputHeadless, QuitAndInjectedInputNeedNoStartedEventQueue) {
  // A mask of 0 asks about all subsystems at once. The re-run cannot recurse without end, because
  // in the fresh process SDL has not started and this branch is passed over.
  if (SDL_WasInit(0) != 0) {
    const TvChildResult fresh = tv_run_in_child({}, [] {
      // The link is resolved to the real path of the running test binary, so the exec does not
      // depend on the working directory or on how the binary was started.
      static std::string self = std::filesystem::read_symlink("/proc/self/exe").string(),
                         one = "--gtest_filter=HostInputHeadless.QuitAndInjectedInputNeedNoStartedEventQueue";
      execl(self.c_str(), self.c_str(), one.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails, since on success the child's image is replaced.
      return 127;
    });
    EXPECT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;
    return;
  }
  // The drain is expected to exit the process with status 0. Code 9 means that it returned
  // instead, and 6 that SDL was already running, which would make the check worthless.
  const TvChildResult quit = tv_run_in_child({}, [] {
    if (SDL_WasInit(0) != 0) return 6;
    host_soft_exit_request();
    drain_host_events();
    return 9;
  });
  EXPECT_TRUE(quit.exited);
  EXPECT_EQ(quit.exit_code, 0) << quit.out << quit.err;
  EXPECT_NE(quit.out.find("fake shutdown_runtime\n"), std::string::npos) << quit.out;
  // The exit must not be recorded as a closed window, which is the origin an SDL quit event gets.
  EXPECT_EQ(quit.out.find("sdl_window_close"), std::string::npos) << quit.out;
  // The push has to start the event queue itself: 7 means it was refused, 8 that the F9 press did
  // not come out of the queue.
  const TvChildResult key = tv_run_in_child({}, [] {
    if (SDL_WasInit(0) != 0) return 6;
    if (psx_debug_push_host_key("F9", 1, 0) != 1) return 7;
    SDL_Event e;
    return SDL_PollEvent(&e) && e.type == SDL_EVENT_KEY_DOWN && e.key.scancode == SDL_SCANCODE_F9 ? 0 : 8;
  });
  EXPECT_TRUE(key.exited);
  EXPECT_EQ(key.exit_code, 0) << key.out << key.err;
}

// Pins the order in which a pad is chosen: the wanted instance, then a GUID match, then the first
// pad that is not from vendor 0x28DE (product 0x11FF is let through), then whatever is left. In
// the fourth case both pads are 0x28DE, and index 1 wins because only 0x1205 is passed over.
TEST_F(HostInput, GamepadChoice) {
  struct Pad {
    uint16_t vendor, product;
  };
  struct Case {
    const char* what;
    std::vector<Pad> pads;
    int wanted;        // index whose instance is wanted, -1 none
    int guid_of_pad;   // index whose GUID is the setting, -1 none; -2 a GUID matching nothing
    int expect;        // index chosen, -1 none
  } cases[] = {
      {"wanted instance", {{0x045E, 1}, {0x045E, 2}}, 1, -1, 1},
      {"GUID setting", {{0x045E, 1}, {0x054C, 2}}, -1, 1, 1},
      {"unmatched GUID opens the first non-Valve", {{0x28DE, 0x1205}, {0x045E, 2}}, -1, -2, 1},
      {"Valve 0x11FF counts as a first candidate", {{0x28DE, 0x1205}, {0x28DE, 0x11FF}}, -1, -1, 1},
      {"only a Steam Deck: the fallback", {{0x28DE, 0x1205}}, -1, -1, 0},
  };
  for (const Case& c : cases) {
    std::vector<SDL_JoystickID> ids;
    for (const Pad& p : c.pads) ids.push_back(attach(p.vendor, p.product, "Pad"));
    // The -2 setting is a well-formed GUID that no attached pad has, so it must fall through to
    // the automatic choice rather than leave the player without a gamepad.
    set_player_device(c.guid_of_pad == -2 ? "03000000ffffffffffffffffffffffff"
                      : c.guid_of_pad >= 0 ? guid_of(ids[c.guid_of_pad]).c_str()
                                           : "gamepad",
                      1);
    g_players[0].wanted_instance_id = c.wanted >= 0 ? static_cast<int32_t>(ids[c.wanted]) : -1;
    open_player();
    ASSERT_NE(g_players[0].gamepad, nullptr) << c.what;
    EXPECT_EQ(g_players[0].instance_id, static_cast<int32_t>(ids[c.expect])) << c.what;
    // The player lets go of the pad before the pads are detached, and all of them are gone before
    // the next case, whose indexes count only its own pads.
    close_player();
    for (SDL_JoystickID id : ids) host_input_detach_pad(id);
  }
}

// Device 1 is the keyboard and 2 a gamepad. Plugging in a pad moves the seat to 2 and marks it
// adopted; once the pad is gone, the next refresh gives the seat back to the keyboard and clears
// the mark.
TEST_F(HostInput, KeyboardSeatAdoptsAndGivesBack) {
  set_player_device("keyboard", 1);
  refresh_player_devices();
  EXPECT_EQ(g_players[0].device, 1u);
  const SDL_JoystickID id = attach(0x045E, 0x02EA, "Pad");
  refresh_player_devices();
  EXPECT_EQ(g_players[0].device, 2u);
  EXPECT_EQ(g_players[0].adopted, 1);
  host_input_detach_pad(id);
  close_player();
  refresh_player_devices();
  EXPECT_EQ(g_players[0].device, 1u);
  EXPECT_EQ(g_players[0].adopted, 0);
}

TEST_F(HostInput, UnplugOfAnotherGamepadKeepsThePlayers) {
  const SDL_JoystickID mine = attach(0x045E, 1, "Mine");
  const SDL_JoystickID other = attach(0x045E, 2, "Other");
  set_player_device("auto", 1);
  g_players[0].wanted_instance_id = static_cast<int32_t>(mine);
  open_player();
  // Takes the events queued by the two attachments, so that the drains below deal with the
  // removals.
  drain_host_events();
  host_input_detach_pad(other);
  drain_host_events();
  EXPECT_EQ(g_players[0].instance_id, static_cast<int32_t>(mine));
  host_input_detach_pad(mine);
  drain_host_events();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
}

// A negative word means no override. Slot 1 then reads as all 32 bits set, which differs from a
// connected pad with nothing pressed, 0xFFFF.
TEST_F(HostInput, Port2Override) {
  apply_input_override_port(0xBFFF);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);  // port 2's word never reaches port 1
  apply_input_override_port(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFFFFFu);
}

// The same value 2 must show up in the SIO's analog mode and in the captured type, so that both
// paths agree on the controller.
TEST_F(HostInput, WheelNameGivesJogcon) {
  attach(0x046D, 0xC24F, "Logitech g29 Driving Force Racing Wheel");
  set_player_device("auto", 1);
  refresh_player_devices();
  EXPECT_EQ(g_players[0].wheel, 1);
  EXPECT_EQ(sio_get_pad_analog(0), 2);
  EXPECT_EQ(sio_get_pad_config_capable(0), 1);
  EXPECT_EQ(capture().type, 2);
  g_mod_controller_policy[0] = {[](const PsxControllerPolicyQuery*) { return 2u; }, 2, 0};
  EXPECT_EQ(capture().type, 2);  // a wheel stays a JogCon whatever the policy answers
}

// The guard holds while a button of the Valve pad is down and for a while after. The fake clock
// makes the edge exact: 150 ticks after the release it still holds, and at 151 it ends.
TEST_F(HostInput, ValveEchoGuard) {
  const SDL_JoystickID id = attach(0x28DE, 0x1205, "Steam Deck");
  set_player_device("auto", 1);
  open_player();
  EXPECT_FALSE(steam_desktop_echo_guard());
  host_input_set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_TRUE(steam_desktop_echo_guard());
  host_input_set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, false);
  g_test_platform.ticks += 150;
  EXPECT_TRUE(steam_desktop_echo_guard());
  g_test_platform.ticks += 1;
  EXPECT_FALSE(steam_desktop_echo_guard());
}

TEST_F(HostInput, InputIniFirstStartText) {
  // The fixture's load found an empty directory and wrote this file. Binary mode keeps the
  // comparison exact to the byte.
  std::ifstream in(dir.root / "input.ini", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  EXPECT_EQ(text, input_ini_default_text());
  // The three escaped bytes are the UTF-8 form of the minus sign U+2212, which must survive in the
  // file as it is.
  EXPECT_NE(text.find("; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
                      "; Optional per-device overrides: [mapping.<sdl-guid>].\n\n[controller]\nenabled = true\n"
                      "device = 0\ndeadzone = 3277\n\n[mapping]\nup = dpup\n"),
            std::string::npos);
  // The expected last line is 19 characters with its newline, so this also proves that nothing
  // follows it.
  EXPECT_EQ(text.substr(text.size() - 19), "rs_right = rightx+\n");
}

// Each pair is kind and index: kind 1 is a button, 2 the positive half of an axis and 3 the
// negative half. A trigger without a sign counts as positive, while a bare stick axis such as
// leftx gives no source because its direction is unknown. Case is ignored, and empty or unknown
// items are dropped without spoiling the rest of the list.
TEST_F(HostInput, SourceListParser) {
  struct Case {
    const char* text;
    std::vector<std::pair<uint32_t, uint32_t>> sources;
  } cases[] = {
      {"a, X", {{1, 0}, {1, 2}}},
      {"none, disabled,,", {}},
      {"lefttrigger+", {{2, 4}}},
      {"lt", {{2, 4}}},
      {"lt-", {{3, 4}}},
      {"leftx", {}},
      {"leftx-, RIGHTY+", {{3, 0}, {2, 3}}},
      {"lsup, rsright", {{3, 1}, {2, 2}}},
      {"misc1, bogus", {{1, 15}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const ControllerSource& s : parse_source_list(c.text)) got.push_back({s.kind, s.index});
    EXPECT_EQ(got, c.sources) << c.text;
  }
}

// The deadzone is clamped to 0..32767, and text that is no number gives 0 rather than the default
// 3277. A mapping line replaces the row's sources, so "none" empties it, and "enabled = off"
// leaves the row checked here without sources.
TEST_F(HostInput, InputIniReading) {
  struct Case {
    std::string body;
    int deadzone;
    const char* row;
    size_t sources;
  } cases[] = {
      {"[controller]\ndeadzone = -5\n", 0, "cross", 1},
      {"[controller]\ndeadzone = 99999\n", 32767, "cross", 1},
      {"[controller]\ndeadzone = junk\n", 0, "cross", 1},
      {"[mapping]\ncross = a # note\n", 3277, "cross", 1},
      {"[mapping]\ncross = a, x\n", 3277, "cross", 2},
      {"[mapping]\ncross = none\n", 3277, "cross", 0},
      {"cross = a, x\n[Mapping]\nls_up = leftx\n", 3277, "ls_up", 0},
      {"[controller]\nenabled = off\n", 3277, "up", 0},
  };
  for (const Case& c : cases) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(dir.root / "input.ini") << c.body;
    // Set back before each load, so the rows that expect 3277 are not judged by a clamped value
    // from an earlier row.
    controller_deadzone = 3277;
    load_input_config("tessivane");
    EXPECT_EQ(controller_deadzone, c.deadzone) << c.body;
    for (const PsxButtonMap& r : controller_map) {
      if (std::string(r.key) != c.row) continue;
      EXPECT_EQ(r.sources.size(), c.sources) << c.body;
    }
  }
  // A device section copies the map as it stands when the section first appears.
  std::ofstream(dir.root / "input.ini") << "[mapping.aa]\n[mapping]\ncross = x\n[mapping.bb]\ncircle = y\n";
  load_input_config("tessivane");
  PlayerInput p;
  std::snprintf(p.guid, sizeof p.guid, "aa");
  // Section aa appeared before cross was changed, so its row 4 keeps the default button 0. Section
  // bb came after, so it starts with cross on button 2 and then sets circle, row 5, to button 3.
  // Looking up "BB" also shows that the GUID's case does not matter.
  EXPECT_EQ(controller_map_for(p)[4].sources[0].index, 0u);
  std::snprintf(p.guid, sizeof p.guid, "BB");
  EXPECT_EQ(controller_map_for(p)[4].sources[0].index, 2u);
  EXPECT_EQ(controller_map_for(p)[5].sources[0].index, 3u);
}

TEST_F(HostInput, DigitalAndAnalogMapping) {
  const SDL_JoystickID id = attach(0x045E, 0x02EA, "Pad");
  set_player_device("auto", 2);
  open_player();
  // -20000 is well past the default deadzone of 3277. With the last argument false it clears bit
  // 4, up, giving 0xFFEF; with true the stick leaves the direction buttons alone.
  host_input_set_axis(id, SDL_GAMEPAD_AXIS_LEFTY, -20000);
  EXPECT_EQ(pad_buttons_for(g_players[0], 1, false) & 0xFFFF, 0xFFEFu);  // the stick presses up
  EXPECT_EQ(pad_buttons_for(g_players[0], 1, true) & 0xFFFF, 0xFFFFu);
  host_input_set_button(id, SDL_GAMEPAD_BUTTON_SOUTH, true);
  // Bit 0 stands for gamepad button 0, the south button that is mapped to cross. The claim hides
  // it from the calls that pass 1, while the call that passes 2 still sees bit 14 cleared.
  g_hotkey_claimed_pad_buttons = 1;  // a hotkey chord holds button 0
  EXPECT_EQ(pad_buttons_for(g_players[0], 1, true) & 0x4000, 0x4000u);
  EXPECT_EQ(pad_buttons_for(g_players[0], 2, true) & 0x4000, 0u);
  g_hotkey_claimed_pad_buttons = 0;
  uint8_t s[4];
  // Sticks rest at 0x80 and grow to the right and down, so an upward push leaves X centred and
  // takes Y below it.
  pad_sticks_for(g_players[0], 1, s, false);
  EXPECT_EQ(s[0], 0x80);
  EXPECT_LT(s[1], 0x80);
}

// Each step adds a stronger source while the weaker ones stay in place: the mash word beats the
// held key, and replay beats even an override of 0x0000. Only a negative override means that there
// is none.
TEST_F(HostInput, SamplingOrder) {
  set_player_device("keyboard", 2);
  refresh_player_devices();
  g_test_platform.keys[27] = 1;  // X: cross
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xBFFF);
  sample_pad_into_sio(0xFFFF);  // still an override: host devices are not read
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
  g_fakes.mash = 0xFFF7;
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFF7);
  g_fakes.mash = -1;
  g_fakes.replay_owns_p1 = 1;
  g_replay_p1_buttons = 0x1234;
  sample_pad_into_sio(0x0000);
  EXPECT_EQ(sio_get_pad_buttons(), 0x1234);
}

TEST_F(HostInput, HoldPadsWinsOverHostButNotReplay) {
  // The child keeps the fixture's state and makes no SDL call of its own.
  const TvChildResult r = tv_run_in_child({{{"PSX_HOLD_PADS", "ffef,bfff"}}, {}}, [] {
    set_player_device("keyboard", 2);
    g_test_platform.keys[27] = 1;
    sample_pad_into_sio(-1);
    // The hold is applied after sampling because it overwrites what the sample put in the port.
    // The first word, 0xFFEF, must replace the held cross key, but must leave the word alone when
    // replay owns the port.
    env_pad_hold_apply();
    if (sio_get_pad_buttons() != 0xFFEF) return 10;
    g_fakes.replay_owns_p1 = 1;
    g_replay_p1_buttons = 0x1234;
    sample_pad_into_sio(-1);
    env_pad_hold_apply();
    return sio_get_pad_buttons() == 0x1234 ? 0 : 11;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tessivane: PSX_HOLD_PADS 2 port(s)"), std::string::npos);
}

TEST_F(HostInput, OverrideDpadDrivesStickInAnalogMode) {
  set_player_device("keyboard", 1);
  // 0x0050 is up (0x0010) plus down (0x0040). With both held, down wins and Y goes to 255.
  apply_input_override_to_sio(0xFFFF & ~0x0050);  // up and down
  uint8_t s[4];
  sio_get_pad_sticks(0, s);
  EXPECT_EQ(s[1], 255);
  // 0x00A0 is right (0x0020) plus left (0x0080), and right wins with X at 255.
  apply_input_override_to_sio(0xFFFF & ~0x00A0);  // left and right
  sio_get_pad_sticks(0, s);
  EXPECT_EQ(s[0], 255);
  g_mod_controller_policy[0] = {[](const PsxControllerPolicyQuery*) { return 7u; }, 1, 1};
  testing::internal::CaptureStderr();
  apply_input_override_to_sio(0xFFFF);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tessivane: mod controller policy returned invalid mode 7 (player 1)"),
            std::string::npos);
}

TEST_F(HostInput, MouseMotionCarriesFractions) {
  set_player_device("mouse", 1);
  g_mouse_captured = true;
  g_mouse_capture_wanted = true;
  g_test_platform.rel_dx = 0.4f;
  std::vector<double> sent;
  for (int i = 0; i < 5; ++i) {
    const double before = g_mouse_frac[0];
    sample_pad_into_sio(-1);
    // The amount sent is not visible directly, so it is worked out as the old remainder plus the
    // new motion minus the remainder left behind.
    sent.push_back(before + 0.4f - g_mouse_frac[0]);
  }
  const int expect[] = {0, 0, 1, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(sent[i], expect[i], 1e-6) << i;
  g_test_platform.focused = false;  // released: fractions cleared
  sample_pad_into_sio(-1);
  EXPECT_EQ(g_mouse_frac[0], 0.0);
  // Relative mode and the flag are undone by hand, so the next case starts with a free pointer.
  SDL_SetWindowRelativeMouseMode(sdl_window, false);
  g_mouse_captured = false;
}

TEST_F(HostInput, GunconPosition) {
  uint16_t x = 0, y = 0;
  host_guncon_position(0, 0, 640, 480, &x, &y);
  EXPECT_EQ(x, 78);
  EXPECT_EQ(y, 16);
  // A 4:3 picture 640 wide is 480 high, which leaves 120 rows or two bars of 60. Row 20 lies in
  // the top bar, so the answer is the off-screen position 1, 10; row 300 below is inside the
  // picture.
  host_guncon_position(320, 20, 640, 600, &x, &y);  // letterboxed: the top bar is 60 rows high
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 10);
  host_guncon_position(320, 300, 640, 600, &x, &y);
  EXPECT_NE(x, 1);

  // Through the port: a GunCon poll answers buttons, X and Y.
  sio_test_reset();
  set_player_device("guncon", 1);
  assert_sio_pad_profile(0, false);
  sample_pad_into_sio(-1);
  const std::vector<uint8_t> poll = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
  // After the id 0x63 and 0x5A come two button bytes, then X and Y with the low byte first: 78, 0
  // and 16, 0 are the top left corner computed above.
  EXPECT_EQ(sio_test_rx(0, poll), (std::vector<uint8_t>{0xFF, 0x63, 0x5A, 0xFF, 0xFF, 78, 0, 16, 0}));
  g_test_platform.mouse_buttons = SDL_BUTTON_MASK(1) | SDL_BUTTON_MASK(4);  // trigger with no_light held
  sample_pad_into_sio(-1);
  // 0xDF clears bit 5 of the second button byte for the trigger. The shot is still reported, but
  // with the off-screen position.
  EXPECT_EQ(sio_test_rx(0, poll), (std::vector<uint8_t>{0xFF, 0x63, 0x5A, 0xFF, 0xDF, 1, 0, 10, 0}));
  g_test_platform.focused = false;  // blocked: released at the off-screen position
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_test_rx(0, poll), (std::vector<uint8_t>{0xFF, 0x63, 0x5A, 0xFF, 0xFF, 1, 0, 10, 0}));
}

// Without a policy, pad modes 1, 2 and 3 are captured as types 1, 0 and 3. A policy answer
// outranks the mode: 2 turns mode 1 into type 0, and 1 turns mode 2 into type 1.
TEST_F(HostInput, CaptureDecisionTable) {
  const SDL_JoystickID id = attach(0x045E, 0x02EA, "Pad");
  struct Case {
    uint32_t pad_mode;
    uint32_t policy;  // 0 none
    uint8_t type;
  } cases[] = {{1, 0, 1}, {2, 0, 0}, {3, 0, 3}, {1, 2, 0}, {2, 1, 1}};
  for (const Case& c : cases) {
    set_player_device("auto", c.pad_mode);
    g_controller_mode_locked = true;  // not live pad mode
    open_player();
    // The policy is a plain function pointer, so the lambda cannot capture; a static carries the
    // answer of the current row into it.
    static uint32_t s_answer;
    s_answer = c.policy;
    g_mod_controller_policy[0] = {};
    if (c.policy) g_mod_controller_policy[0] = {[](const PsxControllerPolicyQuery*) { return s_answer; }, 1, 1};
    EXPECT_EQ(capture().type, c.type) << c.pad_mode << " policy " << c.policy;
    close_player();
  }
  // NeGcon: both triggers fully pressed give I = II = 255.
  g_mod_controller_policy[0] = {};
  set_player_device("auto", 3);
  open_player();
  host_input_set_axis(id, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
  host_input_set_axis(id, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
  const PsxNetPad n = capture();
  // For this type the two triggers travel in the right stick's fields.
  EXPECT_EQ(n.rx, 255);
  EXPECT_EQ(n.ry, 255);
  g_controller_mode_locked = false;
  // A keyboard player without focus: released buttons, centred sticks, present.
  close_player();
  set_player_device("keyboard", 1);
  g_test_platform.keys[27] = 1;
  g_test_platform.focused = false;
  const PsxNetPad k = capture();
  // The cross key is down, yet without focus it must not reach the record.
  EXPECT_EQ(k.buttons, 0xFFFF);
  EXPECT_EQ(k.lx, 0x80);
  EXPECT_EQ(k.present, 1);
  // A mouse player is not captured.
  set_player_device("mouse", 1);
  PsxNetPad m;
  EXPECT_EQ(capture_pad_slot_view(0, &m, false, false), 0);
}

namespace {

// Queues a key press as SDL would deliver it. The scancode is derived from the keycode so that
// both fields agree, the modifiers are taken from the argument rather than the live keyboard, and
// the window id ties the event to the host's window.
void push_key(SDL_Keycode key, SDL_Keymod mod, bool repeat) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = key;
  e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
  e.key.mod = mod;
  e.key.repeat = repeat;
  e.key.down = true;
  e.key.windowID = SDL_GetWindowID(sdl_window);
  ASSERT_TRUE(SDL_PushEvent(&e));
}

}  // namespace

TEST_F(HostInput, DrainHotkeyActions) {
  push_key(SDLK_KP_PLUS, SDL_KMOD_NONE, false);
  push_key(SDLK_KP_PLUS, SDL_KMOD_NONE, true);   // volume repeats
  push_key(SDLK_F6, SDL_KMOD_NONE, false);       // scanlines
  push_key(SDLK_F6, SDL_KMOD_NONE, true);        // not repeated
  push_key(SDLK_F9, SDL_KMOD_NONE, false);
  push_key(SDLK_F5, SDL_KMOD_NUM, false);        // quick save despite Num Lock
  push_key(SDLK_F5, SDL_KMOD_LSHIFT, false);     // quick load
  push_key(SDLK_C, SDL_KMOD_LCTRL, true);        // disc change repeats
  EXPECT_EQ(drain_host_events(), 1);
  // Eight events are queued and eight calls come out, but not one for one: the repeated F6 is
  // ignored, while the first F6 makes two calls. Plain F5 and Shift+F5 reach the same slot and
  // differ in the last number, 1 for saving and 0 for loading.
  const std::vector<std::string> want = {
      "volume 5",      "volume 5", "scanlines 1", "osd Scanlines on 1200", "osd Fast forward: 4.0x (locked) 900", "slot 12 1", "slot 12 0",
      "osd Disc changes are unavailable in this game mode. 1500"};
  EXPECT_EQ(g_fakes.calls, want);
}

TEST_F(HostInput, DrainConflictsAndRefusals) {
  // F2 is given to both the menu and quick save. Pressing it must run neither of them and show one
  // conflict message, and its repeat must add no second one.
  std::ofstream(dir.root / "config.ini") << "[KeyMap]\nRuntimeMenu = F2\nQuickSave = F2\nQuickLoad = F4\nTurboToggle = F4\n";
  host_keymap_load((dir.root / "config.ini").c_str());
  push_key(SDLK_F2, SDL_KMOD_NONE, false);
  push_key(SDLK_F2, SDL_KMOD_NONE, true);
  g_fakes.selfcheck_locked = 1;
  push_key(SDLK_F6, SDL_KMOD_LCTRL, false);  // port swap
  push_key(SDLK_F10, SDL_KMOD_LCTRL, false);  // mouse capture: a keyboard player gets nothing
  drain_host_events();
  const std::vector<std::string> want = {
      "osd Hotkey conflict: change the menu or quick-state binding in Settings 2500",
      "osd Port swap is unavailable with this input setup 1800"};
  EXPECT_EQ(g_fakes.calls, want);
  g_fakes.selfcheck_locked = 0;
  g_fakes.calls.clear();
  // The same chord that was refused under the lock now swaps the ports, and the swap starts the
  // input guard.
  push_key(SDLK_F6, SDL_KMOD_LCTRL, false);
  drain_host_events();
  EXPECT_EQ(g_fakes.calls, std::vector<std::string>{"osd Controller 1 is in console port 2 1800"});
  EXPECT_TRUE(g_controller_ports_swapped);
  EXPECT_EQ(sio_get_pads_swapped(), 1);
  EXPECT_TRUE(host_input_guard_holds());
  // Puts the ports back for later cases. The clock then moves 700 ticks, by which time the guard
  // has run out.
  controller_port_swap_toggle();
  g_test_platform.ticks += 700;
  EXPECT_FALSE(host_input_guard_holds());
  // A mouse player always hears about the capture toggle.
  set_player_device("mouse", 1);
  g_fakes.calls.clear();
  push_key(SDLK_F10, SDL_KMOD_LCTRL, false);
  drain_host_events();
  EXPECT_EQ(g_fakes.calls, std::vector<std::string>{"osd Mouse released (Ctrl+F10 captures) 1500"});
  // The toggle above switched this off; it is set again so that later cases find capture wanted.
  g_mouse_capture_wanted = true;
  SDL_SetWindowRelativeMouseMode(sdl_window, false);
  g_mouse_captured = false;
}

TEST_F(HostInput, WindowCloseShutsDownWithStatusZero) {
  // A window close ends the process from inside the drain, so it needs a child. Code 9 and the
  // printed line appear only if the drain returns.
  const TvChildResult r = tv_run_in_child({}, [] {
    SDL_Event e{};
    e.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&e);
    drain_host_events();
    std::printf("%s\n", g_fakes.calls.empty() ? "none" : "unexpected return");
    return 9;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("fake exit origin sdl_window_close\nfake shutdown_runtime\n"), std::string::npos) << r.out;
}

TEST_F(HostInput, DebugInjectionQueuesEvents) {
  EXPECT_EQ(psx_debug_push_host_key("", 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_key("NoSuchKey", 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_button("nobutton", 1), 0);
  ASSERT_EQ(psx_debug_push_host_key("F9", 1, 0), 1);
  drain_host_events();
  // The single entry also shows that the three refused pushes above queued nothing the drain would
  // act on.
  EXPECT_EQ(g_fakes.calls, std::vector<std::string>{"osd Fast forward: 4.0x (locked) 900"});
  ASSERT_EQ(psx_debug_push_host_mouse(0, 10, 10), 1);
  int clicks = 0;
  SDL_Event e;
  while (SDL_PollEvent(&e)) clicks += e.type == SDL_EVENT_MOUSE_BUTTON_DOWN || e.type == SDL_EVENT_MOUSE_BUTTON_UP;
  // One mouse push queues both the press and the release; other queued events are read too but not
  // counted.
  EXPECT_EQ(clicks, 2);
}
