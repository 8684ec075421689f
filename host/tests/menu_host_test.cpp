// The menu host's callbacks and its request service with a recording provider: posting (a later
// post wins), restart bits, session settings, the overlay pause, the input sink, disc requests, state
// requests and the relaunch exits (in a child that re-runs this binary).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_overlay.h"
#include "host/host_video_globals.h"
#include "host/host_window.h"
#include "host/menu_host.h"
#include "host/pause_loops.h"
#include "host/tests/host_test_support.h"
#include "host/tests/relaunch_probe.h"
#include "input/host_keymap.h"
#include "mods/mod_services.h"
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_menu_host.h"
#include "render/gl/sdl_video_init.h"
#include "state/launcher_interface.h"
#include "testing/child_process.h"

namespace {

// Calls the stubs and the provider receive, in order. Tests mostly compare the whole list, so an
// extra, missing or reordered call fails them.
std::vector<std::string> g_log;
// Backs both the provider's open query and its set_open. Tests also write it directly, which opens
// or closes the menu without adding a log entry.
int g_open = 0;
// What the stubbed tray returns. A non-zero value drives the service's "Disc unavailable" path.
int g_tray_answer = 0;

void note(const std::string& s) { g_log.push_back(s); }

PsxMenuProvider g_provider = {
    2,
    "recorder",
    nullptr,
    nullptr,
    [](void*, const void*) {
      note("event");
      // 7 is a marker: the sink's own answers in these tests are 0 and 1, so a 7 proves that the
      // event was forwarded here.
      return 7;
    },
    [](void*) { return g_open; },
    [](void*, int open) {
      g_open = open;
      note("set_open " + std::to_string(open));
    },
    nullptr,
    nullptr,
};

}  // namespace

// Neighbours the service calls, recorded.
void host_volume_set(int v) { note("volume " + std::to_string(v)); }
// Two discs make 1 and 2 the valid numbers for mh_disc_insert, and give the "disc_count":2 of the
// status line.
int psx_disc_tray_disc_count() { return 2; }
int psx_disc_tray_cycle(uint32_t disc, uint32_t) {
  note("tray " + std::to_string(disc));
  return g_tray_answer;
}
void host_osd_push(const char* text, int ms) { note(std::string("osd ") + text + " " + std::to_string(ms)); }
int savestate_submit_slot(int slot, int save) {
  note("slot " + std::to_string(slot) + " " + std::to_string(save));
  return 1;
}
// Printed instead of logged: the exit tests run the service in a child process, and the parent can
// check only its output and exit code.
void psx_crash_trace_set_exit_origin(const char* origin) { std::printf("exit origin %s\n", origin); }
// This answer and the next are fixed, so tests here see options that can change live and are not
// host-only; the log then shows a "live" call after each "option" call.
int psx_mod_option_live_capable(const char*, const char*) { return 1; }
int psx_mod_option_live_host_only(const char*, const char*) { return 0; }
int psx_mod_feature_set_option(const char* p, const char* f, const char* o, const char* v) {
  note(std::string("option ") + p + "/" + f + "/" + o + "=" + v);
  return 1;
}
int psx_mod_set_option_live(const char* p, const char* f, const char* o, const char* v) {
  note(std::string("live ") + p + "/" + f + "/" + o + "=" + v);
  return 1;
}
int psx_mod_feature_enable(const char* p, const char* f, int on) {
  note(std::string("enable ") + p + "/" + f + " " + std::to_string(on));
  return 1;
}
// What the built-in plug-ins read of the running feature (linked in with the host's registration).
int psx_mod_current_option_value(const char*, char* out, int size) {
  // Leaves an empty, terminated string when there is room, and answers 0 for no value.
  if (out && size > 0) out[0] = '\0';
  return 0;
}
int psx_mod_current_resource_path(const char*, char* out, int size) {
  if (out && size > 0) out[0] = '\0';
  return 0;
}
int psx_mod_save_selection() {
  note("save_selection");
  return 1;
}
// The mod selection the look rows read: selected and active features, option values.
std::vector<std::string> g_selected, g_active;
// One value shared by whichever package, feature and option is asked for; empty means that no
// value is stored and the query answers 0.
std::string g_option_value;
// Matches on the feature id alone. The package is ignored, so the lists hold ids such as "pgxp"
// without their package.
int psx_mod_feature_selected(const char*, const char* f) {
  return std::find(g_selected.begin(), g_selected.end(), f) != g_selected.end();
}
int psx_mod_feature_active(const char*, const char* f) {
  return std::find(g_active.begin(), g_active.end(), f) != g_active.end();
}
int psx_mod_option_value(const char*, const char*, const char*, char* out, uint32_t size) {
  if (g_option_value.empty()) return 0;
  std::snprintf(out, size, "%s", g_option_value.c_str());
  return 1;
}

