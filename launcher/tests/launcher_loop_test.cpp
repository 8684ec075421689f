// The real frame loop over a real (hidden) launcher window: SDL events are pushed into the queue,
// widgets are found by label through ImGui's item hooks, and the framebuffer is read back through
// the debug script's screenshot. Each case runs in a child with its own environment and needs a
// display (scripts/run-tests starts a private Xvfb); without one they skip.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/png_write.h"
#include "common/psx_env.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "host/card_service.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_card_manager.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_item_probe.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/tests/launcher_fake_mods.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/child_process.h"
#include "testing/test_time.h"

namespace {

bool have_display() {
  const char* d = psx_env_get("DISPLAY");
  return d && *d;
}

// One launcher window with a PS1 model whose PLAY is enabled, driven frame by frame.
struct Window {
  LauncherPlatform p{};
  std::unique_ptr<LauncherModel> m = launcher_test_model();
  LauncherTheme th = launcher_theme_for_code("PS");
  LauncherLoop* loop = nullptr;

  bool open(const KeshLauncherCGameInfo& info, bool playable = true, const char* script = nullptr) {
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    if (playable) {
      m->rom_loaded = 1;
      std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", "700 MB");
      m->disc_verdict = 1;
      m->bios_ready = 1;
    }
    if (!launcher_platform_open(&p, "t", 1100, 880)) return false;
    launcher_debug_init(script);
    loop = launcher_loop_begin(&p, m.get(), &th);
    if (loop) launcher_probe_enable(true);
    return loop != nullptr;
  }
  bool frame() {
    launcher_probe_clear();
    return launcher_loop_frame(loop);
  }
  int close() {
    const int v = launcher_loop_end(loop);
    launcher_platform_close(&p);
    return v;
  }
  void push(SDL_Event e) { SDL_PushEvent(&e); }
  void click(float x, float y) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = SDL_GetWindowID(p.window);
    e.motion.x = x;
    e.motion.y = y;
    push(e);
    SDL_Event b{};
    b.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    b.button.windowID = e.motion.windowID;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.down = true;
    b.button.clicks = 1;
    b.button.x = x;
    b.button.y = y;
    push(b);
  }
  void release(float x, float y) {
    SDL_Event b{};
    b.type = SDL_EVENT_MOUSE_BUTTON_UP;
    b.button.windowID = SDL_GetWindowID(p.window);
    b.button.button = SDL_BUTTON_LEFT;
    b.button.x = x;
    b.button.y = y;
    push(b);
  }
};

int run_window_case(const TvChildEnv& env, const std::function<int()>& body, std::string* err = nullptr) {
  const TvChildResult r = tv_run_in_child(env, body);
  if (err) *err = r.err;
  return r.exited ? r.exit_code : 100 + r.signal;
}

TEST(LauncherLoop, SmokeFramesCloseWithoutAnIniFile) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  std::string err;
  const int code = run_window_case(launcher_test_window_env({{"LNG_SMOKE_FRAMES", "3"}}), [] {
    Window w;
    if (!w.open(launcher_test_ps1_info())) return 1;
    while (w.frame()) {
    }
    if (launcher_loop_frames(w.loop) != 3) return 10 + launcher_loop_frames(w.loop);
    const int v = w.close();
    if (v != 2) return 20 + v;
    return std::filesystem::exists("imgui.ini") ? 30 : 0;
  }, &err);
  EXPECT_EQ(code, 0) << err;
}

