// The debug server's host commands over real loopback sockets with the host's own SDL event posting,
// pause stack and presenter checks: what a debugging client sees of the running program's host.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <SDL3/SDL.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_client.h"
#include "debug/debug_server.h"
#include "debug/tests/debug_test_support.h"
#include "host/host_overlay.h"
#include "host/pause_loops.h"
#include "host/start_refusal.h"
#include "host/tests/debug_host_fixture.h"
#include "host/tests/fakes/host_input_fakes.h"
#include "input/host_keymap.h"
#include "overlay/psx_runtime_menu.h"
#include "state/psx_rewind.h"

namespace {

using nlohmann::json;

const DebugHost kHost = host_test_debug_host();

class HostDebugCommands : public testing::Test {
 protected:
  void SetUp() override {
    host_input_test_begin();
    if (testing::Test::IsSkipped()) return;
    port_ = tv_free_loopback_port();
    ASSERT_GT(port_, 0);
    debug_host_install(&kHost);
    debug_server_init(port_);
    host_.start();
  }
  void TearDown() override {
    host_.stop();
    debug_server_shutdown();
    debug_host_install(nullptr);
    while (psx_host_pause_depth() > 0) psx_host_pause_pop();
    host_input_test_end();
  }
  json ask(const std::string& line) {
    std::string reply;
    EXPECT_TRUE(debug_client_request(port_, line, 10000, &reply)) << line;
    const std::string first = reply.substr(0, reply.find('\n'));
    return json::accept(first) ? json::parse(first) : json();
  }
  // The SDL events queued since the last call, as type names the tests compare.
  static std::vector<std::string> events() {
    std::vector<std::string> out;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_EVENT_KEY_DOWN: out.push_back("key down " + std::string(SDL_GetScancodeName(e.key.scancode))); break;
        case SDL_EVENT_KEY_UP: out.push_back("key up " + std::string(SDL_GetScancodeName(e.key.scancode))); break;
        case SDL_EVENT_MOUSE_MOTION: out.push_back("motion " + std::to_string(int(e.motion.x)) + "," + std::to_string(int(e.motion.y))); break;
        case SDL_EVENT_MOUSE_BUTTON_DOWN: out.push_back("button down"); break;
        case SDL_EVENT_MOUSE_BUTTON_UP: out.push_back("button up"); break;
        case SDL_EVENT_MOUSE_WHEEL: out.push_back("wheel " + std::to_string(int(e.wheel.y))); break;
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN: out.push_back("pad down"); break;
        case SDL_EVENT_GAMEPAD_BUTTON_UP: out.push_back("pad up"); break;
        default: break;
      }
    }
    return out;
  }
  // Runs one of the host's loops that hold the game, counting its turns; `fence` ends what the loop waits
  // on at the turn limit, or as soon as `done` holds. Returns the turns taken.
  static constexpr int kTurnLimit = 20000;  // a fence only a fault reaches
  static int run_fenced(void (*loop)(), void (*fence)(), bool (*done)() = [] { return false; }) {
    static int s_turns;
    static void (*s_fence)();
    static bool (*s_done)();
    s_turns = 0;
    s_fence = fence;
    s_done = done;
    g_pause_loop_sleep = [](uint32_t) {
      SDL_Delay(1);
      if (++s_turns == kTurnLimit || s_done()) s_fence();
    };
    loop();
    g_pause_loop_sleep = SDL_Delay;
    return s_turns;
  }
  int port_ = 0;
  // The host thread pushes SDL events; SDL keeps per-thread data for threads it did not create.
  PollingHost host_{false, [] { SDL_CleanupTLS(); }};
};

