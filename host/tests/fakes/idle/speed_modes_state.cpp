// Idle host (see sw_present.cpp): no accelerated load or audio sink running.
#include "debug/debug_neighbours.h"
#include "host/speed_modes.h"

uint64_t g_turbo_loads_frames = 0;
int32_t g_turbo_audio_sink_active = 0;
