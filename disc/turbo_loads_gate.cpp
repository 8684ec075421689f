/*
 * Engages on a 60-frame history of reads and releases on a countdown that each read or load frame
 * refills.
 */
#include "disc/turbo_loads_gate.h"

#include <bit>

namespace {
constexpr uint64_t kWindowMask = (1ull << 60) - 1;
constexpr int kEngageReads = 40;
}  // namespace

void turbo_loads_gate_reset(TurboLoadsGate* gate) { *gate = TurboLoadsGate{}; }

int turbo_loads_gate_allowed(int enabled, int netplay_active, int resimulation_active, int route_armed) {
  return enabled && !netplay_active && !resimulation_active && !route_armed;
}

int turbo_loads_gate_window_reads(const TurboLoadsGate* gate) { return std::popcount(gate->window & kWindowMask); }

int turbo_loads_gate_step(TurboLoadsGate* gate, int read, int load, int release_frames) {
  gate->window = ((gate->window << 1) | (read ? 1 : 0)) & kWindowMask;
  if (gate->engaged && read) {
    gate->hold = release_frames;
    return 1;
  }
  if (!gate->engaged) {
    if (turbo_loads_gate_window_reads(gate) < kEngageReads) return 0;
    // Falls through, so the frame with the 40th read already returns 1 and sets the hold.
    gate->engaged = 1;
  }
  if (read || load) {
    gate->hold = release_frames;
    return 1;
  }
  // With release_frames 2, two idle frames still return 1; the third clears the history too.
  if (gate->hold <= 0) {
    turbo_loads_gate_reset(gate);
    return 0;
  }
  gate->hold--;
  return 1;
}
