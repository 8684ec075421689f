// Diagnostics modules the debug server's start-up reaches before they land: the
// function-entry trace arming, and the guest cycle profiler.
#include <algorithm>

#include "debug/debug_neighbours.h"

