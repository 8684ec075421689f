// Idle host (see sw_present.cpp): no controller sources.
#include "debug/debug_neighbours.h"
#include "host/pad_external_input.h"

int mod_controller_source_present(int) { return 0; }
