// The turbo-loads gate: the host frame loop runs frames without pacing while a load has kept the drive
// reading on 40 of the last 60 frames, and lets go a few frames after the reads and load stop.
#pragma once

#include <cstdint>

struct TurboLoadsGate {
  uint64_t window;  // one bit per frame for the last 60 frames, bit 0 the newest
  uint32_t engaged;
  int32_t hold;  // frames left before release
};

void turbo_loads_gate_reset(TurboLoadsGate* gate);
int turbo_loads_gate_allowed(int enabled, int netplay_active, int resimulation_active, int route_armed);
// One frame: read = the drive read data this frame, load = a load is in progress; 1 while engaged.
int turbo_loads_gate_step(TurboLoadsGate* gate, int read, int load, int release_frames);
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate);
