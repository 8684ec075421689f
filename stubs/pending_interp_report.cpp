// The interpreter's preload report before the diagnostics module lands. Counters are copied until
// the report is closed; a close sweeps every used PC-table entry into one of three places (below the
// threshold: kernel; at or above the overlay floor: overlay; else text), clears the entries' counters
// and stamps the frame. Weak, so a recording fake or the real module wins.
#include <cstring>

#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/exec_neighbours.h"

__attribute__((weak)) void psx_interp_preload_counters(uint64_t* report, const uint64_t counters[5],
                                                       const uint64_t misses[26]) {
  if (!report || report[kPreloadClosedFrame] != 0) return;
  if (counters) std::memcpy(report + kPreloadInterpreter, counters, 5 * sizeof(uint64_t));
  if (misses) std::memcpy(report + kPreloadMisses, misses, 26 * sizeof(uint64_t));
}

__attribute__((weak)) void psx_interp_preload_close(DirtyRamPcEntry* table, uint32_t entries, uint32_t threshold,
                                                    uint32_t, uint32_t overlay_floor, uint64_t frame,
                                                    uint64_t* report) {
  if (!report) return;
  for (uint32_t k = 0; table && k < entries; ++k) {
    DirtyRamPcEntry& e = table[k];
    if (e.address == 0 || e.dispatches == 0) continue;
    const int place = e.address < threshold ? 0 : (e.address >= overlay_floor ? 2 : 1);
    uint64_t* totals = report + kPreloadPlaces + 3 * place;
    totals[0] += 1;
    totals[1] += e.dispatches;
    totals[2] += e.fresh_entries;
    e.dispatches = 0;
    e.instructions = 0;
    e.fresh_entries = 0;
  }
  report[kPreloadClosedFrame] = frame + 1;
}