namespace {

// Run by the relaunched copy only.
TEST(MenuRelaunchProbe, PrintsItsArguments) {
  // The relaunch tests pass a filter that selects only this test, so the new copy of the binary
  // prints its arguments and exits 0. In an ordinary run it is skipped.
  if (!relaunch_probe_print()) GTEST_SKIP();
}

// The menu host keeps its state in globals that outlive a test, so each test starts with the
// recording provider attached, the menu closed and no pause held.
class MenuHost : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_open = 0;
    g_tray_answer = 0;
    g_ovl = &g_provider;
    g_ovl_on = true;
    // OverlayPauseFollowsTheWishAndTheOpenMenu leaves its refusing probe installed; without this
    // reset later tests could not push a pause.
    psx_host_pause_set_refuse_probe(nullptr);
    while (psx_host_pause_depth() > 0) psx_host_pause_pop();
    g_ovl_pause_held = false;
    g_ovl_pause_wanted = 0;
  }
  void TearDown() override {
    g_ovl = nullptr;
    g_ovl_on = false;
  }
};

// An exit is posted as its kind plus one, which leaves 0 to mean nothing posted: kind 2 posts 3.
// Kinds outside 0 to 2, such as 7 and -1, post 1, the same as kind 0.
TEST_F(MenuHost, ExitKindsPostAndTheLaterPostWins) {
  const struct {
    int kind, posted;
  } exits[] = {{0, 1}, {1, 2}, {2, 3}, {7, 1}, {-1, 1}};
  for (const auto& e : exits) {
    mh_request_exit(e.kind);
    // The exchange takes the request back out. Left in place, it would make host_pause_service
    // below end the test process.
    EXPECT_EQ(g_ovl_exit.exchange(0), e.posted) << e.kind;
  }
  // Both posts come before a service turn, so 60 replaces 30 and the getter already reports 60.
  // Two turns then log a single volume call: the post is consumed by the first.
  EXPECT_EQ(mh_session_set(2, 30), 1);
  EXPECT_EQ(mh_session_set(2, 60), 1);
  int v = -1;
  EXPECT_EQ(mh_session_get(2, &v), 1);
  EXPECT_EQ(v, 60);
  host_pause_service();
  host_pause_service();
  EXPECT_EQ(g_log, (std::vector<std::string>{"volume 60"}));
}

TEST_F(MenuHost, ModPostsApplyInPostingOrderAndSaveOnce) {
  // A null package is refused outright, while a null option in the next call means switching the
  // feature itself, with "true" logged as enable 1.
  EXPECT_EQ(mh_mod_set(nullptr, "f", "o", "v"), 0);
  EXPECT_EQ(mh_mod_set("pkg", "crt", nullptr, "true"), 0);  // queued, but an on/off post answers 0
  EXPECT_EQ(mh_mod_set("pkg", "crt", "scanlines", "on"), 1);
  host_pause_service();
  // Two posts lead to one save, after both have been applied. The second service turn finds the
  // queue empty and does not save again.
  EXPECT_EQ(g_log, (std::vector<std::string>{"enable pkg/crt 1", "option pkg/crt/scanlines=on",
                                             "live pkg/crt/scanlines=on", "save_selection"}));
  g_log.clear();
  host_pause_service();
  EXPECT_TRUE(g_log.empty());
}

TEST_F(MenuHost, StatusLineWithoutAProvider) {
  g_ovl = nullptr;
  g_ovl_on = false;
  mh_refresh_snapshot();
  char buf[512];
  ASSERT_GT(psx_debug_menu_host_json(buf, sizeof buf), 0);
  const std::string line = buf;
  // rfind with position 0 is a starts-with test. The text is a run of members without an opening
  // brace, and with no provider its name is an empty string.
  EXPECT_EQ(line.rfind("\"provider\":\"\",\"attached\":0,\"default_selection\":0,\"open\":0,", 0), 0u) << line;
  EXPECT_NE(line.find("\"disc_count\":2,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"p2_device\":0,"), std::string::npos) << line;
  // Eight bytes hold seven characters and the terminator, so the text is cut after "provid with
  // its leading quote.
  char tiny[8];
  psx_debug_menu_host_json(tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny), "\"provid");
}

