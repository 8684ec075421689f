// The binding capture: the state machine that turns the next suitable SDL event into a key, gamepad,
// hotkey or assist binding while one of the controller pages listens, and the texts of controller codes.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_consoles.h"
#include "launcher/launcher_controllers.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_screens.h"

namespace {

bool is_psx(const LauncherModel* m) { return launcher_model_is_psx(m) != 0; }

// Key slots per console button: two on the PS1 and the Game Boy, one elsewhere.
int key_slots(const LauncherModel* m) { return is_psx(m) || launcher_model_is_system(m, "gb") || launcher_model_is_system(m, "gbc") ? 2 : 1; }

// Where the host keeps the bindings itself (settings block) instead of the bind files.
bool host_kept(const LauncherModel* m) { return m->game.offers_host_shortcuts && !is_psx(m); }

// Turns the zero-based configured_player into the 1-8 the bind calls take, clamping first: -1
// gives 1 and 9 gives 8.
int player_number(const LauncherModel* m) { return std::min(std::max(m->configured_player, 0), 7) + 1; }

// In a map-all run a stored binding moves on to the next one instead of ending the capture.
void finish(LauncherModel* m) {
  if (m->capture.map_all) launcher_model_map_all_advance(m);
  else launcher_model_cancel_capture(m);
}

void cancel_all(LauncherModel* m) {
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
}

// The instance id of the player's pad: its remembered id, else the first connected pad with its GUID.
uint32_t player_pad(const LauncherModel* m) {
  // Returns 0 when no pad is known, which SDL never uses as an instance id. A GUID names a pad
  // model rather than a single device, so of two identical pads the first in the list is taken.
  const int s = player_number(m) - 1;
  if (m->device_index[s] != 0) return static_cast<uint32_t>(m->device_index[s]);
  if (m->settings.Source[s] != 2 || !m->settings.PadGuid[s][0]) return 0;
  for (int i = 0; i < g_pad_count && i < 8; ++i)
    if (g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, m->settings.PadGuid[s]) == 0)
      return static_cast<uint32_t>(g_pads[i].instance_id);
  return 0;
}

// Code 0 unbinds. An assist key goes to the model and also to the assist binding, while the other
// branches write the console's own store.
void store_key(LauncherModel* m, int code) {
  const LauncherCapture& c = m->capture;
  if (host_kept(m) || c.assist) {
    launcher_model_set_captured_key(m, code);
    if (c.assist) launcher_binds_set_assist_key(m, c.button, code);
  } else if (launcher_model_is_system(m, "n64")) {
    // input.cfg keeps an unbound field as kind 0, value -1, not as key 0.
    launcher_binds_set_field(m, player_number(m), c.button, c.slot, code ? 1 : 0, code ? code : -1);
  } else if (key_slots(m) >= 2) {
    launcher_binds_set_button_slot(m, player_number(m), c.button, c.slot, code);
  } else {
    launcher_binds_set_button(m, player_number(m), c.button, code);
  }
}

void store_pad(LauncherModel* m, int kind, int index, int direction) {
  const LauncherCapture& c = m->capture;
  if (host_kept(m)) {
    // Packs the input into one number in which 0 means unbound, hence the +1 for buttons: button 0
    // becomes 1, axis 2 becomes 104 when negative and 105 when positive. settings_pad_label reads
    // the same ranges back.
    const int code = kind == 0 ? 0 : kind == 1 ? index + 1 : 100 + 2 * index + (direction > 0 ? 1 : 0);
    launcher_model_set_captured_pad(m, code);
  } else {
    launcher_binds_set_pad_button_slot(m, player_number(m), c.button, c.slot, kind, index, direction);
  }
}

