// The save-state input guard: after a load, a pause loop or a menu the pads stay held back for at
// least 90 ms, and up to 700 ms while a confirm input is still held. Only gamepads that are already
// open are asked (opening one per VBlank would leak a handle each time).
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_stdinc.h>

#include "host/host_input.h"
#include "input/psx_keybinds.h"

namespace {

bool confirm_held() {
  const HostInputPlatform& p = host_input_platform();
  if (host_input_focused_or_windowless()) {
    const uint8_t* keys = p.key_state();
    for (const SDL_Scancode k : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE, SDL_SCANCODE_L})
      if (keys[k]) return true;
    if ((psx_keybinds_pad_word(keys, 1) & 0xFFFF) != 0xFFFF) return true;
  }
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  bool held = false;
  for (int i = 0; ids && i < count && !held; ++i) {
    SDL_Gamepad* pad = SDL_GetGamepadFromID(ids[i]);  // null unless already open
    for (int b = 0; pad && b < SDL_GAMEPAD_BUTTON_COUNT && !held; ++b)
      held = SDL_GetGamepadButton(pad, SDL_GamepadButton(b));
  }
  SDL_free(ids);
  return held;
}

}  // namespace

int savestate_input_guard_active() {
  if (g_savestate_input_guard_max_until == 0) return 0;
  const uint32_t now = static_cast<uint32_t>(host_input_platform().ticks_ms());
  if (static_cast<int32_t>(now - g_savestate_input_guard_max_until) >= 0) {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return 0;
  }
  if (static_cast<int32_t>(now - g_savestate_input_guard_min_until) < 0 || confirm_held()) return 1;
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  return 0;
}