TEST_F(MenuHost, StateAndDiscRequests) {
  // Valid slots are 0 to 11, so 12 and -1 are refused at the call and never reach the request
  // word.
  EXPECT_EQ(mh_state_slot_count(), 12);
  EXPECT_EQ(mh_state_save(12), 0);
  EXPECT_EQ(mh_state_save(-1), 0);
  EXPECT_EQ(mh_state_save(11), 1);
  // Saving slot 11 posts 0x10C, which is 0x100 plus 11 + 1. The service turns it back into slot 11
  // with the save argument 1.
  EXPECT_EQ(g_ovl_state_req.load(), 0x10C);
  host_pause_service();
  EXPECT_EQ(g_log, (std::vector<std::string>{"slot 11 1"}));
  mh_refresh_snapshot();
  // Disc numbers start at 1. With two discs, 0 and 3 answer -1, while 2 is accepted with 0 and
  // waits for the service.
  EXPECT_EQ(mh_disc_insert(0), -1);
  EXPECT_EQ(mh_disc_insert(3), -1);
  EXPECT_EQ(mh_disc_insert(2), 0);
  // Can be set after the insert was accepted, because the tray is called only from the service.
  // Any failure therefore shows up there: a message for 5000 ms, then the menu is opened again.
  g_tray_answer = 4;
  g_log.clear();
  testing::internal::CaptureStdout();
  host_pause_service();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_log, (std::vector<std::string>{"tray 2", "osd Disc unavailable. Check files and choose again. 5000",
                                             "set_open 1"}));
  EXPECT_NE(out.find("tessivane: in-game menu disc 2 -> 4\n"), std::string::npos) << out;
}

TEST_F(MenuHost, SessionSettingsTable) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  ASSERT_TRUE(sdl_init_video_retry(SDL_INIT_VIDEO));
  sdl_window = SDL_CreateWindow("menu", 640, 480, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr);
  // The scale is the window width over 320, to the nearest whole number. 1120 is 3.5 x 320 and
  // reads as 4, one pixel less reads as 3, and 479, just under 1.5 x 320, reads as 1.
  for (const auto& [width, scale] : std::vector<std::pair<int, int>>{{960, 3}, {1119, 3}, {1120, 4}, {479, 1}}) {
    g_video_win_w = width;
    mh_refresh_snapshot();
    int v = 0;
    EXPECT_EQ(mh_session_get(1, &v), 1);
    EXPECT_EQ(v, scale) << width;
  }
  // An out-of-range value is refused, and an accepted one can be read back before any service
  // turn. Id 13 is not in the table, so both set and get answer 0.
  EXPECT_EQ(mh_session_set(9, 3), 0);
  EXPECT_EQ(mh_session_set(9, 2), 1);
  int v = -1;
  EXPECT_EQ(mh_session_get(9, &v), 1);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(mh_session_set(13, 1), 0);
  EXPECT_EQ(mh_session_get(13, &v), 0);
  EXPECT_EQ(mh_session_get(2, nullptr), 0);
  EXPECT_EQ(mh_session_set(1, 5), 0);
  EXPECT_EQ(mh_session_set(1, 3), 1);
  EXPECT_EQ(mh_session_set(1, 2), 1);
  host_pause_service();
  int w = 0, h = 0;
  // Window resizes can be asynchronous in SDL, so wait for the pending change before reading the
  // size.
  SDL_SyncWindow(sdl_window);
  SDL_GetWindowSize(sdl_window, &w, &h);
  EXPECT_EQ(w, 640);  // the later scale post, 2 x 320
  EXPECT_EQ(h, 480);
  EXPECT_EQ(g_video_win_w, 640);
  SDL_DestroyWindow(sdl_window);
  // The pointer is a global shared with the host code and must not outlive the window into the
  // next test.
  sdl_window = nullptr;
  g_video_win_w = 0;
}

