// Idle host (see sw_present.cpp): nothing pauses.
#include "debug/debug_neighbours.h"
#include "host/host_overlay.h"

int psx_host_pause_push(const char*) { return 0; }
void psx_host_pause_pop() {}
int psx_host_pause_depth() { return 0; }