// Left alone, the window waits for events between frames (at most a second); an event, a job or a
// redraw something asked for ends the wait at once.
TEST(LauncherLoop, IdleWindowWaitsUntilSomethingMoves) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  std::string err;
  const int code = run_window_case(launcher_test_window_env(), [] {
    Window w;
    if (!w.open(launcher_test_ps1_info(), true, "")) return 1;  // a script steps every frame: none here
    // Frames run at the frame rate while the opening settles.
    for (int i = 0; i < 100000 && launcher_loop_idle_ms(w.loop) == 0; ++i) w.frame();
    const int idle = launcher_loop_idle_ms(w.loop);
    if (idle <= 0 || idle > 1000) return 10;
    launcher_redraw_within(0.05);
    if (launcher_loop_idle_ms(w.loop) > 50) return 11;
    w.m->job_busy = 1;
    if (launcher_loop_idle_ms(w.loop) != 0) return 12;
    w.m->job_busy = 0;
    w.frame();  // the frame that drew what was asked for asks nothing more
    if (launcher_loop_idle_ms(w.loop) <= 50) return 13;
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = SDL_GetWindowID(w.p.window);
    e.motion.x = e.motion.y = 40.0f;
    w.push(e);
    launcher_loop_wait_idle(w.loop);  // returns on the queued event
    w.frame();
    if (launcher_loop_idle_ms(w.loop) != 0) return 14;
    w.close();
    return 0;
  }, &err);
  EXPECT_EQ(code, 0) << err;
}

// PLAY: one disabled "Launching..." frame, then the verdict; the picture shows the backdrop and PLAY lit.
TEST(LauncherLoop, PlayAnnouncesOneFrameThenLaunches) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  const std::string shot = s.path("play.png").string();
  std::string err;
  const int code = run_window_case(launcher_test_window_env(), [&] {
    Window w;
    if (!w.open(launcher_test_ps1_info(), true, ("wait:2;shot:" + shot + ";wait:100000").c_str())) return 1;
    for (int i = 0; i < 6; ++i) w.frame();
    const LauncherProbeItem* play = launcher_probe_find("##play");
    if (!play) return 2;
    const float x = (play->x0 + play->x1) * 0.5f, y = (play->y0 + play->y1) * 0.5f;
    w.click(x, y);
    w.frame();
    w.release(x, y);
    int announced_frames = 0;
    for (int i = 0; i < 20 && w.frame(); ++i)
      if (w.m->launch_state == 2) ++announced_frames;
    if (announced_frames != 1) return 10 + announced_frames;
    const int v = w.close();
    return v == 1 ? 0 : 20 + v;
  }, &err);
  ASSERT_EQ(code, 0) << err;
  int wd = 0, ht = 0;
  uint8_t* px = launcher_image_load_rgba(shot.c_str(), &wd, &ht);
  ASSERT_NE(px, nullptr) << err;
  auto at = [&](int x, int y, int c) { return static_cast<int>(px[(static_cast<size_t>(y) * wd + x) * 4 + c]); };
  // Top corners: window_bg under a tenth of the accent; bottom corners: window_bg.
  const int top[3] = {14, 23, 43}, bottom[3] = {10, 12, 20};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(at(0, 0, c), top[c], 2) << c;
    EXPECT_NEAR(at(wd - 1, 0, c), top[c], 2) << c;
    EXPECT_NEAR(at(0, ht - 1, c), bottom[c], 2) << c;
    EXPECT_NEAR(at(wd - 1, ht - 1, c), bottom[c], 2) << c;
  }
  // PLAY is lit: the button's left part (clear of the label) is accent blue.
  bool lit = false;
  for (int y = ht - 80; y < ht - 20 && !lit; ++y)
    for (int x = wd - 240; x < wd - 200 && !lit; ++x) lit = at(x, y, 2) > 180 && at(x, y, 0) < 80;
  EXPECT_TRUE(lit);
  launcher_image_free(px);
}

