// Diagnostics modules the debug server's start-up reaches before they land: the
// function-entry trace arming, the guest cycle profiler and the precise-geometry trace sources.
#include <algorithm>

#include "debug/debug_neighbours.h"

void pgxp_set_trace_sources(const uint32_t*, const uint64_t*) {}

// What the function-entry trace calls of the mod runtime before it lands (weak): nothing claims a
// dispatch.
#include "debug/trace_neighbours.h"
__attribute__((weak)) void mod_runtime_on_dispatch(uint32_t) {}
