// Idle host (see sw_present.cpp): scanlines off, nothing applied.
#include "host/host_input_neighbours.h"

void psx_video_set_scanlines(int, float) {}
int psx_video_scanlines_on() { return 0; }
float psx_video_scanlines_strength() { return 0.0f; }
