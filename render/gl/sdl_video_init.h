// Starting SDL's video on a display that may refuse a connection for a moment (a busy X server).
#pragma once

#include <SDL3/SDL_init.h>

// SDL_InitSubSystem(flags), tried up to five times 50 ms apart; true once it succeeds.
bool sdl_init_video_retry(SDL_InitFlags flags);