// PLAY over a provider whose commit fails: the launcher stays, on the Mods view (fifty features,
// grouped) with the provider's reason.
TEST(LauncherLoop, FailedModCommitLandsOnTheModsView) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  const std::string shot = s.path("mods.png").string();
  std::string err;
  const int code = run_window_case(launcher_test_window_env(), [&] {
    FakeMods fake;
    static const char* const kGroups[] = {"", "Audio", "Camera", "Visual", "Gameplay"};
    for (int i = 0; i < 50; ++i) {
      char id[16], name[32];
      std::snprintf(id, sizeof id, "f%02d", i);
      std::snprintf(name, sizeof name, "Feature %02d", i);
      fake.add_feature("org.example.pack", id, name, kGroups[i % 5], i % 3 == 0);
    }
    fake.commit_ok = false;
    fake.error = "plan refused: feature f03 needs a donor disc";
    KeshLauncherCGameInfo info = launcher_test_ps1_info();
    info.mod_provider = &fake.table;
    Window w;
    if (!w.open(info, true, ("wait:12;shot:" + shot + ";wait:100000").c_str())) return 1;
    for (int i = 0; i < 4; ++i) w.frame();
    const LauncherProbeItem* play = launcher_probe_find("##play");
    if (!play) return 2;
    const float x = (play->x0 + play->x1) * 0.5f, y = (play->y0 + play->y1) * 0.5f;
    w.click(x, y);
    w.frame();
    w.release(x, y);
    for (int i = 0; i < 14; ++i) w.frame();
    if (w.m->view != 4 || w.m->exit_request != 0 || w.m->launch_state != 0) return 3;
    if (std::strcmp(w.m->mod_message, fake.error.c_str()) != 0) return 4;
    if (fake.calls.empty() || fake.calls.back().rfind("commit ", 0) != 0) return 5;
    // The list shows from its first row (the window may still be settling its size).
    for (int i = 0; i < 60 && !launcher_probe_find("Feature 00\norg.example.pack"); ++i) w.frame();
    if (!launcher_probe_find("Feature 00\norg.example.pack")) return 6;
    w.p.close_requested = 1;
    const int v = w.close();
    return v == 2 ? 0 : 20 + v;
  }, &err);
  ASSERT_EQ(code, 0) << err;
  EXPECT_TRUE(std::filesystem::exists(shot));
}

