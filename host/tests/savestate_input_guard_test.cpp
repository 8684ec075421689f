// The save-state input guard's timing with a scripted clock and keyboard.
#include <gtest/gtest.h>

#include <SDL3/SDL_scancode.h>

#include "host/host_input.h"
#include "host/savestate_menu.h"

namespace {

uint8_t s_keys[512];
uint64_t s_now = 0;

const HostInputPlatform kPlatform = {
    [] { return static_cast<const uint8_t*>(s_keys); },
    [] { return uint32_t(0); },
    [](float* dx, float* dy) { return *dx = *dy = 0, uint32_t(0); },
    [](float* x, float* y) { *x = *y = 0; },
    [] { return true; },
    [] { return s_now; },
};

}  // namespace

TEST(SavestateInputGuard, HoldsAtLeast90AndAtMost700Ms) {
  host_input_set_platform(&kPlatform);
  s_now = 1000;
  EXPECT_EQ(savestate_input_guard_active(), 0);  // not armed
  host_input_guard_start();
  s_now = 1089;
  EXPECT_EQ(savestate_input_guard_active(), 1);
  s_now = 1090;
  EXPECT_EQ(savestate_input_guard_active(), 0);  // nothing held: released for good
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
  host_input_guard_start();
  s_keys[SDL_SCANCODE_RETURN] = 1;
  s_now = 1500;
  EXPECT_EQ(savestate_input_guard_active(), 1);  // confirm still held
  s_now = 1790;
  EXPECT_EQ(savestate_input_guard_active(), 0);  // the 700 ms limit
  s_keys[SDL_SCANCODE_RETURN] = 0;
  host_input_set_platform(nullptr);
}
