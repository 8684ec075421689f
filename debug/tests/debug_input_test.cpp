// Pad input, input-route and save-state commands over real sockets, and the VBlank getters that
// hand the overrides and routes to the host's input path.
#include <unistd.h>

#include <cstring>
#include <string>

#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "debug/tests/debug_command_fixture.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// The port-1 words of the next `n` VBlanks, read as the emulator thread does, one frame apart.
std::vector<int> vblanks(int n, int (*getter)() = debug_server_get_input_override) {
  std::vector<int> words;
  for (int i = 0; i < n; ++i) {
    words.push_back(getter());
    // The counter stays advanced after the call, so consecutive calls walk one continuous
    // timeline. Fourteen reads that begin at frame 90 leave it at 104, which the route playback
    // test relies on.
    ++s_frame_count;
  }
  return words;
}

// Each removed command still answers with an error that says what to use instead, and it echoes
// the request id as any other reply does.
TEST_F(DebugCommands, RunControlIsRemoved) {
  const struct {
    const char* cmd;
    const char* prefix;
  } cases[] = {{"pause", "pause is removed; query a ring buffer"},
               {"continue", "continue is removed (pause is removed; nothing to resume)"},
               {"step", "step is removed; query a ring buffer over the window"},
               {"run_to_frame", "run_to_frame is removed; use frame_range"}};
  for (const auto& c : cases) {
    const json r = ask(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":8}");
    EXPECT_EQ(r["id"], 8);
    // Searching backwards from position 0 can match only at index 0, so this is a starts-with
    // check. The text after the prefix may change without breaking the test.
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.prefix, 0), 0u) << c.cmd;
  }
}

// The steps share one override state and build on each other: a counted press, a press without
// limit, per-port clearing, then each form of set_input. Moving a step changes what the later ones
// see.
TEST_F(DebugCommands, PressAndHoldOverrides) {
  ask(R"({"cmd":"press","buttons":"0xFFBF"})");  // two VBlanks by default
  std::vector<int> words;
  on_emulator([&words] { words = vblanks(3); });
  // A counted press serves its word once per VBlank and then falls back to -1, which means no
  // override. Reading one VBlank more than the press lasts proves that it ends.
  EXPECT_EQ(words, (std::vector<int>{0xFFBF, 0xFFBF, -1}));
  EXPECT_EQ(ask(R"({"cmd":"pad_status"})")["override"], -1);
  ask(R"({"cmd":"press","buttons":65534,"frames":3})");
  on_emulator([&words] { words = vblanks(4); });
  EXPECT_EQ(words, (std::vector<int>{0xFFFE, 0xFFFE, 0xFFFE, -1}));
  // A frame count of 0 holds the word until it is cleared, so all five reads return it and the
  // press is still active for the clearing checks below.
  ask(R"({"cmd":"press","buttons":1,"frames":0})");
  on_emulator([&words] { words = vblanks(5); });
  EXPECT_EQ(words, (std::vector<int>(5, 1)));
  EXPECT_EQ(ask(R"({"cmd":"clear_input","port":3})")["ok"], true);
  on_emulator([&words] { words = vblanks(1); });
  EXPECT_EQ(words[0], 1) << "clearing port 3 leaves port 1 alone";
  ask(R"({"cmd":"clear_input","port":1})");
  on_emulator([&words] { words = vblanks(1); });
  EXPECT_EQ(words[0], -1);

  // set_input: hexadecimal text, bare numbers and sticks.
  ask(R"({"cmd":"set_input","port":2,"buttons":"65535"})");
  // Quoted digits are read as hexadecimal even without a 0x prefix: "65535" becomes 0x65535, and
  // only its low 16 bits, 0x5535, are kept. The bare number 65535 in the next request is decimal
  // and gives 0xFFFF.
  EXPECT_EQ(ask(R"({"cmd":"pad_status"})")["override_p2"], 0x5535);
  // Only one stick axis is given. The other three are filled in with the centre value 128, and the
  // axes as a whole are marked valid.
  ask(R"({"cmd":"set_input","buttons":65535,"lx":10})");
  const json st = ask(R"({"cmd":"pad_status"})");
  EXPECT_EQ(st["override"], 0xFFFF);
  EXPECT_EQ(st["override_axes"], json::parse("[10,128,128,128]"));
  EXPECT_EQ(st["override_axes_valid"], true);
  // The trigger value 300 does not fit a byte and is limited to 255 rather than wrapped, which
  // would have given 44.
  ask(R"({"cmd":"set_input","layer":"host","lt":300})");
  const json host = ask(R"({"cmd":"pad_status"})");
  EXPECT_EQ(host["host_layer"], true);
  EXPECT_EQ(host["host_buttons"], "0xFFFF");
  EXPECT_EQ(host["host_lt"], 255);
  uint16_t buttons = 0;
  // The getter returns 1 while the host layer is set. The test passes null for the outputs it does
  // not read, so the getter has to keep accepting null there.
  on_emulator([&buttons] { EXPECT_EQ(debug_server_get_host_pad(&buttons, nullptr, nullptr, nullptr), 1); });
  EXPECT_EQ(buttons, 0xFFFF);
  // The command counts ports from 1 while the getter takes an index from 0, so port 5 is read back
  // as index 4. Index 8 lies past the last port and reads as no override.
  ask(R"({"cmd":"set_input","port":5,"buttons":"FFF0"})");
  on_emulator([] {
    EXPECT_EQ(debug_server_get_input_override_extra(4), 0xFFF0);
    EXPECT_EQ(debug_server_get_input_override_extra(8), -1);
  });
  // The switch is sent as "on", yet the reply and the missing-argument error both call it
  // "enabled".
  EXPECT_EQ(ask(R"({"cmd":"turbo","on":1})")["enabled"], 1);
  EXPECT_EQ(ask(R"({"cmd":"turbo_state"})")["enabled"], 1);
  // Some rows break two rules at once to pin the checking order: a bad "connected" value is
  // reported before the bad port 9. Port 0 is refused for press, while clear_input accepts the
  // range 0 to 8.
  expect_errors({{R"({"cmd":"set_input","layer":"host","port":2})", "host input layer supports port 1 only"},
                 {R"({"cmd":"set_input","connected":2,"port":9})", "connected must be -1 (automatic), 0, or 1"},
                 {R"({"cmd":"set_input","port":9})", "port must be 1..8"},
                 {R"({"cmd":"set_input","port":1})", "missing buttons"},
                 {R"({"cmd":"set_input","buttons":"1","pad_type":3})", "pad_type must be -1 (automatic), 0, 1, or 2"},
                 {R"({"cmd":"press","port":0})", "port must be 1..8"},
                 {R"({"cmd":"press"})", "missing buttons"},
                 {R"({"cmd":"clear_input","port":9})", "port must be 0..8"},
                 {R"({"cmd":"turbo"})", "missing enabled"}});
  // Without a port the command clears everything at once: the overrides of ports 1 and 2 and the
  // host layer, all of which are still set from the steps above.
  ask(R"({"cmd":"clear_input"})");
  const json cleared = ask(R"({"cmd":"pad_status"})");
  EXPECT_EQ(cleared["override"], -1);
  EXPECT_EQ(cleared["override_p2"], -1);
  EXPECT_EQ(cleared["host_layer"], false);
}