std::atomic<bool> s_commit_gate{false};
int gated_commit(void* u, const char* game) {
  while (!s_commit_gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  static_cast<FakeMods*>(u)->calls.push_back(std::string("commit ") + game);
  return 1;
}

// PLAY over a provider that prepares: the commit runs on a worker while "Preparing game" shows;
// closing the window then waits for it and closes even though it succeeded.
TEST(LauncherLoop, CloseDuringAModCommitJobWaitsForIt) {
  if (!have_display()) GTEST_SKIP() << "no display";
  std::string err;
  const int code = run_window_case(launcher_test_window_env(), [&] {
    FakeMods fake;
    fake.enable_prepare();
    fake.table.slots[12] = reinterpret_cast<void*>(&gated_commit);
    KeshLauncherCGameInfo info = launcher_test_ps1_info();
    info.mod_provider = &fake.table;
    Window w;
    if (!w.open(info)) return 1;
    std::snprintf(w.m->rom_path, sizeof w.m->rom_path, "%s", "/games/demo.cue");
    // Background preparation asks once the window idles; a commit run is needed, so a job starts.
    for (int i = 0; i < 60 && !mod_commit_job_running(); ++i) w.frame();
    if (!mod_commit_job_running()) return 2;
    SDL_Event q{};
    q.type = SDL_EVENT_QUIT;
    w.push(q);
    for (int i = 0; i < 5; ++i)
      if (!w.frame()) return 3;  // the job still runs: the window stays
    if (!ImGui::FindWindowByName("Preparing game##launch_commit")) return 4;
    s_commit_gate.store(true);
    int frames = 0;
    while (w.frame() && frames < 500) ++frames;
    if (frames >= 500) return 5;
    const int v = w.close();
    return v == 2 && fake.calls.size() == 1 ? 0 : 20 + v;
  }, &err);
  ASSERT_EQ(code, 0) << err;
}

std::atomic<bool> s_job_gate{false};
int held_job(const char*, char* out, size_t out_size, char* msg, size_t msg_size, void*, void*) {
  while (!s_job_gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::snprintf(out, out_size, "%s", "/out/product");
  if (msg_size) msg[0] = '\0';
  return 1;
}

TEST(LauncherLoop, CloseDuringASetupJobWaitsForIt) {
  if (!have_display()) GTEST_SKIP() << "no display";
  std::string err;
  const int code = run_window_case(launcher_test_window_env(), [] {
    KeshLauncherCGameInfo info = launcher_test_ps1_info();
    info.codegen_host = 1;
    info.rebuild_game = reinterpret_cast<KeshLauncherCFn>(&held_job);
    Window w;
    if (!w.open(info)) return 1;
    w.frame();
    if (!lm_job_start(w.m.get(), kSetupJobRebuild, "/in", nullptr, "Building")) return 2;
    SDL_Event q{};
    q.type = SDL_EVENT_QUIT;
    w.push(q);
    for (int i = 0; i < 10; ++i)
      if (!w.frame()) return 3;  // stays open while the job runs
    if (!w.p.close_requested) return 4;
    s_job_gate = true;
    int frames = 0;
    while (w.frame() && frames < 10000) ++frames;
    const int v = w.close();
    return v == 2 || v == 3 ? 0 : 20 + v;
  }, &err);
  EXPECT_EQ(code, 0) << err;
}

TEST(LauncherLoop, ModBindingCaptureTable) {
  if (!have_display()) GTEST_SKIP() << "no display";
  std::string err;
  const int code = run_window_case(launcher_test_window_env(), [] {
    Window w;
    if (!w.open(launcher_test_ps1_info())) return 1;
    w.frame();
    const SDL_WindowID id = SDL_GetWindowID(w.p.window);
    auto key = [&](SDL_Scancode sc, SDL_Keycode k, bool repeat) {
      SDL_Event e{};
      e.type = SDL_EVENT_KEY_DOWN;
      e.key.windowID = id;
      e.key.scancode = sc;
      e.key.key = k;
      e.key.down = true;
      e.key.repeat = repeat;
      return e;
    };
    auto mouse = [&](int button) {
      SDL_Event e{};
      e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
      e.button.windowID = id;
      e.button.button = static_cast<Uint8>(button);
      e.button.down = true;
      return e;
    };
    auto wheel = [&](float y, bool flipped) {
      SDL_Event e{};
      e.type = SDL_EVENT_MOUSE_WHEEL;
      e.wheel.windowID = id;
      e.wheel.y = y;
      e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
      return e;
    };
    struct Case {
      const char* name;
      SDL_Event e;
      bool allow_wheel;
      const char* want;
      bool active_after;
    };
    const Case cases[] = {
        {"escape", key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, false), true, "", false},
        {"repeat", key(SDL_SCANCODE_A, SDLK_A, true), false, "", true},
        {"key", key(SDL_SCANCODE_A, SDLK_A, false), false, "key:4", true},
        {"high scancode", key(static_cast<SDL_Scancode>(511), SDLK_UNKNOWN, false), false, "key:511", true},
        {"mouse 1", mouse(1), false, "mouse:1", true},
        {"mouse 5", mouse(5), false, "mouse:5", true},
        {"mouse 6", mouse(6), false, "", true},
        {"wheel refused", wheel(1, false), false, "", true},
        {"wheel up", wheel(1, false), true, "wheel:up", true},
        {"wheel down", wheel(-2, false), true, "wheel:down", true},
        {"wheel flipped", wheel(1, true), true, "wheel:down", true},
    };
    int i = 0;
    for (const Case& c : cases) {
      ++i;
      s_mod_binding_capture = LauncherModBindingCapture{};
      s_mod_binding_capture.active = true;
      s_mod_binding_capture.allow_wheel = c.allow_wheel;
      SDL_Event e = c.e;
      SDL_PushEvent(&e);
      if (!w.frame()) return 2;
      if (std::strcmp(s_mod_binding_capture.result, c.want) != 0 || s_mod_binding_capture.active != c.active_after) {
        std::fprintf(stderr, "case %s: result '%s' active %d\n", c.name, s_mod_binding_capture.result,
                     s_mod_binding_capture.active);
        return 10 + i;
      }
    }
    s_mod_binding_capture = LauncherModBindingCapture{};
    w.close();
    return 0;
  }, &err);
  EXPECT_EQ(code, 0) << err;
}

// The first pad press only arms gamepad navigation: with the cursor always shown and PLAY focused,
// that press must not also press PLAY; a later press does.
TEST(LauncherLoop, PadPressThatArmsNavigationPressesNothing) {
  if (!have_display()) GTEST_SKIP() << "no display";
  std::string err;
  const int code = run_window_case(launcher_test_window_env({{"LNG_NAV_ALWAYS", "1"}}), [] {
    // The hidden window never has the focus SDL wants before it reports pad buttons.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    Window w;
    if (!w.open(launcher_test_ps1_info())) return 1;
    const SDL_JoystickID id = launcher_test_attach_pad("virtual pad");
    if (!id) return 2;
    SDL_Joystick* j = SDL_OpenJoystick(id);
    for (int i = 0; i < 5; ++i) w.frame();
    const SDL_GamepadButton activate = ImGui::GetIO().ConfigNavSwapGamepadButtons ? SDL_GAMEPAD_BUTTON_EAST
                                                                                  : SDL_GAMEPAD_BUTTON_SOUTH;
    auto press = [&](bool down) {
      SDL_SetJoystickVirtualButton(j, activate, down);
      SDL_UpdateJoysticks();
      for (int i = 0; i < 4; ++i) w.frame();
    };
    press(true);
    press(false);
    if (w.m->launch_state != 0) return 10 + w.m->launch_state;  // the arming press pressed PLAY
    press(true);
    press(false);
    const int after = w.m->launch_state;
    SDL_CloseJoystick(j);
    SDL_DetachVirtualJoystick(id);
    w.close();
    return after != 0 ? 0 : 20;  // navigation is on now: the next press plays
  }, &err);
  EXPECT_EQ(code, 0) << err;
}

// The window opens wholly inside the usable area, however the area compares with the size asked for
// (1100 x 880, the launcher's default): cut down when it does not fit, never left where it was. The
// window is shown: a hidden one is never placed. Nothing is clicked, so the focus does not matter.
TEST(LauncherLoop, WindowOpensInsideTheUsableArea) {
  if (!have_display()) GTEST_SKIP() << "no display";
  struct Case {
    const char* area;
    int w, h;
  } cases[] = {{"1280x720", 1280, 720}, {"1024x600", 1024, 600}, {"1280x1024", 1280, 1024}, {"900x1000", 900, 1000}};
  for (const Case& c : cases) {
    std::string err;
    const TvChildEnv shown{{{"LNG_FORCE_USABLE_BOUNDS", c.area}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                           {"LNG_SCRIPT", "LNG_TEST_HIDDEN", "LNG_FORCE_SCALE"}};
    const int code = run_window_case(shown, [&] {
      LauncherPlatform p{};
      if (!launcher_platform_open(&p, "t", 1100, 880)) return 1;
      SDL_SyncWindow(p.window);
      int x = -1, y = -1, w = 0, h = 0;
      SDL_GetWindowPosition(p.window, &x, &y);
      SDL_GetWindowSize(p.window, &w, &h);
      std::fprintf(stderr, "window %d,%d %dx%d\n", x, y, w, h);
      launcher_platform_close(&p);
      return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= c.w && y + h <= c.h ? 0 : 2;
    }, &err);
    EXPECT_EQ(code, 0) << c.area << ": " << err;
  }
}

// The window of a game the host names nothing for is called after the disc the header shows, and
// follows the disc; a named game keeps the host's title.
TEST(LauncherLoop, WindowTitleFollowsTheDiscOfAnUnnamedGame) {
  if (!have_display()) GTEST_SKIP() << "no display";
  std::string err;
  const int code = run_window_case(launcher_test_window_env(), [] {
    const struct {
      const char* host_title;
      const char *path, *serial, *window;
    } steps[] = {{nullptr, "/g/x.cue", "SLUS-12345", "SLUS-12345 - Launcher"},
                 {nullptr, "/g/Crash (USA).cue", "", "Crash (USA) - Launcher"},
                 {"Named", "/g/x.cue", "SLUS-12345", "t"}};
    int step = 0;
    for (const auto& s : steps) {
      ++step;
      KeshLauncherCGameInfo info = launcher_test_ps1_info();
      info.title = s.host_title;
      Window w;
      if (!w.open(info)) return 10 * step;
      std::snprintf(w.m->rom_path, sizeof w.m->rom_path, "%s", s.path);
      std::snprintf(w.m->disc_serial, sizeof w.m->disc_serial, "%s", s.serial);
      w.frame();
      const std::string title = SDL_GetWindowTitle(w.p.window);
      w.close();
      std::fprintf(stderr, "title \"%s\"\n", title.c_str());
      if (title != s.window) return 10 * step + 1;
    }
    return 0;
  }, &err);
  EXPECT_EQ(code, 0) << err;
}

// The tab of this frame's tab bars named `name`, with its bar; false when none is drawn.
bool find_tab(const char* name, ImGuiTabBar** bar, ImGuiTabItem** tab) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int n = 0; n < g.TabBars.GetMapSize(); ++n)
    if (ImGuiTabBar* b = g.TabBars.TryGetMapData(n))
      for (ImGuiTabItem& t : b->Tabs)
        if (t.LastFrameVisible >= g.FrameCount - 1 && std::strcmp(ImGui::TabBarGetTabName(b, &t), name) == 0) {
          *bar = b;
          *tab = &t;
          return true;
        }
  return false;
}

