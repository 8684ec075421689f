// Recording fakes for the modules the bus and the timeline call before those modules exist.
//
// While `recording` is set every call is appended to the log with its arguments; device reads
// answer `read_value`; each timeline device reports the distance to the first of its scripted
// absolute event cycles and records the counter at which it was advanced past it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace fakes {

struct Call {
  std::string name;
  uint32_t a = 0, b = 0, c = 0;
  bool operator==(const Call&) const = default;
};

enum Device { kSio, kCdrom, kGpuModel, kGpuQueue, kDma, kTimers, kVblank, kSpuSamples, kDeviceCount };

struct State {
  bool recording = false;
  std::vector<Call> log;
  uint32_t read_value = 0;
  int source_gpu_active = 0;
  int filter_drops = 0;
  int render_pass_read_allowed = 1;
  uint32_t ls_read_value = 0;
  uint32_t scale[3] = {0, 0, 0};
  std::deque<uint64_t> events[kDeviceCount];  // absolute guest cycles, ascending
  std::vector<uint64_t> fired[kDeviceCount];  // counter when each event was reached
  std::vector<uint32_t> steps[kDeviceCount];  // advance amounts, for the devices that take one
};

State& state();
void reset();  // fresh state; recording off
// Calls whose name is in `names` (all calls when empty).
std::vector<Call> calls(const std::vector<std::string>& names = {});

}  // namespace fakes