// Handles the keys with a meaning of their own, then camera and hotkey captures. True means the
// key is used up; false passes it on to the binding capture.
bool key_down(LauncherModel* m, const SDL_KeyboardEvent& k) {
  LauncherCapture& c = m->capture;
  if (k.key == SDLK_ESCAPE) {
    cancel_all(m);
    return true;
  }
  // Only the first press clears. In a map-all run a held Backspace would otherwise clear one
  // binding after another; its repeats fall through and key_capture drops them.
  if (k.key == SDLK_BACKSPACE && !k.repeat) {
    if (c.camera) {
      launcher_binds_set_camera(m, c.camera_index, 0);
      launcher_model_cancel_camera_capture(m);
    } else if (c.hotkey) {
      launcher_binds_set_hotkey_slot(m, c.hotkey_index, c.hotkey_slot, 0, 0);
      launcher_model_cancel_hk_capture(m);
    } else if (!c.capturing) {
    } else if (c.pad) {
      if (host_kept(m) || c.assist) launcher_model_set_captured_pad(m, 0);
      else store_pad(m, 0, 0, 0);
      finish(m);
    } else {
      store_key(m, 0);
      finish(m);
    }
    return true;
  }
  if (c.camera) {
    launcher_binds_set_camera(m, c.camera_index, static_cast<int>(k.scancode));
    launcher_model_cancel_camera_capture(m);
    return true;
  }
  if (c.hotkey && !c.capturing) {
    // These are SDL's scancodes from left Ctrl to right GUI. Ctrl+S is therefore captured when S
    // goes down, with Ctrl in k.mod.
    if (k.scancode >= 224 && k.scancode <= 231) return true;  // a modifier alone: keep listening
    // Hotkeys keep the keycode, which follows the keyboard layout, plus the modifiers. Camera keys
    // and button bindings keep the scancode, the physical position.
    launcher_binds_set_hotkey_slot(m, c.hotkey_index, c.hotkey_slot, static_cast<int>(k.key), static_cast<int>(k.mod));
    launcher_model_cancel_hk_capture(m);
    return true;
  }
  return false;  // a binding capture goes on below
}

void key_capture(LauncherModel* m, const SDL_Event& e) {
  LauncherCapture& c = m->capture;
  if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN || e.type == SDL_EVENT_MOUSE_BUTTON_UP) {
    // Mouse buttons are stored as 0x201 to 0x205, just above SDL's scancodes, so one field can
    // hold either. They need a console with two key slots.
    if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN && key_slots(m) >= 2 && c.mouse_allowed && e.button.button >= 1 &&
        e.button.button <= 5) {
      launcher_binds_set_button_slot(m, player_number(m), c.button, c.slot, 0x200 + e.button.button);
      finish(m);
    }
    return;
  }
  if (e.type != SDL_EVENT_KEY_DOWN) return;
  // A key held down after its own row was bound would otherwise fill the rows that follow.
  if (c.map_all && e.key.repeat) return;
  store_key(m, static_cast<int>(e.key.scancode));
  finish(m);
}

void assist_pad_capture(LauncherModel* m, const SDL_Event& e) {
  if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    const int button = e.gbutton.button;
    // Bit 31 would not fit the code: a button above 30 is not taken.
    if (button > 30) return;
    // The new button is added to those the pad reports as held, so a combination is taken when its
    // second button goes down.
    const uint32_t mask = launcher_input_gamepad_button_mask(e.gbutton.which) | (1u << button);
    int code;
    // True only when more than one bit is set. Buttons 0 and 9 give mask 513 and code 1513; the
    // limit keeps the sum inside an int.
    if (mask & (mask - 1)) {
      if (mask > static_cast<uint32_t>(INT_MAX - 1000)) return;
      code = 1000 + static_cast<int>(mask);
    } else {
      // Select alone is not taken and the capture keeps listening, so Select can be held as the
      // start of a combination.
      if (std::strcmp(settings_pad_button_label(button), "select") == 0) return;
      code = launcher_model_assist_pad_button_capture_binding(m, m->capture.button, button);
    }
    launcher_model_set_captured_pad(m, code);
    launcher_model_cancel_capture(m);
  } else if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
    const int v = e.gaxis.value;
    // An axis has to pass about 60 percent of its travel, so drift or a light touch binds nothing.
    if (v <= 19999 && v >= -19999) return;
    launcher_model_set_captured_pad(m, 100 + 2 * e.gaxis.axis + (v > 0 ? 1 : 0));
    launcher_model_cancel_capture(m);
  }
}

