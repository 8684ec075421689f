// The SDL side of the local mouse: the one policy instance, created on first use, fed with SDL's
// events and state. Without an installed policy only the suppression rule acts: a control another
// feature consumed stays consumed until it is released.
#include "input/local_mouse_sdl.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "common/osd_port.h"
#include "input/local_mouse_policy.h"
#include "input/psx_keybinds.h"

namespace {

SDL_Window* s_window = nullptr;
// Kept between calls because its parts arrive separately: live from begin, pad fields from the pad
// call, focus and hold_bound from each update.
psx::LocalMouseHost s_host;

// Keys use their SDL scancode and mouse buttons 512 plus the SDL button number, so the right
// button is 515. mouse_suppressed_event() builds the same codes, and 0 means no code.
int mouse_control_code(psx::MouseControl c) {
  if (c == psx::kMouseEscape) return 41;
  if (c == psx::kMouseLeftAlt) return 226;
  if (c >= psx::kMouseLeft && c <= psx::kMouseX2) return 512 + static_cast<int>(c);
  return 0;
}

// Built on the first call, so a plug-in may register before any window exists.
psx::LocalMousePolicy& mouse_policy() {
  static psx::LocalMousePolicy s_policy({
      nullptr,
      [](void*, bool on) {
        // With no window, switching off counts as success and switching on as failure, which
        // control() reports as a failed capture.
        if (!s_window) return !on;
        return SDL_SetWindowRelativeMouseMode(s_window, on);
      },
      [](void*, psx::MouseControl c) {
        if (const int code = mouse_control_code(c)) psx_keybinds_suppress_control(1, code);
      },
      [](void*, const char* text) { osd_push(text, 2000); },
  });
  return s_policy;
}

void mouse_glue_update(uint64_t now) {
  const psx::MouseControl hold = mouse_policy().hold_control();
  s_host.focused = false;
  // Keyboard focus alone is not enough: a hidden or minimized window counts as unfocused.
  if (s_window && SDL_GetKeyboardFocus() == s_window)
    s_host.focused = (SDL_GetWindowFlags(s_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
  s_host.hold_bound = false;
  // Looks through player 1's primary and alternate binds; without a hold control the code is 0 and
  // the search is skipped.
  if (const int code = mouse_control_code(hold))
    for (int i = 0; i < kKeybindButtons; ++i)
      s_host.hold_bound = s_host.hold_bound || psx_keybinds_get_button(1, i) == code ||
                          psx_keybinds_get_button_alt(1, i) == code;
  mouse_policy().update(now, s_host);
}

bool mouse_glue_control(uint64_t t, uint64_t now, psx::MouseControl c, bool down, bool repeat) {
  const int code = mouse_control_code(c);
  // Read before the suppression is lifted, so the up event that ends it is still consumed. The
  // policy hears the event either way and keeps its button state current.
  const bool flag = psx_keybinds_control_suppressed(1, code) != 0;
  if (!down && flag) psx_keybinds_release_control(1, code);
  const bool consumed = mouse_policy().control(t, now, c, down, repeat);
  return flag || consumed;
}

bool mouse_on_window(SDL_WindowID id) { return s_window && id == SDL_GetWindowID(s_window); }

bool mouse_suppressed_event(const SDL_Event* e) {
  int code = 0;
  bool release = false;
  switch (e->type) {
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      release = e->type == SDL_EVENT_MOUSE_BUTTON_UP;
      // Buttons beyond the fifth map to 0 and pass through.
      code = e->button.button >= 1 && e->button.button <= 5 ? 512 + e->button.button : 0;
      break;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
      release = e->type == SDL_EVENT_KEY_UP;
      code = static_cast<int>(e->key.scancode);
      break;
    default:
      return false;
  }
  if (code <= 0 || !psx_keybinds_control_suppressed(1, code)) return false;
  if (release) psx_keybinds_release_control(1, code);
  return true;
}

}  // namespace

int psx_mod_set_local_mouse_policy(const VIZOveMousePolicy* policy) {
  if (mouse_policy().install(policy)) return 1;
  std::fprintf(stderr,
               "tessivane: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
               "registered)\n",
               policy ? policy->struct_size : 0u, 32u);
  return 0;
}

int psx_mod_set_local_mouse_persistent_capture(int on) {
  // Only 0 and 1 are accepted, and the setter also fails until a policy is installed.
  if (on != 0 && on != 1) return 0;
  return mouse_policy().persistent_capture(on != 0) ? 1 : 0;
}

int psx_mod_set_local_mouse_capture_across_transitions(int on) {
  if (on != 0 && on != 1) return 0;
  return mouse_policy().capture_across_transitions(on != 0) ? 1 : 0;
}

void psx_local_mouse_begin(SDL_Window* window, bool live) {
  psx::LocalMousePolicy& p = mouse_policy();
  if (!p.installed()) return;
  // Reset while s_window is still the old window, because the capture callback turns relative mode
  // off on whatever s_window holds.
  if (s_window && window != s_window) p.reset();
  s_window = window;
  s_host.live = live;
  const uint64_t now = SDL_GetTicksNS();
  mouse_glue_update(now);
  // Makes up for a left release that never arrived as an event; the check waits until the window
  // has focus again.
  if (s_host.focused) p.sync_left(now, (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0);
  // Deliver a hold-control release missed while the window was away.
  const psx::MouseControl hold = p.hold_control();
  // Runs on every call while the button is up. With no hold begun it only clears the down and
  // latch flags; time 0 makes control() use the last update instead.
  if (hold == psx::kMouseRight && !(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK))
    p.control(0, now, hold, false, false);
  if (hold == psx::kMouseLeftAlt && !SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_LALT]) p.control(0, now, hold, false, false);
}

bool psx_local_mouse_event(const SDL_Event* e) {
  if (!e) return false;
  psx::LocalMousePolicy& p = mouse_policy();
  if (!p.installed()) return mouse_suppressed_event(e);
  const uint64_t now = SDL_GetTicksNS();
  // Refreshed before the event is judged, so focus and binds are current. Timestamps and now share
  // SDL's nanosecond clock.
  mouse_glue_update(now);
  const uint64_t t = e->common.timestamp;
  switch (e->type) {
    case SDL_EVENT_WINDOW_HIDDEN:
    case SDL_EVENT_WINDOW_MINIMIZED:
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      if (mouse_on_window(e->window.windowID)) p.reset();
      return false;
    case SDL_EVENT_MOUSE_REMOVED:
      p.reset();
      return false;
    case SDL_EVENT_MOUSE_MOTION:
      // Mouse events that SDL synthesizes from touch or pen are left out, here and for buttons.
      if (mouse_on_window(e->motion.windowID) && e->motion.which != SDL_TOUCH_MOUSEID && e->motion.which != SDL_PEN_MOUSEID)
        p.motion(t, now, e->motion.xrel, e->motion.yrel);
      return false;
    case SDL_EVENT_MOUSE_WHEEL: {
      if (!mouse_on_window(e->wheel.windowID)) return false;
      // Undoes a flipped wheel, so the plug-in sees one sign convention.
      const double m = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
      return p.wheel(t, now, e->wheel.x * m, e->wheel.y * m);
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
      const bool down = e->type == SDL_EVENT_MOUSE_BUTTON_DOWN;
      if (e->button.which == SDL_TOUCH_MOUSEID || e->button.which == SDL_PEN_MOUSEID || !s_window) return false;
      // An up is taken from any window, since losing it would leave the button marked as held; a
      // down must be on ours. The cast below works because MouseControl numbers its buttons as SDL
      // does, 1 to 5.
      if (!(mouse_on_window(e->button.windowID) || !down) || e->button.button < 1 || e->button.button > 5) return false;
      return mouse_glue_control(t, now, static_cast<psx::MouseControl>(e->button.button), down, false);
    }
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
      if (!mouse_on_window(e->key.windowID)) return false;
      const bool down = e->type == SDL_EVENT_KEY_DOWN;
      if (e->key.scancode == SDL_SCANCODE_ESCAPE) return mouse_glue_control(t, now, psx::kMouseEscape, down, e->key.repeat);
      if (e->key.scancode == SDL_SCANCODE_LALT) return mouse_glue_control(t, now, psx::kMouseLeftAlt, down, e->key.repeat);
      return false;
    }
    default:
      return false;
  }
}

void psx_local_mouse_pad(bool pad_present, bool pad_is_analog, uint16_t buttons, uint8_t* x, uint8_t* y) {
  psx::LocalMousePolicy& p = mouse_policy();
  if (!p.installed()) return;
  s_host.pad_present = pad_present;
  s_host.pad_is_analog = pad_is_analog;
  s_host.pad_buttons = buttons;
  // Read before sample() can write to x and y, so only the pad's own stick counts. Off centre, for
  // example at 129, it ends the capture.
  s_host.stick_moved = *x != 128 || *y != 128;
  // Pad bits are active low: 0xFFFF is nothing pressed and 0xFFF7 is Start held.
  s_host.start_held = (buttons & 0x0008) == 0;
  const uint64_t now = SDL_GetTicksNS();
  mouse_glue_update(now);
  p.sample(now, x, y);
}

void psx_local_mouse_reset() {
  mouse_policy().reset();
  // The policy sees these cleared fields at its next update, and no capture can start until a pad
  // call sets them again.
  s_host.pad_present = s_host.pad_is_analog = false;
}

void psx_local_mouse_clear() {
  // Comes before s_window is dropped, as the release needs the window to leave relative mode.
  mouse_policy().clear();
  s_host = psx::LocalMouseHost{};
  s_window = nullptr;
}

bool psx_local_mouse_installed() { return mouse_policy().installed(); }