// A quick click: the pointer's move, the press and the release all in one frame, on a tab the pointer
// was not over before. ImGui's tabs take a press only where the pointer hovered the frame before, so
// the press waits a frame for the move; the tab opens.
TEST(LauncherLoop, QuickClickRightAfterTheMoveOpensATab) {
  if (!have_display()) GTEST_SKIP() << "no display";
  std::string err;
  const int code = run_window_case(launcher_test_window_env(), [] {
    Window w;
    if (!w.open(launcher_test_ps1_info())) return 1;
    launcher_model_set_view(w.m.get(), 1);
    for (int i = 0; i < 6; ++i) w.frame();
    ImGuiTabBar* bar = nullptr;
    ImGuiTabItem* tab = nullptr;
    if (!find_tab("Display", &bar, &tab)) return 2;
    const ImGuiID display = tab->ID;
    if (bar->SelectedTabId == display) return 3;
    const float x = bar->BarRect.Min.x + tab->Offset + tab->Width * 0.5f;
    const float y = (bar->BarRect.Min.y + bar->BarRect.Max.y) * 0.5f;
    w.click(x, y);
    w.release(x, y);
    for (int i = 0; i < 6; ++i) w.frame();
    const bool opened = bar->SelectedTabId == display;
    w.close();
    return opened ? 0 : 4;
  }, &err);
  EXPECT_EQ(code, 0) << err;
}

