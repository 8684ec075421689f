// What the mod runtime calls of the host, for programs that link the machine alone: no HUD. Weak,
// so the real module wins.
#include "mods/mod_runtime_neighbours.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK void psx_host_set_hud_draw_cb(void (*)(int, int, void*), void*) {}
