// Recording fake of the diagnostics services that receive the interpreter's preload report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DirtyRamPcEntry;

namespace interp_report_fake {

struct Counters {
  uint64_t* report;
  uint64_t counters[5];
  uint64_t misses[26];
};
struct Close {
  DirtyRamPcEntry* table;
  uint32_t entries, threshold, text_lo, overlay_floor;
  uint64_t frame;
  uint64_t* report;
};

extern std::vector<std::string> calls;  // names in call order
extern std::vector<Counters> counters;
extern std::vector<Close> closes;
extern uint64_t close_marks_word;  // written into report word 1 by every close (0 = nothing)

void reset();

}  // namespace interp_report_fake