TEST(LauncherLoop, PixelRatioTwoHalvesMouseCoordinates) {
  if (!have_display()) GTEST_SKIP() << "no display";
  std::string err;
  const int code = run_window_case(launcher_test_window_env({{"LNG_FORCE_SCALE", "2"}}), [] {
    Window w;
    if (!w.open(launcher_test_ps1_info())) return 1;
    w.frame();
    if (w.p.ui_ratio != 2.0f) return 2;
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = SDL_GetWindowID(w.p.window);
    e.motion.x = 400;
    e.motion.y = 300;
    SDL_PushEvent(&e);
    w.frame();
    const ImVec2 pos = ImGui::GetIO().MousePos;
    std::fprintf(stderr, "mouse at %.1f %.1f\n", pos.x, pos.y);
    w.close();
    return pos.x == 200.0f && pos.y == 150.0f ? 0 : 3;
  }, &err);
  EXPECT_EQ(code, 0) << err;
}

// A fetched cover replaces the box art at once; failed fetches say why on the status line.
int png_cover(void*, const char*, const char* out) {
  std::vector<uint8_t> px(64 * 96 * 4, 180);
  std::string bytes;
  png_encode_channels(px.data(), 64, 96, &bytes, 4);
  launcher_test_write(out, bytes);
  return 0;
}
int html_page(void*, const char*, const char* out) {
  launcher_test_write(out, "<html>" + std::string(2000, ' ') + "</html>");
  return 0;
}

