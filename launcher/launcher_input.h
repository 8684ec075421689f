// What the launcher knows of the host's connected gamepads.
#pragma once

#include <cstdint>

// One connected gamepad as the launcher lists it each frame.
struct LauncherGamepadInfo {
  int32_t instance_id;
  char name[64];
  char guid[40];
};
