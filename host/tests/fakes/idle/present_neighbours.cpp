// Idle host (see sw_present.cpp): what the OpenGL presents call of the frame pacing and the overlay:
// vsync never owns the cadence, no HUD or overlay draws.
#include "host/frame_pacing.h"
#include "host/host_overlay.h"
#include "render/gl/gl_present_neighbours.h"

int psx_present_vsync_owns_cadence() { return 0; }
void psx_host_hud_draw(int, int) {}
void psx_host_overlay_draw(int, int) {}