TEST(LauncherLoop, CoverFetchResultsReachThePanel) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  std::filesystem::create_directories(s.path("game"));
  const std::string cfg = s.path("game/config.ini").string();
  const std::string empty_bin = s.path("bin").string();
  std::filesystem::create_directories(empty_bin);
  std::string err;
  const int code = run_window_case(launcher_test_window_env({{"PATH", empty_bin}}), [&cfg] {
    KeshLauncherCGameInfo info = launcher_test_ps1_info();
    info.config_path = cfg.c_str();
    Window w;
    if (!w.open(info)) return 1;
    w.frame();
    if (g_boxart.width == 64) return 2;
    const char* const serials[] = {"SLUS-12345"};
    launcher_cover_set_base_url("https://covers.example/");  // the build configures no collection
    auto run_job = [&](LauncherCoverFetchFn fetch) {
      if (!launcher_cover_job_start(serials, 1, cover_path().c_str(), fetch, nullptr)) return false;
      tv_wait_until([] { return launcher_cover_job_poll(nullptr) != 1; }, 60);
      w.frame();
      return true;
    };
    if (!run_job(png_cover)) return 3;
    if (g_boxart.width != 64 || g_boxart.height != 96 || g_boxart.name == 0) return 4;
    if (std::strcmp(cover_status_line(), "Cover saved.") != 0) return 5;
    if (!run_job(html_page)) return 6;
    if (std::strcmp(cover_status_line(), "The file that came back is not a picture.") != 0) return 7;
    if (!run_job(nullptr)) return 8;  // curl is not on PATH
    if (std::strcmp(cover_status_line(), "This system has no curl to fetch the cover with.") != 0) return 9;
    w.close();
    return 0;
  }, &err);
  EXPECT_EQ(code, 0) << err;
}

