// Diagnostics modules the debug server's start-up reaches before they land: the
// function-entry trace arming, the guest cycle profiler and the precise-geometry trace sources.
#include <algorithm>

#include "debug/debug_neighbours.h"

void pgxp_set_trace_sources(const uint32_t*, const uint64_t*) {}
