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

// The mod provider's edits: posts are accepted and change nothing.
__attribute__((weak)) int psx_mod_feature_set_option(const char*, const char*, const char*, const char*) { return 0; }
__attribute__((weak)) int psx_mod_feature_enable(const char*, const char*, int) { return 0; }