TEST_F(HostDebugCommands, InputIsPostedAsSdlEvents) {
  using Events = std::vector<std::string>;
  EXPECT_EQ(ask(R"({"cmd":"host_key","name":"Return"})")["ok"], true);
  EXPECT_EQ(events(), (Events{"key down Return", "key up Return"}));
  EXPECT_EQ(ask(R"({"cmd":"host_key","name":"F7","down":1})")["ok"], true);
  EXPECT_EQ(events(), Events{"key down F7"});
  EXPECT_EQ(ask(R"({"cmd":"host_key","name":"NoSuchKey"})")["ok"], false);
  EXPECT_TRUE(events().empty());

  EXPECT_EQ(ask(R"({"cmd":"host_button","name":"start"})")["ok"], true);
  EXPECT_EQ(events(), (Events{"pad down", "pad up"}));
  EXPECT_EQ(ask(R"({"cmd":"host_button","name":"nobutton"})")["ok"], false);

  EXPECT_EQ(ask(R"({"cmd":"host_mouse","x":30,"y":40})")["ok"], true);
  EXPECT_EQ(events(), (Events{"motion 30,40", "button down", "button up"}));
  EXPECT_EQ(ask(R"({"cmd":"host_mouse","x":5,"y":6,"wheel":-1})")["ok"], true);
  EXPECT_EQ(events(), (Events{"motion 5,6", "wheel -1"}));
}

// The pause loop serves the debug server itself: nothing else polls it while the game is paused.
TEST_F(HostDebugCommands, APausePushedByTheClientIsPoppedFromInsideThePauseLoop) {
  host_.stop();
  static int s_turns;
  static constexpr int kTurnLimit = 20000;  // a fence only a fault reaches
  g_pause_loop_sleep = [](uint32_t) {
    SDL_Delay(1);
    if (++s_turns == kTurnLimit) psx_host_pause_pop();
  };
  for (const int headless : {1, 0}) {
    SCOPED_TRACE(headless);
    g_headless = headless;
    s_turns = 0;
    ASSERT_EQ(psx_host_pause_push("debug"), 1);
    json reply;
    std::thread client([&] { reply = ask(R"({"cmd":"host_pause","on":0})"); });
    host_pause_loop();  // returns once the pause stack is empty
    client.join();
    EXPECT_LT(s_turns, kTurnLimit);
    EXPECT_EQ(reply["depth"], 0);
    EXPECT_EQ(psx_host_pause_depth(), 0);
  }
  g_pause_loop_sleep = SDL_Delay;
  host_.start();
}

// So does the runtime menu's loop: a client that opened the menu reads it and closes it from inside.
TEST_F(HostDebugCommands, TheClientThatOpenedTheRuntimeMenuClosesItFromInsideTheMenuLoop) {
  g_fakes.runtime_menu_opens = 1;
  for (const int headless : {1, 0}) {
    SCOPED_TRACE(headless);
    g_headless = headless;
    ASSERT_EQ(ask(R"({"cmd":"runtime_menu","op":"open"})")["open"], true);  // the frame loop's poll
    host_.stop();
    json status, closed;
    std::thread client([&] {
      status = ask(R"({"cmd":"runtime_menu","op":"status"})");
      closed = ask(R"({"cmd":"runtime_menu","op":"close"})");
    });
    const int turns = run_fenced(runtime_menu_host_loop, psx_runtime_menu_close);
    client.join();
    EXPECT_LT(turns, kTurnLimit);
    EXPECT_EQ(status["open"], true);
    EXPECT_EQ(closed["open"], false);
    host_.start();
  }
}

