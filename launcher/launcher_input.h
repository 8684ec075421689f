// What the launcher knows of the host's connected gamepads, and the pads it keeps open to read them.
#pragma once

#include <cstdint>

// One connected gamepad as the launcher lists it each frame.
struct LauncherGamepadInfo {
  int32_t instance_id;
  char name[64];
  char guid[40];
  int32_t gyro_valid = 0;  // 1 when a gyroscope reading was taken this poll
  float gyro_rate = 0;     // rotation about z in rad/s; 0 unless gyro_valid
};

// Lists up to min(capacity, 8) connected pads into rows (zeroed first), opening new pads and closing
// those no longer listed. With gyro_wanted the listed pads' gyroscopes are switched on and read; without
// it they are switched off. Returns the rows filled; 0 without touching rows when rows is null or
// capacity < 1. Launcher thread only.
int launcher_input_poll(LauncherGamepadInfo* rows, int capacity, int gyro_wanted);
// 1 when no pad is open for the id, or the open pad has no button held and every axis (triggers too)
// within -7999..7999; else 0. Keeps an input held since an earlier action from counting as new.
int launcher_input_gamepad_at_rest(uint32_t instance_id);
// Bit i set while gamepad button i (0..25) is held on the open pad for the id; 0 when none is open.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
// Switches off the gyroscopes this file switched on and closes every open pad. Once, at window close.
void launcher_input_shutdown();
