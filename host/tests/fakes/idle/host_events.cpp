// Idle host (see sw_present.cpp): no window, so nothing is posted.
#include "debug/debug_neighbours.h"
#include "host/host_events.h"

int psx_debug_push_host_key(const char*, int, uint32_t) { return 0; }
int psx_debug_push_host_button(const char*, int) { return 0; }
int psx_debug_push_host_mouse(int, float, float) { return 0; }
