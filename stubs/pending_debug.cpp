// Diagnostics modules the debug server's start-up reaches before they land: the
// function-entry trace arming, the guest cycle profiler and the precise-geometry trace sources.
#include "debug/debug_neighbours.h"

void fntrace_arm_from_env() {}
void guest_cycle_profile_install() {}
void pgxp_set_trace_sources(const uint32_t*, const uint64_t*) {}
