// Recording fakes of host input's neighbours (OSD, volume, shutdown, replay, self-check) and the
// SDL fixture of the host input tests: a real window under the test display and virtual joysticks.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

struct HostInputFakes {
  std::vector<std::string> calls;  // "osd <text> <ms>", "volume <step>", "shutdown", ...
  int replay_owns_p1 = 0;
  int selfcheck_locked = 0;
  int mash = -1;  // self-check mash word, -1 none
  int runtime_menu_opens = 0;  // what opening the runtime menu returns; nonzero opens it until closed
  bool runtime_menu_shown = false;
  std::vector<std::string> policy_log;
};
extern HostInputFakes g_fakes;

// What a test drives instead of the platform: keys, mouse, focus and time.
struct HostInputTestPlatform {
  uint8_t keys[512] = {};
  uint32_t mouse_buttons = 0;
  float rel_dx = 0, rel_dy = 0;
  float pointer_x = 0, pointer_y = 0;
  bool focused = true;
  uint64_t ticks = 1000;
};
extern HostInputTestPlatform g_test_platform;

// SDL (video, gamepad) once per process, a hidden window as the game window, the test platform
// installed, fakes and player reset.
void host_input_test_begin();
// Detaches every virtual joystick the test attached and closes the player.
void host_input_test_end();
// A virtual gamepad with every standard button and axis; returns its instance.
SDL_JoystickID host_input_attach_pad(uint16_t vendor, uint16_t product, const char* name);
void host_input_detach_pad(SDL_JoystickID id);
// Sets a virtual button or axis and lets SDL see it.
void host_input_set_button(SDL_JoystickID id, int button, bool down);
void host_input_set_axis(SDL_JoystickID id, int axis, int16_t value);
