// The description of an SDL virtual gamepad with every standard button and axis, as the host tests
// attach it.
#pragma once

#include <SDL3/SDL.h>

inline SDL_VirtualJoystickDesc virtual_gamepad_desc(const char* name) {
  SDL_VirtualJoystickDesc d;
  SDL_INIT_INTERFACE(&d);
  d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  d.naxes = SDL_GAMEPAD_AXIS_COUNT;
  d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  d.button_mask = 0xFFFFFFFFu >> (32 - SDL_GAMEPAD_BUTTON_COUNT);
  d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
  d.name = name;
  return d;
}