// And the rewind browser's: the client reads it, may not open the runtime menu over it (no more than the
// host's own keys may), and with a window closes it with the rewind key.
TEST_F(HostDebugCommands, TheRewindBrowserLoopServesTheClientButRefusesTheRuntimeMenuOverIt) {
  psx_rewind_set_enabled(1);
  testing::internal::CaptureStdout();  // the history's announcement
  const int configured = psx_rewind_configure(0x1234, 0x80010000u);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(configured, 1);
  g_fakes.runtime_menu_opens = 1;
  host_keymap_load(nullptr);  // the default keys: F8 opens and closes the browser
  host_.stop();
  static std::atomic<bool> s_client_done;
  for (const int headless : {1, 0}) {
    SCOPED_TRACE(headless);
    g_headless = headless;
    s_client_done = false;
    ASSERT_EQ(psx_rewind_toggle(), 1);
    json status, menu, key;
    std::thread client([&] {
      status = ask(R"({"cmd":"rewind_status"})");
      menu = ask(R"({"cmd":"runtime_menu","op":"open"})");
      if (!headless) key = ask(R"({"cmd":"host_key","name":"F8"})");
      s_client_done = true;
    });
    // Without a window no request closes the browser: the fence does once the client has its answers.
    const int turns = run_fenced(
        rewind_host_pause_loop, [] { psx_rewind_cancel(); },
        headless ? +[] { return s_client_done.load(); } : +[] { return false; });
    client.join();
    EXPECT_LT(turns, kTurnLimit);
    EXPECT_EQ(status["open"], true);
    EXPECT_EQ(menu["ok"], false);
    EXPECT_EQ(menu["open"], false);
    EXPECT_FALSE(g_fakes.runtime_menu_shown);
    if (!headless) {
      EXPECT_EQ(key["ok"], true);
    }
    EXPECT_EQ(psx_rewind_is_open(), 0);
  }
  psx_rewind_shutdown();
  psx_rewind_set_enabled(0);
  host_.start();
}

TEST_F(HostDebugCommands, PauseStackHotKeysAndPresenterChecks) {
  json r = ask(R"({"cmd":"host_pause","on":0})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["depth"], 0);
  EXPECT_EQ(ask(R"({"cmd":"host_pause","on":1})")["depth"], 1);
  EXPECT_EQ(ask(R"({"cmd":"host_pause"})")["depth"], 1);
  EXPECT_EQ(ask(R"({"cmd":"host_pause","on":0})")["depth"], 0);

  r = ask(R"({"cmd":"debug_key","key":5})");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["state"], "unavailable (debug tools not built)");
  r = ask(R"({"cmd":"debug_key","key":50})");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["state"], "");

  struct Aspect {
    const char* request;
    bool ok;
  };
  for (const Aspect& c : {Aspect{R"({"cmd":"display_aspect","num":16,"den":10})", true},
                          Aspect{R"({"cmd":"display_aspect","num":3,"den":4})", false},
                          Aspect{R"({"cmd":"display_aspect","num":100,"den":9})", false}}) {
    r = ask(c.request);
    EXPECT_EQ(r["ok"], c.ok) << c.request;
    if (!c.ok) {
      EXPECT_EQ(r["error"], "invalid display aspect (4:3 or wider, terms 1..99)") << c.request;
    }
  }
  ask(R"({"cmd":"display_aspect","num":4,"den":3})");
  EXPECT_EQ(ask(R"({"cmd":"window_size","w":63,"h":100})")["error"], "need a window and 64<=w,h<=16384");

  r = ask(R"({"cmd":"netplay_status"})");
  EXPECT_EQ(r["active"], 0);
  EXPECT_EQ(r["architecture"], "off");
  EXPECT_EQ(ask(R"({"cmd":"menu_host"})")["ok"], true);
}

TEST_F(HostDebugCommands, ModCommandsAndResidentCacheWithoutAPlan) {
  EXPECT_EQ(ask(R"({"cmd":"mod_cmd"})")["error"], "name required");
  EXPECT_EQ(ask(R"({"cmd":"mod_cmd","name":"spawn"})")["error"], "unknown mod command");
  json r = ask(R"({"cmd":"mod_counters"})");
  EXPECT_TRUE(r["counters"].empty());
  EXPECT_EQ(r["overflow"], 0);
  EXPECT_EQ(ask(R"({"cmd":"resident_events","count":0})")["error"], "count must be positive");
  EXPECT_TRUE(ask(R"({"cmd":"resident_status"})")["packs"].is_array());
  r = ask(R"({"cmd":"resident_events"})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["capacity"], 8192);
  EXPECT_TRUE(r["entries"].is_array());
}

}  // namespace
