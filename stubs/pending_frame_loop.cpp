// What the per-VBlank host work calls of modules not built yet (host/frame_neighbours.h). Each
// section goes away when its module lands.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>

#include <cstdio>
#include <cstdlib>

#include "host/frame_neighbours.h"

// Host driver: the window and the run's kind, set by start-up.
SDL_Window* sdl_window = nullptr;
bool g_gl_active = false;
bool g_vk_active = false;

// Netplay: inactive.
void netplay_vblank_pace(int, int) {}
int netplay_fmv_present_skip() { return 0; }

