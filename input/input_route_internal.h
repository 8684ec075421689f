// The input-route module's state, shared by admission, identity and playback.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/psx_env.h"

#include "input/input_route.h"

struct InputRouteSession {
  // Route description and tables.
  InputRouteV3Info meta{};
  InputRouteMarker markers[kInputRouteMaxMarkers]{};
  InputRouteCheckpoint* checkpoints = nullptr;  // 256 entries, from the first PSXRTI3 admission on
  // Steps: the kept array of the route's kind.
  InputRouteDigitalStep* digital = nullptr;
  InputRouteStep* dual = nullptr;
  InputRouteTwoPadStep* two_digital = nullptr;
  int release_loaded = 0, release_dual = 0, release_two_digital = 0;
  uint32_t step_count = 0, step_index = 0;
  int32_t step_remaining = 0;
  uint16_t release_port2 = 0xFFFF;
  uint8_t dual_axes[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t dual_mode_button = 0;
  // Capture bookkeeping.
  int release_capture = 0, release_in_observer = 0;
  uint32_t release_consumed = 0;
  char release_complete_path[4096] = {};
  // Position.
  int route_armed = 0, owns_ports = 0, active = 0;
  uint32_t frame = 0, next_marker = 0, next_event = 0;
  int all_matched = 1, exit_after_markers = 0;
  int in_event = 0;
  InputRouteEventExecutor executor = nullptr;
  FILE* receipts = nullptr;
};

extern InputRouteSession g_input_route;

// A new file in the capture directory (input_route_observer_output is its public face).
FILE* input_route_observer_create_output(const char* name);

// The digest of the roster image at `index` (1-based), without the digest cache; null or the reason.
const char* input_route_roster_digest(uint32_t index, uint32_t* kind, uint8_t digest[32]);
uint32_t input_route_roster_count();

// The variable is set to exactly `value`.
inline bool input_route_env_is(const char* name, const char* value) {
  const char* v = psx_env_get(name);
  return v && std::strcmp(v, value) == 0;
}