void console_pad_capture(LauncherModel* m, const SDL_Event& e) {
  LauncherCapture& c = m->capture;
  const bool button = e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_GAMEPAD_BUTTON_UP;
  const bool axis = e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION;
  if (!button && !axis) return;
  const uint32_t which = button ? e.gbutton.which : e.gaxis.which;
  const uint32_t pad = player_pad(m);
  if (pad != 0 && which != pad) return;
  // These three consoles take input only from the player's known pad; the others accept whichever
  // pad sends the event.
  if (pad == 0 && (is_psx(m) || launcher_model_is_system(m, "n64") || launcher_model_is_system(m, "gba"))) return;
  // Input is ignored until the pad is at rest, so a button still held cannot be bound to the next
  // row. The event that finds it at rest is swallowed too.
  if (c.wait_release) {
    if (launcher_input_gamepad_at_rest(which)) c.wait_release = 0;
    return;
  }
  if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    const int b = e.gbutton.button;
    if (is_psx(m)) {
      const bool dpad_row = c.button >= 0 && c.button <= 3;
      const bool dpad_button = b >= 11 && b <= 14;
      // On the PS1 rows 0-3 pair with SDL's d-pad buttons 11-14: row 2 takes button 13 alone, and
      // the rows past 3 refuse all four.
      if (dpad_row ? b != c.button + 11 : dpad_button) return;
    }
    store_pad(m, 1, b, 0);
    finish(m);
  } else if (axis) {
    const int v = e.gaxis.value;
    if (v <= 19999 && v >= -19999) return;
    const int a = e.gaxis.axis;
    // Axes 0-3 are the sticks and fit only the PS1 rows 16-23. The triggers, axes 4 and 5, pass
    // for other rows as well.
    if (is_psx(m) && a <= 3 && !(c.button >= 16 && c.button <= 23)) return;
    store_pad(m, 2, a, v >= 0 ? 1 : -1);
    finish(m);
  }
}

}  // namespace

// While something listens, this answers true for every event, even one it ignores. Camera and
// hotkey captures use key presses only, so other events stop here for them.
bool try_capture(LauncherModel* m, const SDL_Event* event) {
  if (!m || !event) return false;
  LauncherCapture& c = m->capture;
  if (!c.capturing && !c.hotkey && !c.camera) return false;
  const SDL_Event& e = *event;
  if (e.type == SDL_EVENT_KEY_DOWN) {
    if (key_down(m, e.key)) return true;
  } else if (c.camera || !c.capturing) {
    return true;
  }
  if (!c.pad) key_capture(m, e);
  else if (c.assist) assist_pad_capture(m, e);
  else console_pad_capture(m, e);
  return true;
}

// Replaces some of SDL's names with PlayStation ones. assist_pad_capture compares against
// "select", so changing that text would also change which buttons it takes.
const char* settings_pad_button_label(int button) {
  const char* name = button >= 0 && button < SDL_GAMEPAD_BUTTON_COUNT
                         ? SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button))
                         : nullptr;
  if (!name) return "button";
  if (std::strcmp(name, "back") == 0) return "select";
  if (std::strcmp(name, "leftstick") == 0) return "l3";
  if (std::strcmp(name, "rightstick") == 0) return "r3";
  if (std::strcmp(name, "leftshoulder") == 0) return "l1";
  if (std::strcmp(name, "rightshoulder") == 0) return "r1";
  return name;
}

// Reads codes by range: 1-99 a button, 100-999 an axis with its sign, from 1000 a button mask. So
// 1 gives "a", 103 gives "lefty+" and 1513 gives "a + l1"; 0 and negative codes are unbound.
void settings_pad_label(int code, char* out, int size) {
  if (!out || size <= 0) return;
  if (code >= 1 && code <= 99) {
    std::snprintf(out, static_cast<size_t>(size), "%s", settings_pad_button_label(code - 1));
  } else if (code >= 100 && code <= 999) {
    const int axis = (code - 100) / 2;
    const char* name = axis < SDL_GAMEPAD_AXIS_COUNT ? SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(axis))
                                                      : nullptr;
    // The base 100 is even, so an odd code is the positive direction.
    std::snprintf(out, static_cast<size_t>(size), "%s%c", name ? name : "axis", code % 2 ? '+' : '-');
  } else if (code >= 1000) {
    const uint32_t mask = static_cast<uint32_t>(code - 1000);
    std::string text;
    for (int b = 0; b < 31; ++b) {
      if (!(mask & (1u << b))) continue;
      if (!text.empty()) text += " + ";
      text += settings_pad_button_label(b);
    }
    // Long combinations are cut to 95 characters whatever the caller's buffer; snprintf then
    // shortens further if size is smaller.
    if (text.size() > 95) text.resize(95);
    std::snprintf(out, static_cast<size_t>(size), "%s", text.empty() ? "(unbound)" : text.c_str());
  } else {
    std::snprintf(out, static_cast<size_t>(size), "%s", "(unbound)");
  }
}