// Memory Card Manager, "Choose backup folder" with a desktop dialog on the machine: the dialog (a
// stand-in zenity that answers when the test says so) runs beside the window, which keeps drawing the
// manager under a notice, takes no clicks and does not close meanwhile; the chosen folder arrives once
// the dialog closes, and the close asked for meanwhile follows.
TEST(LauncherLoop, DesktopDialogLeavesTheWindowDrawing) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  const std::string bin = s.path("bin").string(), fifo = s.path("answer").string();
  const std::string folder = s.path("backups").string(), before = s.path("before.png").string(),
                    during = s.path("during.png").string();
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zenity =
      launcher_test_write(s.path("bin/zenity"), "#!/bin/sh\nread answer < '" + fifo + "'\nprintf '%s\\n' \"$answer\"\n");
  ASSERT_EQ(chmod(zenity.c_str(), 0755), 0);
  std::string err;
  const int code = run_window_case(launcher_test_window_env({{"PATH", bin + ":/usr/bin:/bin"}}), [&] {
    KeshLauncherCGameInfo info = launcher_test_ps1_info();
    info.card_service = psx_card_service_table();
    Window w;
    if (!w.open(info, true, "")) return 1;
    card_manager_ui::start(w.m.get());
    const auto press = [&w](const LauncherProbeItem* it) {
      const float x = (it->x0 + it->x1) * 0.5f, y = (it->y0 + it->y1) * 0.5f;
      w.click(x, y);
      w.frame();
      w.release(x, y);
      w.frame();
    };
    // The manager's window settles its size over its first frames: an item is pressed once it stays put.
    const auto settled = [&w](const char* label, int count) -> LauncherProbeItem {
      LauncherProbeItem last{};
      for (int i = 0; i < 200; ++i) {
        w.frame();
        const LauncherProbeItem* it = nullptr;
        for (int n = 0; n < launcher_probe_count() && !it; ++n)
          if (std::strcmp(launcher_probe_at(n)->label, label) == 0) it = launcher_probe_at(n);
        if (!it || launcher_probe_count_label(label) < count) continue;
        if (it->x0 == last.x0 && it->y0 == last.y0 && it->x1 == last.x1 && it->y1 == last.y1) return *it;
        last = *it;
      }
      return LauncherProbeItem{};
    };
    const char* header = "Backup locations (required before Save unless skipped)";
    const LauncherProbeItem open_header = settled(header, 1);
    if (!open_header.id) return 2;
    press(&open_header);
    const LauncherProbeItem choose = settled("Choose backup folder", 2);  // the primary's
    if (!choose.id) return 3;
    const LauncherProbeItem skip = *launcher_probe_find("Save without backups");
    launcher_debug_init(("shot:" + before + ";wait:100000").c_str());
    w.frame();
    press(&choose);
    for (int i = 0; i < 100 && !ui_pick_native_open(); ++i) w.frame();
    if (!ui_pick_native_open()) return 4;
    // The window draws on; a click and a close request meanwhile change nothing yet.
    press(&skip);
    SDL_Event q{};
    q.type = SDL_EVENT_QUIT;
    w.push(q);
    for (int i = 0; i < 5; ++i)
      if (!w.frame()) return 5;
    if (card_manager_ui::skip_backups || !card_manager_ui::open) return 6;
    launcher_debug_init(("shot:" + during + ";wait:100000").c_str());
    if (!w.frame()) return 7;
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const std::string line = folder + "\n";
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 8;
    ::close(fd);
    int frames = 0;
    while (w.frame() && frames < 100000) ++frames;
    if (ui_pick_native_open()) return 9;
    if (psx_card_service_backup_folder(0) != folder) return 10;
    return w.close() == 2 ? 0 : 11;
  }, &err);
  ASSERT_EQ(code, 0) << err;
  // Under the notice the manager is still there, dimmed: the picture darkens, the notice's light text
  // sits across the middle.
  int wd = 0, ht = 0, wd2 = 0, ht2 = 0;
  uint8_t* a = launcher_image_load_rgba(before.c_str(), &wd, &ht);
  uint8_t* b = launcher_image_load_rgba(during.c_str(), &wd2, &ht2);
  ASSERT_NE(a, nullptr) << err;
  ASSERT_NE(b, nullptr) << err;
  ASSERT_EQ(wd, wd2);
  ASSERT_EQ(ht, ht2);
  double sum_a = 0, sum_b = 0;
  for (size_t i = 0; i < static_cast<size_t>(wd) * ht * 4; i += 4) {
    sum_a += a[i] + a[i + 1] + a[i + 2];
    sum_b += b[i] + b[i + 1] + b[i + 2];
  }
  EXPECT_LT(sum_b, sum_a * 0.8);
  EXPECT_GT(sum_b, 0.0);
  int light = 0;
  for (int y = ht / 2 - 10; y < ht / 2 + 10; ++y)
    for (int x = wd / 4; x < wd * 3 / 4; ++x) {
      const uint8_t* px = b + (static_cast<size_t>(y) * wd + x) * 4;
      light += px[0] > 180 && px[1] > 180 && px[2] > 180;
    }
  EXPECT_GT(light, 20);
  launcher_image_free(a);
  launcher_image_free(b);
}

}  // namespace
