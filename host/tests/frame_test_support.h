// A fixture for the frame loop's tests: the real GPU with the software back-end, the host's video
// set-up (headless or in a window when a display is there) and the neighbour fakes reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "host/tests/frame_test_display.h"

class FrameHostTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void start_headless();
  bool start_window(int width = 640, int height = 480);  // false without a display
};


// The cadence globals back at their start-up values (NTSC, vsync on, refresh unknown).
void reset_cadence();
