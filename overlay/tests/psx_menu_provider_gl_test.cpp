// The built-in menu provider drawn for real: an SDL3 window with a 3.3 core context over a lit
// picture, keys pushed through SDL's queue and a virtual gamepad's buttons reaching the provider, and
// the window's pixels read back: the menu's window centred at the layout's size over a dimmed picture.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "overlay/kesh_runtime_ui.h"
#include "overlay/psx_menu_provider.h"
#include "overlay/runtime_ui_imgui.h"

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }  // SDL's video back-end

namespace {

std::vector<std::string> g_log;
int set_paused(int p) {
  g_log.push_back("paused " + std::to_string(p));
  return 1;
}
int no_discs() { return 0; }
void request_exit(int kind) { g_log.push_back("exit " + std::to_string(kind)); }
int session_get(int, int* v) { return *v = 0, 1; }
int session_set(int id, int v) {
  g_log.push_back("session " + std::to_string(id) + "=" + std::to_string(v));
  return 1;
}
int session_enabled(int) { return 1; }

constexpr int kW = 1280, kH = 720;
constexpr uint8_t kPicture[3] = {200, 160, 40};  // the game picture behind the menu

class ProviderGl : public ::testing::Test {
 protected:
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  const PsxMenuProvider* p = kesh_psx_menu_provider();
  PsxMenuHost host{};

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("menu", kW, kH, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gl = SDL_GL_CreateContext(window);
    ASSERT_NE(gl, nullptr) << SDL_GetError();
    host.version = 2;
    host.set_paused = set_paused;
    host.request_exit = request_exit;
    host.disc_count = no_discs;
    host.disc_mounted = no_discs;
    host.session_get = session_get, host.session_set = session_set, host.session_enabled = session_enabled;
    ASSERT_NE(p->attach(p->context, window, gl, &host), 0);
    g_log.clear();
  }
  void TearDown() override {
    if (!window) return;
    p->detach(p->context);
    kesh_psx::release_gl();
    SDL_GL_DestroyContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
  }
  // Hands every queued event to the provider, as the host's event loop does.
  void pump() {
    SDL_UpdateJoysticks();
    SDL_Event e;
    while (SDL_PollEvent(&e)) p->event(p->context, &e);
  }
  void push_key(SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = k;
    e.key.down = true;
    e.key.windowID = SDL_GetWindowID(window);
    ASSERT_TRUE(SDL_PushEvent(&e));
    pump();
  }
  // The picture, the menu over it, and the window's pixels (rows top first, RGB).
  std::vector<uint8_t> frame() {
    glViewport(0, 0, kW, kH);
    glClearColor(kPicture[0] / 255.0f, kPicture[1] / 255.0f, kPicture[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    p->draw(p->context, kW, kH);
    glFinish();
    std::vector<uint8_t> rgba(size_t(kW) * kH * 4), rgb(size_t(kW) * kH * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) rgb[(size_t(y) * kW + x) * 3 + c] = rgba[(size_t(kH - 1 - y) * kW + x) * 4 + c];
    return rgb;
  }
};

const uint8_t* px(const std::vector<uint8_t>& rgb, int x, int y) { return &rgb[(size_t(y) * kW + x) * 3]; }

TEST_F(ProviderGl, MenuWindowIsCentredOverTheDimmedPicture) {
  // Closed: the picture shows untouched.
  std::vector<uint8_t> shot = frame();
  EXPECT_EQ(px(shot, 5, 5)[0], kPicture[0]);
  push_key(SDLK_F10);
  ASSERT_EQ(p->is_open(p->context), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"paused 1"}));
  // A few frames so ImGui settles its window placement.
  for (int i = 0; i < 3; ++i) shot = frame();
  // The backdrop: the picture darkened by the same amount in every channel, not hidden.
  const uint8_t* corner = px(shot, 5, 5);
  const float dim = kesh_psx::model()->backdrop_dim;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(corner[c], kPicture[c] * (1.0f - dim), 2.0f) << c;
  EXPECT_GT(corner[0], 0);
  // The menu's window: the box of pixels that differ from the backdrop.
  int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* q = px(shot, x, y);
      if (std::abs(q[0] - corner[0]) + std::abs(q[1] - corner[1]) + std::abs(q[2] - corner[2]) <= 3) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  const KeshRuntimeUiImguiLayout l = kesh_runtime_ui_imgui_layout(kW, kH, false);
  const float s = kesh_psx::draw_scale(kW, kH, kesh_psx::display_scale());
  EXPECT_NEAR(x1 - x0 + 1, l.window_w * s, 3.0f);
  EXPECT_NEAR(y1 - y0 + 1, l.window_h * s, 3.0f);
  EXPECT_NEAR((x0 + x1) / 2.0, kW / 2.0, 2.0);
  EXPECT_NEAR((y0 + y1) / 2.0, kH / 2.0, 2.0);
}

TEST_F(ProviderGl, VirtualGamepadMovesTheSelectionAndClosesTheMenu) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id, 0u) << SDL_GetError();
  SDL_Gamepad* pad = SDL_OpenGamepad(id);
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  SDL_Joystick* js = SDL_GetGamepadJoystick(pad);
  auto press = [&](SDL_GamepadButton b) {
    SDL_SetJoystickVirtualButton(js, b, true);
    pump();
    SDL_SetJoystickVirtualButton(js, b, false);
    pump();
  };
  pump();  // the device's arrival
  p->set_open(p->context, 1);
  frame();
  KeshRuntimeUi* ui = kesh_psx::model();
  const size_t section = ui->current_section;
  press(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
  EXPECT_EQ(ui->current_section, section + 1);  // the section list has the focus at first
  frame();
  press(SDL_GAMEPAD_BUTTON_EAST);  // Back closes the menu from the top level
  EXPECT_EQ(p->is_open(p->context), 0);
  EXPECT_EQ(g_log.back(), "paused 0");
  SDL_CloseGamepad(pad);
  SDL_DetachVirtualJoystick(id);
}

}  // namespace