TEST_F(DebugCommands, InputRoutePlayback) {
  // Starting at 90 puts the route's start frame 100 ten VBlanks ahead, so the waiting time can be
  // observed.
  on_emulator([] { s_frame_count = 90; });
  ask(R"({"cmd":"input_route_clear"})");
  // The reply counts steps, not frames: 65471 is 0xFFBF held for two frames, yet it is one step.
  // The two appends make two steps that last three frames.
  EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":2,"buttons":65471})")["steps"], 1);
  EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":65535})")["steps"], 2);
  const json start = ask(R"({"cmd":"input_route_start","at_frame":100})");
  EXPECT_EQ(start["start_frame"], 100);
  // The route counts as active from the moment it is started, even though frame 100 has not come
  // yet, and its steps cannot be changed until it ends or is stopped.
  EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":1})")["error"], "input route is active");
  std::vector<int> words;
  // The reads cover frames 90 to 103: ten without an override, 0xFFBF at 100 and 101, 0xFFFF at
  // 102, and -1 at 103 because the route has run out.
  on_emulator([&words] { words = vblanks(14); });
  std::vector<int> expected(10, -1);
  expected.insert(expected.end(), {0xFFBF, 0xFFBF, 0xFFFF, -1});
  EXPECT_EQ(words, expected);
  EXPECT_EQ(ask(R"({"cmd":"input_route_status"})")["active"], false);

  // A start frame already passed starts at once and reports the current frame.
  const json now = ask(R"({"cmd":"input_route_start","port":2,"at_frame":5})");
  // The counter stands at 90 + 14 = 104. The steps survive the end of playback, so the route can
  // be started again, here for port 2, without appending them anew.
  EXPECT_EQ(now["start_frame"], 104);
  on_emulator([&words] { words = vblanks(1, debug_server_get_input_override_port2); });
  EXPECT_EQ(words[0], 0xFFBF);
  ask(R"({"cmd":"input_route_stop"})");

  // Waiting for a load: silent until the notification, then from the first step.
  const json wait = ask(R"({"cmd":"input_route_start","after_load":1})");
  EXPECT_EQ(wait["waiting_for_load"], true);
  // The start frame is not known until the load happens, so it is reported as 0.
  EXPECT_EQ(wait["start_frame"], 0);
  // The notification fixes the start at the current frame. The two VBlanks before it consume
  // nothing, which is why the two after it still get both frames of the first step.
  on_emulator([&words] {
    words = vblanks(2);
    debug_server_note_savestate_loaded();
    const std::vector<int> after = vblanks(2);
    words.insert(words.end(), after.begin(), after.end());
  });
  EXPECT_EQ(words, (std::vector<int>{-1, -1, 0xFFBF, 0xFFBF}));

  // Seeking repositions inside the steps.
  on_emulator([] {
    // The position is counted in frames, not steps. Position 2 lies just past the two-frame first
    // step, so the next read gives the one-frame second step, and that read also ends the route.
    EXPECT_EQ(debug_server_seek_input_route(2), 1);
    EXPECT_EQ(debug_server_input_route_consumed(), 2u);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
  });
  EXPECT_EQ(ask(R"({"cmd":"input_route_status"})")["active"], false);
  expect_errors({{R"({"cmd":"input_route_start","after_load":1,"at_frame":100})",
                  "after_load must be 0 or 1 and cannot combine with at_frame"},
                 {R"({"cmd":"input_route_start","port":3})", "port must be 1 or 2"},
                 {R"({"cmd":"input_route_append","frames":0,"buttons":1})", "frames must be positive"},
                 {R"({"cmd":"input_route_append","frames":1,"buttons":65536})", "buttons must be a 16-bit pad word"}});
  ask(R"({"cmd":"input_route_clear"})");
  EXPECT_EQ(ask(R"({"cmd":"input_route_start"})")["error"], "input route is empty");
  // The route holds 4096 appended steps, and one more is refused even though all of them carry the
  // same word. The loop asserts so that a failure stops it at once instead of repeating thousands
  // of times.
  for (int i = 0; i < 4096; ++i)
    ASSERT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":7})")["ok"], true) << i;
  EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":7})")["error"], "input route is full");
}