// This table acts at once: the window size and the volume change without a host_pause_service
// turn, unlike the mh_session_set posts.
TEST_F(MenuHost, RuntimeMenuSettingsAndTheHostTable) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  ASSERT_TRUE(sdl_init_video_retry(SDL_INIT_VIDEO));
  sdl_window = SDL_CreateWindow("runtime menu", 640, 480, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr);
  // The window height follows from the aspect: scale 3 gives a width of 3 x 320 = 960, and 960 x 3
  // / 4 = 720.
  g_video_aspect_num = 4, g_video_aspect_den = 3;
  EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 1, 3), 1);
  SDL_SyncWindow(sdl_window);
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_window, &w, &h);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 720);
  int v = 0;
  EXPECT_EQ(kRuntimeMenuHost.get(nullptr, 1, &v), 1);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 1, 5), 0);
  EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 2, 40), 1);
  EXPECT_EQ(kRuntimeMenuHost.set(nullptr, 2, 101), 0);
  EXPECT_EQ(kRuntimeMenuHost.get(nullptr, 7, &v), 0);
  EXPECT_EQ(kRuntimeMenuHost.enabled(nullptr, 1), 1);
  // Only the accepted 40 was passed on; 101 was refused before it reached the volume call.
  EXPECT_EQ(g_log, (std::vector<std::string>{"volume 40"}));
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  g_video_win_w = 0;
  // The table handed to providers.
  EXPECT_EQ(g_menu_host.version, 2u);
  EXPECT_EQ(g_menu_host.state_slot_count(), 12);
  // 12 is one past the last slot and 3 is one past the stub tray's last disc; they answer 0 and
  // null.
  EXPECT_EQ(g_menu_host.state_info(12, nullptr), 0);
  EXPECT_EQ(g_menu_host.disc_path(3), nullptr);
}

TEST_F(MenuHost, RestartBitsOfAVideoRequest) {
  mh_refresh_snapshot();
  PsxHostVideoSettings cur;
  mh_video_get(&cur);
  // Each case below starts again from the current settings, so a result shows the bits of a single
  // changed field.
  PsxHostVideoSettings want = cur;
  EXPECT_EQ(mh_video_apply(&want), 0);
  // Picks a renderer that is sure to differ from the current one, whichever that is. A renderer
  // change sets bit 0, the internal resolution change below sets bit 1.
  want.renderer = cur.renderer == 2 ? 1 : 2;
  EXPECT_EQ(mh_restart_bits(&want), 1u);
  want = cur;
  want.internal_resolution = -104;
  EXPECT_EQ(mh_restart_bits(&want), 2u);
  want = cur;
  want.fullscreen = 1;
  EXPECT_EQ(mh_restart_bits(&want) & 0x80000000u, 0u);
  // Null gives 0, the same answer as a block that changes nothing.
  EXPECT_EQ(mh_video_apply(nullptr), 0);
}

// The pause is held only while it is wished for and the menu is open, and the service is what
// pushes and pops it.
TEST_F(MenuHost, OverlayPauseFollowsTheWishAndTheOpenMenu) {
  EXPECT_EQ(mh_set_paused(1), 1);
  host_pause_service();
  EXPECT_EQ(psx_host_pause_depth(), 0);  // the menu is closed
  g_open = 1;
  host_pause_service();
  EXPECT_EQ(psx_host_pause_depth(), 1);
  EXPECT_STREQ(psx_host_pause_reason(), "overlay");
  EXPECT_EQ(psx_host_ui_capture_active(), 1);
  // Closing the menu releases the pause although the wish is still 1, which is why opening it
  // again further down makes the service try another push.
  g_open = 0;
  host_pause_service();
  EXPECT_EQ(psx_host_pause_depth(), 0);
  // A refused push is retried every turn.
  psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
  // Static, so that the lambda can count without a capture; only a captureless lambda converts to
  // the function pointer the setter takes. This probe replaces the netplay one set just before.
  static int refusals = 0;
  psx_host_pause_set_refuse_probe([](const char*) {
    ++refusals;
    return 1;
  });
  g_open = 1;
  host_pause_service();
  host_pause_service();
  // Two service turns with a refusing probe give two attempts, and the depth stays 0.
  EXPECT_EQ(refusals, 2);
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(host_pause_refuse_netplay("overlay"), 0);
  mh_set_paused(0);
}

