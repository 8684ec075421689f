// Diagnostics modules the debug server's start-up reaches before they land: the
// function-entry trace arming, and the guest cycle profiler.
#include <algorithm>

#include "debug/debug_neighbours.h"


// What the function-entry trace calls of the mod runtime before it lands (weak): nothing claims a
// dispatch.
#include "debug/trace_neighbours.h"
__attribute__((weak)) void mod_runtime_on_dispatch(uint32_t) {}
