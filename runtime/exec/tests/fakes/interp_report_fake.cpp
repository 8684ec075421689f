/*
 * Stands in for the preload report services by appending the name and arguments of each call to
 * shared vectors, which keep growing until reset() empties them.
 */
#include "runtime/exec/tests/fakes/interp_report_fake.h"

#include <cstring>

#include "runtime/exec/dirty_ram_probes.h"

namespace interp_report_fake {
std::vector<std::string> calls;
std::vector<Counters> counters;
std::vector<Close> closes;
uint64_t close_marks_word = 0;

void reset() {
  calls.clear();
  counters.clear();
  closes.clear();
  close_marks_word = 0;
}
}  // namespace interp_report_fake

using namespace interp_report_fake;

void psx_interp_preload_counters(uint64_t* report, const uint64_t c[5], const uint64_t m[26]) {
  calls.push_back("counters");
  Counters rec{report, {}, {}};
  // A null array leaves the zeros of the initializer in place, so the record looks the same as for
  // an array of zeros.
  if (c) std::memcpy(rec.counters, c, sizeof rec.counters);
  if (m) std::memcpy(rec.misses, m, sizeof rec.misses);
  counters.push_back(rec);
}

void psx_interp_preload_close(DirtyRamPcEntry* table, uint32_t entries, uint32_t threshold, uint32_t text_lo,
                              uint32_t overlay_floor, uint64_t frame, uint64_t* report) {
  calls.push_back("close");
  // The table and report are kept as pointers, so a test that follows them later sees their
  // contents at that time.
  closes.push_back({table, entries, threshold, text_lo, overlay_floor, frame, report});
  if (report && close_marks_word) report[1] = close_marks_word;
}
