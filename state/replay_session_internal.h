// The replay session's recording, shared by the session and the container writer.
#pragma once

#include <cstdint>
#include <ctime>

#include "input/input_route_v3.h"

constexpr uint32_t kReplayMaxFrames = 1000000;
constexpr uint32_t kReplayMaxDigests = 16668;
constexpr uint32_t kReplayInputBytes = 7;  // buttons, four stored stick bytes, Analog button
constexpr uint32_t kReplayThumbW = 128, kReplayThumbH = 96;
constexpr uint64_t kReplayMaxAnchor = 8388608;

struct ReplayRecording {
  InputRouteV3Info info;          // the identity
  uint8_t* input = nullptr;       // kReplayInputBytes per frame
  uint32_t frames = 0, steps = 0;
  uint32_t last_frame = 0;        // the last boundary: frame, cycle, RAM
  uint64_t last_cycle = 0;
  uint8_t* ram = nullptr;         // kInputRouteRamBytes
  ReplayDigestEntry* digests = nullptr;
  uint32_t digest_count = 0;
  uint32_t* thumb = nullptr;
  int have_thumb = 0;
  uint8_t* anchor = nullptr;
  uint64_t anchor_size = 0;
  int power_on = 0;
  uint8_t* cards = nullptr;       // two images, card 1 first
  uint32_t card_mask = 0;
  char settings[4097] = "";
  char product[1025] = "";
  time_t start_time = 0;
};

// The writer behind write_recording, for any recording: a new file at `path` (refused when one is
// there), or with `replace` the file there replaced. Null on success, else why; nothing at `path`
// changes on a failure.
const char* replay_write_recording(const ReplayRecording& rec, const char* path, bool replace = false);
// The recording's file name entry: the game title cut on a UTF-8 boundary, then " · m:ss · date".
void replay_recording_name(const ReplayRecording& rec, char* out, size_t size);