TEST_F(MenuHost, InputSinkKeys) {
  host_keymap_load(nullptr);  // RuntimeMenu on F1
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = SDLK_F1;
  e.key.scancode = SDL_SCANCODE_F1;
  // The press is consumed with 1 and toggles the menu, so the later non-repeat press closes it
  // again.
  EXPECT_EQ(ovl_sink(&e, nullptr), 1);
  EXPECT_EQ(g_open, 1);
  e.key.repeat = true;  // a repeat is consumed without toggling
  EXPECT_EQ(ovl_sink(&e, nullptr), 1);
  EXPECT_EQ(g_open, 1);
  e.key.repeat = false;
  EXPECT_EQ(ovl_sink(&e, nullptr), 1);
  EXPECT_EQ(g_open, 0);
  e.type = SDL_EVENT_KEY_UP;
  EXPECT_EQ(ovl_sink(&e, nullptr), 7);  // anything else goes to the provider
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = SDLK_A;
  e.key.scancode = SDL_SCANCODE_A;
  EXPECT_EQ(ovl_sink(&e, nullptr), 7);
  EXPECT_EQ(ovl_sink(nullptr, nullptr), 0);
  // The two events are the F1 release and the A press. The F1 presses, the repeat and the null
  // event did not reach the provider.
  EXPECT_EQ(g_log, (std::vector<std::string>{"set_open 1", "set_open 0", "event", "event"}));
}

