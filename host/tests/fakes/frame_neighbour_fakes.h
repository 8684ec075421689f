// Knobs and the call log of the frame loop's recording fakes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gpu/gpu_ws.h"
#include "host/speed_modes.h"
#include "input/input_route.h"

struct FrameFakes {
  std::vector<std::string> log;   // calls in order
  std::vector<std::string> osd;   // "text@ms" of every on-screen message
  std::string status;             // last OSD status line
  bool drain_answer = true;
  int skip_frame = 0;
  bool throw_in_rumble = false;
  int route_word = -1;
  int route_status = -1;           // input_route_session_boundary's answer
  VblankLoadState load{};
  int disc_poll_answer = -1;
  int present_mode = -99;
  GpuWsDebug ws_debug{};
  std::pair<int, int> fov{0, 0};
  uint64_t gp0_count = 0;
};

extern FrameFakes g_frame_fakes;
void frame_fakes_reset();
