// The host's part of input routes: their start order (product, disc roster, event executor,
// admission, identity check) and the executor that runs a route's disc events through the drive.
// The program and the developer tools start routes through the same call.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostRouteStart {
  const char* serial = nullptr;     // the product disc's boot serial
  const char* disc_path = nullptr;  // the product disc image
  const char* bios_path = nullptr;
  const char* const* roster = nullptr;  // disc images events may insert
  int roster_count = 0;
  bool netplay = false;  // online play refuses a route
  bool admit = true;     // first start: admit PSX_INPUT_ROUTE_FILE and refuse PSX_INPUT_ROUTE_RECORD
};

// -1 to go on, or the exit status (2) after printing why the start ends.
int host_input_route_start(const HostRouteStart& start);

// The event executor: tray open (2), tray close (3), disc select (4) of roster disc `disc`.
int input_route_apply_event(uint8_t kind, uint8_t disc, const char* path, char* reason, size_t size);

// The route's part of a presented VBlank: the boundary (the process ends with its status when that
// is 0 or more), then the frame's port-1 word (-1: none).
int host_input_route_vblank_word();