// The pointers refer to the characters inside v, so v must outlive the result and stay unmodified.
// The closing null is part of the argv convention and is not counted in g_main_argc.
std::vector<char*> argv_of(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

TEST_F(MenuHost, ColdRelaunchIntoTheGameDropsStateAndReplay) {
  // The child starts with a load slot and a replay file in its environment, so their removal can
  // be observed in the relaunched copy.
  const TvChildResult r = tv_run_in_child(
      {{{"TV_RELAUNCH_PROBE", "1"}, {"PSX_LOAD_SLOT", "3"}, {"PSX_REPLAY_FILE", "r.rpl"}}, {}}, [] {
        // Static, because g_main_argv keeps pointing at these strings and pointers.
        static std::vector<std::string> args = {"tessivane", "--gtest_filter=MenuRelaunchProbe.*", "--launcher"};
        static std::vector<char*> argv = argv_of(args);
        g_main_argc = int(args.size());
        g_main_argv = argv.data();
        g_ovl_session_disc = "/discs/game.cue";
        EXPECT_EQ(mh_session_set(5, 1), 1);
        mh_request_exit(2);
        host_pause_service();
        // Reached only if the service returns. A relaunch that works replaces this with the exit
        // code of the new copy, which is 0.
        return 9;
      });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("tessivane: in-game menu -> relaunch into the game\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit origin menu_relaunch"), std::string::npos) << r.out;
  // --launcher is gone, --no-launcher and the session's disc are appended, and the unrelated
  // filter argument is kept.
  EXPECT_NE(r.out.find("argv=tessivane|--gtest_filter=MenuRelaunchProbe.*|--no-launcher|--disc|/discs/game.cue|"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("load_slot=(unset)"), std::string::npos) << r.out;
}

// Kind 1 swaps --no-launcher for --launcher. Unlike the relaunch into the game, it names no disc
// and keeps PSX_LOAD_SLOT.
TEST_F(MenuHost, ReturnToTheLauncherRelaunchesWithLauncher) {
  const TvChildResult r = tv_run_in_child({{{"TV_RELAUNCH_PROBE", "1"}, {"PSX_LOAD_SLOT", "3"}}, {}}, [] {
    static std::vector<std::string> args = {"tessivane", "--no-launcher", "--gtest_filter=MenuRelaunchProbe.*"};
    static std::vector<char*> argv = argv_of(args);
    g_main_argc = int(args.size());
    g_main_argv = argv.data();
    mh_request_exit(1);
    host_pause_service();
    return 9;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("argv=tessivane|--gtest_filter=MenuRelaunchProbe.*|--launcher|"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("load_slot=3"), std::string::npos) << r.out;
}

TEST_F(MenuHost, QuitExitsZero) {
  const TvChildResult r = tv_run_in_child({}, [] {
    mh_request_exit(0);
    host_pause_service();
    // A return from the service would show as exit code 9 instead of 0.
    return 9;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("exit origin menu_quit"), std::string::npos) << r.out;
}


TEST_F(MenuHost, LauncherGameInformation) {
  g_ovl_name = "Varnock II";
  g_ovl_disc_path = "/discs/varnock.cue";
  g_ovl_lock_device = true;
  KeshLauncherCGameInfo info{};
  g_menu_host.launcher_game_info(&info);
  EXPECT_STREQ(info.platform_code, "psx");
  EXPECT_STREQ(info.title, "Varnock II");
  // The session's disc path becomes a list of one disc, numbered from 1.
  ASSERT_EQ(info.disc_count, 1);
  EXPECT_EQ(info.discs[0].number, 1);
  EXPECT_STREQ(info.discs[0].label, "Game disc");
  EXPECT_STREQ(info.discs[0].path, "/discs/varnock.cue");
  EXPECT_EQ(info.max_players, 1);
  EXPECT_EQ(info.input_device_locked, 1);
  EXPECT_EQ(info.game_running, 1) << "the menu's pages stand over the running game";
  EXPECT_EQ(info.offers_analog, 1);
  EXPECT_NE(info.verify_disc, nullptr);
  ASSERT_GE(info.renderer_count, 2);
  EXPECT_STREQ(info.renderer_labels[1], "OpenGL");
  // With flags of 0 or 1, a sum of 4 means that all four are set, and the sum of 0 below that none
  // are.
  EXPECT_EQ(info.offers_vsync + info.offers_vrr + info.offers_guncon + info.offers_mouse, 4);
  EXPECT_EQ(info.offers_internal_resolution + info.offers_rewind + info.offers_scanlines, 0);
  EXPECT_EQ(info.hides_linear_filter, 1);
  // The mod pages show the player settings beside the (idle) mod runtime's features.
  ASSERT_NE(info.mod_provider, nullptr);
  // The provider's slots are untyped: slot 14 has to be cast to the count function's type before
  // the call, and slot 0 is passed to it as the context.
  EXPECT_EQ(reinterpret_cast<KeshModFeatureCountFn>(info.mod_provider->slots[14])(info.mod_provider->slots[0]), 3);
  g_ovl_disc_path.clear();
  g_ovl_lock_device = false;
  // The same record is filled again, so disc_count has to be overwritten: with no disc path it
  // goes from 1 to 0. A null record is accepted and ignored.
  g_menu_host.launcher_game_info(&info);
  EXPECT_EQ(info.disc_count, 0);
  g_menu_host.launcher_game_info(nullptr);
}

// Player 1's and the video settings as a block; a block handed back is applied by the service: the
// volume at once, the deadzone to the player and settings.toml.
TEST_F(MenuHost, LauncherSettingsBlock) {
  HostTempDir t;
  static std::string argv0;
  // settings.toml is looked for beside the program named by argv[0]. Pointing that into the
  // temporary directory keeps the test away from real settings.
  argv0 = (t.root / "tessivane").string();
  static char* args[] = {argv0.data(), nullptr};
  char** saved_argv = g_main_argv;
  g_main_argv = args;
  mh_refresh_snapshot();
  PlayerInput& p = g_players[0];
  p.device = 1;
  p.adopted = 0;
  p.pad_mode = 1;
  // The player holds the deadzone on a scale up to 32767, the block holds it in percent: 3277
  // reads as 10, and 20 comes back as 20 x 32767 / 100 = 6553, rounded down.
  p.deadzone = 3277;
  KeshLauncherCSettings b{};
  g_menu_host.launcher_settings_get(&b);
  PsxHostVideoSettings cur;
  mh_video_get(&cur);
  EXPECT_EQ(b.Source[0], 1);
  EXPECT_EQ(b.PadMode[0], 1);
  EXPECT_EQ(b.Deadzone[0], 10);
  EXPECT_EQ(b.RendererIndex, cur.renderer);
  // The block numbers the vsync modes differently from the video settings: 0 becomes 2, -1 becomes
  // 3, 2 becomes 4 and anything else 1.
  EXPECT_EQ(b.VSync, cur.vsync == 0 ? 2 : cur.vsync == -1 ? 3 : cur.vsync == 2 ? 4 : 1);
  g_menu_host.launcher_settings_get(nullptr);

  EXPECT_EQ(g_menu_host.launcher_settings_apply(nullptr), 0);
  b.Deadzone[0] = 20;
  b.Volume = 35;
  EXPECT_EQ(g_menu_host.launcher_settings_apply(&b) & 0x80000000, 0);
  EXPECT_EQ(p.deadzone, 3277);  // posted only: nothing changes before the service
  host_pause_service();
  EXPECT_EQ(p.deadzone, 6553);
  EXPECT_NE(std::find(g_log.begin(), g_log.end(), "volume 35"), g_log.end());
  const TessivaneV4::UserSettings us = TessivaneV4::load_user_settings(t.root / "settings.toml");
  // The file stores the raw value 6553, not the percentage from the block.
  EXPECT_EQ(us.controller_deadzone_player[0], 6553);
  EXPECT_EQ(us.controller_mode[0], 1);
  g_log.clear();
  host_pause_service();  // taken once
  EXPECT_EQ(std::find(g_log.begin(), g_log.end(), "volume 35"), g_log.end());
  // The path in args belongs to the temporary directory of this test, so the global gets its
  // earlier value back.
  g_main_argv = saved_argv;
  p.deadzone = 3277;
}


TEST_F(MenuHost, LookRowsFollowTheModSelection) {
  // The fixture does not reset the stubbed mod selection, so this test clears it here and again at
  // its end. mh_look_reset drops values posted earlier.
  g_selected.clear(), g_active.clear(), g_option_value.clear();
  mh_look_reset();
  mh_refresh_snapshot();
  for (const int id : {6, 7, 8, 10, 11, 12}) EXPECT_EQ(mh_session_enabled(id), 1) << id;
  int v = -1;
  // Not selected: the first value, switches off.
  EXPECT_EQ(mh_session_get(6, &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(mh_session_get(7, &v), 1);
  EXPECT_EQ(v, 0);
  // Selected with a known value: its index; an unknown value reads as the first.
  g_selected = {"image-filtering", "pgxp"};
  g_option_value = "xbr";
  EXPECT_EQ(mh_session_get(12, &v), 1);
  EXPECT_EQ(v, 3);
  g_option_value = "weird";
  EXPECT_EQ(mh_session_get(11, &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(mh_session_get(7, &v), 1);
  EXPECT_EQ(v, 1);

  // The first value of an unselected feature is recorded without a post.
  EXPECT_EQ(mh_session_set(6, 0), 1);
  EXPECT_EQ(mh_session_set(6, 7), 0);  // outside the list
  // Another value selects the feature and posts the option; it takes effect when the feature activates.
  EXPECT_EQ(mh_session_set(6, 3), 2);
  EXPECT_EQ(mh_session_get(6, &v), 1);
  EXPECT_EQ(v, 3);  // the posted value
  // An active feature's option applies live.
  g_active = {"image-filtering", "pgxp"};
  EXPECT_EQ(mh_session_set(11, 1), 1);
  // On/off rows: 2 when the wish differs from the running session.
  EXPECT_EQ(mh_session_set(7, 0), 2);
  EXPECT_EQ(mh_session_set(8, 0), 1);
  g_log.clear();
  host_pause_service();
  // Id 6 was unselected, so its option is preceded by an enable; index 3 is sent as "4x". Id 11
  // was already selected and sends only its option. Id 8 still posts its enable 0 although it
  // answered 1, and one save closes the batch.
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "enable psx.enhancement.internal-resolution/internal-resolution 1",
                       "option psx.enhancement.internal-resolution/internal-resolution/resolution=4x",
                       "live psx.enhancement.internal-resolution/internal-resolution/resolution=4x",
                       "option psx.enhancement.image-filtering/image-filtering/smoothing=smooth",
                       "live psx.enhancement.image-filtering/image-filtering/smoothing=smooth",
                       "enable psx.enhancement.pgxp/pgxp 0", "enable psx.enhancement.crt-filter/crt-filter 0",
                       "save_selection"}));
  // A new session forgets the posted values.
  mh_look_reset();
  // The stubs never add the feature to g_selected, so once the posted 3 is forgotten the row falls
  // back to the first value.
  EXPECT_EQ(mh_session_get(6, &v), 1);
  EXPECT_EQ(v, 0);
  g_selected.clear(), g_active.clear(), g_option_value.clear();
}

}  // namespace
