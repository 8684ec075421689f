// Idle host (see sw_present.cpp): no HUD callback is kept.
#include "host/host_overlay.h"
#include "mods/mod_runtime_neighbours.h"

void psx_host_set_hud_draw_cb(void (*)(int, int, void*), void*) {}
