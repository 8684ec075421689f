// A save-state panel the tests open and close: its state and image, and how often it was asked.
#pragma once

#include <cstdint>
#include <vector>

struct SavestateMenuFake {
  int open = 0, selected = 0, unavailable = 0;
  std::vector<uint32_t> image;  // shown while open
  int width = 0, height = 0;
  int state_calls = 0, image_calls = 0;
};
extern SavestateMenuFake g_savestate_menu_fake;
