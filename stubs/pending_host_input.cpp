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
TV_WEAK int g_controller_route_input = 0;

