// The interpreter's preload snapshot at game start and after a state load: counters are copied
// until the snapshot is closed; a close sweeps every used hit-table entry into its place (kernel,
// text, overlay), clears the entries' counters and stamps the frame.
#include <cstring>

#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"

void psx_interp_preload_counters(uint64_t* report, const uint64_t counters[5], const uint64_t misses26[26]) {
  if (!report || report[kPreloadClosedFrame] != 0) return;
  if (counters) std::memcpy(report + kPreloadInterpreter, counters, 5 * sizeof(uint64_t));
  if (misses26) std::memcpy(report + kPreloadMisses, misses26, 26 * sizeof(uint64_t));
}

void psx_interp_preload_close(DirtyRamPcEntry* table, uint32_t entries, uint32_t kernel_end, uint32_t text_lo,
                              uint32_t text_hi, uint64_t frame, uint64_t* report) {
  if (!report) return;
  for (uint32_t k = 0; table && k < entries; ++k) {
    DirtyRamPcEntry& e = table[k];
    if (e.address == 0 || e.dispatches == 0) continue;
    uint64_t* totals = report + kPreloadPlaces + 3 * psx_interp_place(e.address, kernel_end, text_lo, text_hi);
    totals[0] += 1;
    totals[1] += e.dispatches;
    totals[2] += e.fresh_entries;
    e.dispatches = 0;
    e.instructions = 0;
    e.fresh_entries = 0;
  }
  report[kPreloadClosedFrame] = frame + 1;
}
