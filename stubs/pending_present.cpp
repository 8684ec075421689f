// The host's present services for programs that run the OpenGL back-end without the host's frame loop:
// vsync never owns the cadence, no screenshot is requested, no HUD or overlay draws.
#include "host/frame_pacing.h"
#include "host/host_overlay.h"
#include "host/sw_present.h"
#include "render/gl/gl_present_neighbours.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK int psx_present_vsync_owns_cadence() { return 0; }
TV_WEAK int present_shot_take(char*, int) { return 0; }
TV_WEAK int present_shot_pending() { return 0; }
TV_WEAK void present_shot_done(int) {}
TV_WEAK void psx_host_hud_draw(int, int) {}
TV_WEAK void psx_host_overlay_draw(int, int) {}
