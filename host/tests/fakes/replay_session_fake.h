// A scripted replay session for the host's replay run control: every answer is a field to set,
// every call is logged. It stands in for the whole session module (state/replay_session.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/replay_session.h"

struct ReplaySessionFake {
  int play_ok = 1, record_ok = 1, boot_path_ok = 1;
  int frames = 3;        // boundaries a started replay runs before it ends by itself (0: never)
  int result = kReplayInSync;
  int state = kReplayIdle;
  int anchor_frames = 0;  // boundaries a started replay waits for its anchor first (states 1 and 3)
  ReplayPad play_pad = {0xBEEF, {0x80, 0x80, 0x80, 0x80}, 0};  // what playing answers
  std::vector<uint16_t> words;  // the pad words handed to each boundary
  std::vector<ReplayPad> pads;  // and the whole pads
  std::vector<std::string> calls;
};
extern ReplaySessionFake g_session_fake;
