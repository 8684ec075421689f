// The built-in menu provider on a recording host table, and the ImGui layout as pure functions.
#include <gtest/gtest.h>

#include <SDL3/SDL_events.h>

#include <algorithm>
#include <string>
#include <vector>

#include "overlay/kesh_runtime_ui.h"
#include "overlay/psx_menu_provider.h"
#include "overlay/runtime_ui_imgui.h"

namespace {

// The provider tests attach the built-in menu to a host table whose functions write to this global
// log, then drive it by SDL events, by opening and closing it, or by calling its actions directly.
// What the provider did is read from the log and from the menu model, which exists only after a
// successful attach. The remaining tests call the layout, status timing and draw scale functions
// with plain numbers and need neither a window nor a host.
struct Host {
  int discs = 0, mounted = 0;
  std::vector<std::string> log;
} g;

int set_paused(int p) {
  g.log.push_back("paused " + std::to_string(p));
  return 1;
}
int disc_count() { return g.discs; }
int disc_mounted() { return g.mounted; }
void request_exit(int kind) { g.log.push_back("exit " + std::to_string(kind)); }
// Every setting reads as 0 and the call reports success.
int session_get(int, int* v) { return *v = 0, 1; }
int session_set(int id, int v) {
  g.log.push_back("session " + std::to_string(id) + "=" + std::to_string(v));
  return 1;
}
int session_enabled(int) { return 1; }

// Without a session the three session functions stay null from the empty initialiser, which is how
// the provider is told that the host has no session settings.
PsxMenuHost host_table(bool session) {
  PsxMenuHost h{};
  h.version = 2;
  h.set_paused = set_paused;
  h.request_exit = request_exit;
  h.disc_count = disc_count;
  h.disc_mounted = disc_mounted;
  if (session) h.session_get = session_get, h.session_set = session_set, h.session_enabled = session_enabled;
  return h;
}

std::vector<std::string> sections() {
  std::vector<std::string> out;
  KeshRuntimeUi* ui = kesh_psx::model();
  // The model is null while nothing is attached, so the list is then empty.
  for (size_t i = 0; ui && i < ui->section_count; ++i) out.push_back(ui->section_names[i]);
  return out;
}

// The result points into the model's own items, so look it up after attaching; an unknown id gives
// null.
const KeshRuntimeUiItem* find(const char* id) {
  KeshRuntimeUi* ui = kesh_psx::model();
  for (size_t i = 0; ui && i < ui->desc.item_count; ++i)
    if (std::string(ui->desc.items[i].id) == id) return &ui->desc.items[i];
  return nullptr;
}

SDL_Event key(SDL_Keycode k, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = k;
  e.key.repeat = repeat;
  return e;
}

SDL_Event pad(Uint8 button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.button = button;
  return e;
}

class Provider : public ::testing::Test {
 protected:
  const PsxMenuProvider* p = kesh_psx_menu_provider();
  // A member, so the table handed to attach is still there when TearDown detaches.
  PsxMenuHost host{};
  void SetUp() override { g = Host{}; }
  void TearDown() override { p->detach(p->context); }
  bool attach(bool session) {
    host = host_table(session);
    return p->attach(p->context, nullptr, nullptr, &host) != 0;
  }
};

TEST_F(Provider, RefusesVersion1AndBuildsSectionsFromTheSessionApi) {
  PsxMenuHost old = host_table(true);
  old.version = 1;
  EXPECT_EQ(p->attach(p->context, nullptr, nullptr, &old), 0);
  EXPECT_EQ(kesh_psx::model(), nullptr);
  g.discs = 2;
  ASSERT_TRUE(attach(true));
  EXPECT_EQ(sections(), (std::vector<std::string>{"Display", "Audio", "System", "Graphics", "Disc", "Input"}));
  // Attaching again without a detach rebuilds the sections: Audio and Input go away with the
  // session functions.
  ASSERT_TRUE(attach(false));
  EXPECT_EQ(sections(), (std::vector<std::string>{"Display", "System", "Graphics", "Disc"}));
}

TEST_F(Provider, NoDiscsDisableTheDiscRows) {
  ASSERT_TRUE(attach(false));
  p->set_open(p->context, 1);
  KeshRuntimeUi* ui = kesh_psx::model();
  EXPECT_STREQ(ui->desc.subtitle, "") << "nothing to say about one disc";
  const KeshRuntimeUiItem* disc = find("media.disc");
  const KeshRuntimeUiItem* insert = find("media.insert");
  ASSERT_TRUE(disc && insert);
  // The range keeps a maximum of 1 even with a count of 0; the rows are disabled instead.
  EXPECT_EQ(disc->max, 1);
  EXPECT_EQ(kesh_runtime_ui_item_enabled(ui, disc), 0);
  EXPECT_EQ(kesh_runtime_ui_item_enabled(ui, insert), 0);
  EXPECT_EQ(g.log, (std::vector<std::string>{"paused 1"}));
  p->set_open(p->context, 0);
  EXPECT_EQ(g.log.back(), "paused 0");
}

TEST_F(Provider, F10RepeatAndTheBackL3Chord) {
  ASSERT_TRUE(attach(false));
  SDL_Event e = key(SDLK_F10, true);
  EXPECT_EQ(kesh_psx::sdl_event(&e), 0);  // a repeat neither toggles nor is consumed while closed
  EXPECT_EQ(p->is_open(p->context), 0);
  e = key(SDLK_F10);
  EXPECT_EQ(kesh_psx::sdl_event(&e), 1);
  EXPECT_EQ(p->is_open(p->context), 1);
  p->set_open(p->context, 0);
  e = pad(SDL_GAMEPAD_BUTTON_BACK, true);
  kesh_psx::sdl_event(&e);
  e = pad(SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
  EXPECT_EQ(kesh_psx::sdl_event(&e), 1);
  EXPECT_EQ(p->is_open(p->context), 1);
  e = pad(SDL_GAMEPAD_BUTTON_LEFT_STICK, true);  // still held: no second toggle
  kesh_psx::sdl_event(&e);
  EXPECT_EQ(p->is_open(p->context), 1);
  // Both buttons are released so that no held chord is carried into a later test.
  for (Uint8 b : {Uint8(SDL_GAMEPAD_BUTTON_BACK), Uint8(SDL_GAMEPAD_BUTTON_LEFT_STICK)}) {
    e = pad(b, false);
    kesh_psx::sdl_event(&e);
  }
}

TEST_F(Provider, RestartNeedsTwoPressesAndResumeDisarmsIt) {
  ASSERT_TRUE(attach(true));
  KeshRuntimeUi* ui = kesh_psx::model();
  const KeshRuntimeUiItem* restart = find("system.restart_game");
  const KeshRuntimeUiItem* resume = find("system.resume");
  ASSERT_TRUE(restart && resume);
  p->set_open(p->context, 1);
  // The action is called directly, so the two presses are tested without moving the selection to
  // the row.
  ui->desc.action(nullptr, restart);
  EXPECT_EQ(std::string(ui->status).rfind("Press again to restart", 0), 0u);
  ui->desc.action(nullptr, resume);
  // Resume came between the two presses and cleared the first, so the next restart has to prompt
  // again and "session 5=1" is still absent from the log.
  p->set_open(p->context, 1);
  ui->desc.action(nullptr, restart);  // prompts again
  EXPECT_EQ(std::count(g.log.begin(), g.log.end(), "session 5=1"), 0);
  ui->desc.action(nullptr, restart);
  EXPECT_EQ(std::count(g.log.begin(), g.log.end(), "session 5=1"), 1);
  EXPECT_EQ(g.log.back(), "exit 2");
  EXPECT_EQ(p->is_open(p->context), 0);
}

// The second row is the first at three times the size, and everything grows with it: 780 to 2340,
// 672 to 2016, 190 to 570. The touch row leaves 40 in each direction, 800 - 40 = 760 and 600 - 40
// = 560, and has no second pane.
TEST(ImguiLayout, NormalAndTouchSizes) {
  struct Case {
    float w, h;
    bool touch;
    float window_w, window_h, pane;
    bool two;
  } cases[] = {{1280, 720, false, 780, 672, 190, true},
               {3840, 2160, false, 2340, 2016, 570, true},
               {800, 600, true, 760, 560, 280, false}};
  for (const Case& c : cases) {
    const KeshRuntimeUiImguiLayout L = kesh_runtime_ui_imgui_layout(c.w, c.h, c.touch);
    EXPECT_FLOAT_EQ(L.window_w, c.window_w) << c.w;
    EXPECT_FLOAT_EQ(L.window_h, c.window_h) << c.w;
    EXPECT_FLOAT_EQ(L.section_pane_w, c.pane) << c.w;
    EXPECT_EQ(L.two_panes, c.two) << c.w;
  }
  EXPECT_FLOAT_EQ(kesh_runtime_ui_imgui_layout(800, 600, true).metric[6], 92.0f);
  EXPECT_FLOAT_EQ(kesh_runtime_ui_imgui_layout(1280, 720, false).metric[6], 44.0f);
}

TEST(ImguiLayout, StatusGoneAfterThreeSecondsAtAnyFrameRate) {
  KeshRuntimeUiItem it{"a", "S", "a", nullptr, KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr};
  KeshRuntimeUiDesc d{};
  d.items = &it;
  d.item_count = 1;
  KeshRuntimeUi* ui = kesh_runtime_ui_create(&d);
  for (int fps : {30, 144}) {
    kesh_runtime_ui_set_status(ui, "hello");
    int frames = 0;
    // The frame limit ends the loop if the status never runs out, so the test fails instead of
    // hanging.
    while (ui->status_frames > 0 && frames < 10000) {
      kesh_runtime_ui_imgui_tick_status(ui, 1.0f / float(fps));
      ++frames;
    }
    // Three seconds are 90 frames at 30 per second and 432 at 144; one frame either way allows for
    // rounding in the summed frame times.
    EXPECT_NEAR(frames, 3 * fps, 1) << fps;
  }
  kesh_runtime_ui_destroy(ui);
}

// The values fit the smaller of width / 1280 and height / 720, times the display scale: 640 by 480
// gives 0.5 * 2 = 1. A display scale of 0 counts as 1, and 10 by 10, which would give about 0.008,
// is held at 0.1.
TEST(ProviderScale, DrawScaleFollowsTheFramebufferAndDisplay) {
  EXPECT_FLOAT_EQ(kesh_psx::draw_scale(1280, 720, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(kesh_psx::draw_scale(640, 480, 2.0f), 1.0f);
  EXPECT_FLOAT_EQ(kesh_psx::draw_scale(2560, 1440, 0.0f), 2.0f);
  EXPECT_FLOAT_EQ(kesh_psx::draw_scale(10, 10, 1.0f), 0.1f);
}

}  // namespace
