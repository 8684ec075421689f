/*
 * Lets the host input code run against scripted keys, mouse, focus and time, while gamepads go
 * through real SDL virtual joysticks. The platform table reads g_test_platform on each call, and
 * the neighbour fakes write to g_fakes.calls and answer from g_fakes. A test calls
 * host_input_test_begin first, attaches pads and drives them through the helpers, and finishes
 * with host_input_test_end, which removes the pads that are still attached.
 */
#include "host/tests/fakes/host_input_fakes.h"
#include "host/tests/virtual_pad.h"
#include "render/gl/sdl_video_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "diag/exit_origin.h"
#include "host/host_input.h"
#include "host/host_window.h"
#include "host/machine_run.h"
#include "host/savestate_menu.h"
#include "host/video_display_info.h"
#include "input/sio.h"
#include "overlay/host_osd.h"
#include "overlay/psx_runtime_menu.h"
#include "state/psx_selfcheck.h"
#include "state/replay_session.h"

HostInputFakes g_fakes;
HostInputTestPlatform g_test_platform;

namespace {

// Instances still to be detached at the end of the test; attach and detach keep it in step with
// SDL.
std::vector<SDL_JoystickID> s_attached;

// The entries are matched by position, so their order has to follow the members of
// HostInputPlatform. Each reads the global when called, so a change by the test counts from the
// next read.
const HostInputPlatform kTestPlatform = {
    [] { return static_cast<const uint8_t*>(g_test_platform.keys); },
    [] { return g_test_platform.mouse_buttons; },
    [](float* dx, float* dy) {
      *dx = g_test_platform.rel_dx;
      *dy = g_test_platform.rel_dy;
      // Returns the same button mask as the plain button query, along with the scripted movement.
      return g_test_platform.mouse_buttons;
    },
    [](float* x, float* y) {
      *x = g_test_platform.pointer_x;
      *y = g_test_platform.pointer_y;
    },
    [] { return g_test_platform.focused; },
    [] { return g_test_platform.ticks; },
};

void note(const std::string& s) { g_fakes.calls.push_back(s); }

}  // namespace

void host_osd_push(const char* text, int ms) { note("osd " + std::string(text ? text : "") + " " + std::to_string(ms)); }
int host_volume_adjust(int step) {
  note("volume " + std::to_string(step));
  // A fixed volume whatever the step, so adjustments do not add up; tests look at the logged step.
  return 50;
}
void shutdown_runtime() {
  note("shutdown");
  std::printf("fake shutdown_runtime\n");  // seen by a parent when the drain exits the process
}
void psx_crash_trace_set_exit_origin(const char* origin) {
  note("exit_origin " + std::string(origin));
  std::printf("fake exit origin %s\n", origin);
}
int replay_session_owns_p1() { return g_fakes.replay_owns_p1; }
int psx_selfcheck_input_locked() { return g_fakes.selfcheck_locked; }
int psx_selfcheck_mash_override(uint16_t* word) {
  // A negative mash means no override and leaves *word alone. Zero is a real word: it is stored
  // and 1 is returned.
  if (g_fakes.mash < 0) return 0;
  *word = static_cast<uint16_t>(g_fakes.mash);
  return 1;
}
int psx_runtime_menu_open() {
  note("runtime_menu");
  if (g_fakes.runtime_menu_opens) g_fakes.runtime_menu_shown = true;
  return g_fakes.runtime_menu_opens;
}
void psx_runtime_menu_close() { g_fakes.runtime_menu_shown = false; }
int psx_runtime_menu_is_open() { return g_fakes.runtime_menu_shown ? 1 : 0; }
void savestate_menu_toggle(int) { note("savestate_menu"); }
int savestate_submit_slot(int slot, int save) {
  // Saving to slot 2 with save = 1 logs "slot 2 1"; nothing is written.
  note("slot " + std::to_string(slot) + " " + std::to_string(save));
  return 0;
}
void psx_video_set_scanlines(int on, float) { note("scanlines " + std::to_string(on)); }
int psx_video_scanlines_on() { return 0; }
float psx_video_scanlines_strength() { return 0.5f; }

void host_input_test_begin() {
  // The static runs this setup once per process and remembers the result, so if it fails, every
  // later case is skipped without another try. The window is shared by all cases.
  static bool s_sdl = [] {
    // The hidden test window never has focus; SDL would drop joystick input without this.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!sdl_init_video_retry(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) return false;
    sdl_window = SDL_CreateWindow("host input test", 320, 240, SDL_WINDOW_HIDDEN);
    return sdl_window != nullptr;
  }();
  // Like the other window tests, these need a display; without one they are skipped, not failed.
  if (!s_sdl) GTEST_SKIP() << "no display: " << SDL_GetError();
  // GTEST_SKIP above returns from this function, so none of the resets from here on happen without
  // a display.
  host_input_set_platform(&kTestPlatform);
  g_fakes = HostInputFakes{};
  g_test_platform = HostInputTestPlatform{};
  // A guard armed on an earlier case's clock would hold this case's input: the clock starts again.
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  sio_init();
  sio_set_pad_connected(0, 1);
  // Has to come before the entry is overwritten, while the player still holds what is to be
  // closed.
  close_player();
  g_players[0] = PlayerInput{};
  SDL_Event e;
  // Drops events left from the setup or an earlier case, so that the test polls only its own.
  while (SDL_PollEvent(&e)) {
  }
}

void host_input_test_end() {
  // The player lets go of its pad before the virtual devices disappear. The update and the drain
  // afterwards use up the removal events, which would otherwise reach the next case.
  close_player();
  for (SDL_JoystickID id : s_attached) SDL_DetachVirtualJoystick(id);
  s_attached.clear();
  SDL_UpdateJoysticks();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
}

SDL_JoystickID host_input_attach_pad(uint16_t vendor, uint16_t product, const char* name) {
  SDL_VirtualJoystickDesc d = virtual_gamepad_desc(name);
  d.vendor_id = vendor;
  d.product_id = product;
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
  // SDL returns 0 when attaching fails; such an id is passed on to the caller but not remembered
  // for cleanup.
  if (id) s_attached.push_back(id);
  SDL_UpdateJoysticks();
  return id;
}

void host_input_detach_pad(SDL_JoystickID id) {
  SDL_DetachVirtualJoystick(id);
  // Forgetting the id keeps host_input_test_end from detaching it a second time.
  s_attached.erase(std::remove(s_attached.begin(), s_attached.end(), id), s_attached.end());
  SDL_UpdateJoysticks();
}

// The virtual joystick must be open for its state to be set; the handle stays open.
static SDL_Joystick* host_input_joystick(SDL_JoystickID id) {
  SDL_Joystick* j = SDL_GetJoystickFromID(id);
  // SDL counts each open, so an already open handle is reused instead of raising the count on
  // every button or axis change.
  return j ? j : SDL_OpenJoystick(id);
}

void host_input_set_button(SDL_JoystickID id, int button, bool down) {
  SDL_SetJoystickVirtualButton(host_input_joystick(id), button, down);
  SDL_UpdateJoysticks();
}

void host_input_set_axis(SDL_JoystickID id, int axis, int16_t value) {
  SDL_SetJoystickVirtualAxis(host_input_joystick(id), axis, value);
  SDL_UpdateJoysticks();
}

