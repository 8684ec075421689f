// Host input's neighbours before they land: no window, menus, replays, self-check, online play or
// input routes; the OSD shows nothing. The pad record setters
// carry their owners' behaviour, since the pad sampling depends on them. Weak, so that the real
// modules and the tests' recording fakes replace them.
#include <SDL3/SDL_events.h>

#include "host/host_input_neighbours.h"
#include "host/pad_external_input.h"
#include "input/sio.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK SDL_Window* sdl_window = nullptr;
TV_WEAK void host_window_title_set(const char*) {}
TV_WEAK void host_osd_set_status(const char*) {}
TV_WEAK int host_volume_adjust(int) { return 0; }
TV_WEAK int psx_disc_tray_cycle(int, int) { return 1; }
TV_WEAK int psx_runtime_menu_open() { return 0; }
TV_WEAK int psx_runtime_menu_is_open() { return 0; }
TV_WEAK int g_controller_route_input = 0;

