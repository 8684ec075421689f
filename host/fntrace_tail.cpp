// The function-entry trace as the run report reads it: entries ever recorded and one ring slot.
#include "host/fntrace_tail.h"
#include "runtime/exec/fntrace.h"

uint64_t fntrace_counter() { return g_fntrace_seq; }

int fntrace_entry(uint64_t seq, FnTraceEntry* out) {
  *out = FnTraceEntry{};
  if (!g_fntrace_ring || seq >= g_fntrace_seq || g_fntrace_seq - seq > kFntraceRing) return 0;
  const FntraceEntry& e = g_fntrace_ring[seq & (kFntraceRing - 1)];
  *out = {e.frame, e.target, e.ra, e.sp, e.a0, e.a1};
  return 1;
}