// The axis model comes from the environment, so each case runs in a child with its own value. The
// two bytes of each stick pair change places: 00 FF becomes FF 00, and 80 40 becomes 40 80. The
// default model also turns FF into FE, while "source-byte" keeps the byte as it is.
TEST(DebugInput, DualShockSticksAreSwappedAndRescaled) {
  const struct {
    const char* model;
    uint8_t expected[4];
  } cases[] = {{"", {0xFE, 0x00, 0x40, 0x80}}, {"source-byte", {0xFF, 0x00, 0x40, 0x80}}};
  for (const auto& c : cases) {
    const auto r = tv_run_in_child({{{"PSX_INPUT_ROUTE_AXIS_MODEL", c.model}}, {}}, [&c]() -> int {
      const uint8_t axes[4] = {0x00, 0xFF, 0x80, 0x40};
      uint8_t sticks[4];
      // The exit code tells which check failed: 10 for wrong stick bytes, 11 for input applied
      // while the route is not a DualShock one, 12 for input not applied when it is.
      debug_dualshock_sticks(axes, sticks);
      if (std::memcmp(sticks, c.expected, 4) != 0) return 10;
      g_debug_route.dualshock = 0;
      if (debug_server_apply_dualshock_input(0xFFFF) != 0) return 11;
      g_debug_route.dualshock = 1;
      return debug_server_apply_dualshock_input(0xFFFF) == 1 ? 0 : 12;
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << c.model << " exit " << r.exit_code;
  }
}

TEST_F(DebugCommands, SavestateRequests) {
  expect_errors({{R"({"cmd":"savestate","op":"save"})", "missing slot"},
                 {R"({"cmd":"savestate","slot":12,"op":"save"})", "slot 12 out of range (0..11)"},
                 {R"({"cmd":"savestate","slot":1})", "missing op"},
                 {R"({"cmd":"savestate","slot":1,"op":"Save"})", "op must be save|load"}});
  // The request is well formed, but no state folder has been configured yet, so this must run
  // before savestate_configure below.
  EXPECT_EQ(ask(R"({"cmd":"savestate","slot":3,"op":"save"})")["error"],
            "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)")
      << "save states not configured";
  const TvTempDir tmp("tv_debug_states");
  const std::string dir = tmp.str();
  on_emulator([&dir] { savestate_configure(dir.c_str(), 0x1234, 0x80010000, "test", 0); });
  const json ok = ask(R"({"cmd":"savestate","slot":3,"op":"save","id":6})");
  // Comparing the whole object also catches an extra or missing field. The reply only confirms
  // that the request was accepted: the status query that follows still shows it pending.
  EXPECT_EQ(ok, json::parse(R"({"id":6,"ok":true,"op":"save","slot":3})"));
  const json st = ask(R"({"cmd":"savestate_status"})");
  EXPECT_EQ(st["pending"], 1) << st.dump();
  // Drops the request that is still pending, so that it is not left over for another test after
  // this temporary folder is gone.
  on_emulator([] { savestate_requests_reset(); });
}

}  // namespace
