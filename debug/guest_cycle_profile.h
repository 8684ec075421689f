// The guest cycle profile: samples of the running block and function every period of guest cycles.
#pragma once

#include <cstdint>

struct GcpSample {
  uint64_t cycle;
  uint32_t frame, block, fn, ra, native, disp, weight;
  uint8_t phase, flags;
};
constexpr uint32_t kGcpRing = 524288;
uint32_t guest_cycle_profile_install();
// Installs the profiler unless it already is; returns the period.
uint32_t guest_cycle_profile_ensure();
uint32_t guest_cycle_profile_period();
uint64_t guest_cycle_profile_total();
uint32_t guest_cycle_profile_capacity();
uint64_t guest_cycle_profile_oldest();
int guest_cycle_profile_get(uint64_t sequence, GcpSample* out);
int guest_cycle_profile_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows,
                                  uint64_t* weight);
