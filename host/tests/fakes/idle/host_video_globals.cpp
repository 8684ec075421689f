// Idle host (see sw_present.cpp): load speed-ups off.
#include "debug/debug_neighbours.h"
#include "host/host_video_globals.h"

int32_t g_turbo_loads_enabled = 0;
