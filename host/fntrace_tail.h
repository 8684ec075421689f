// The function-trace ring's tail, read by the start-up report and the debug server.
#pragma once

#include <cstdint>

struct FnTraceEntry {
  uint32_t frame, target, ra, sp, a0, a1;
};
// Entries ever recorded; entry `seq` lives in ring slot (seq AND 0x3FFFFF).
uint64_t fntrace_counter();

// Fills `out` from the ring slot of `seq`; 0 when nothing was recorded there.
int fntrace_entry(uint64_t seq, FnTraceEntry* out);
