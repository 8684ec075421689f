// The game window and the run's kind, set by start-up and read by the frame loop and host input.
#include "host/host_window.h"

SDL_Window* sdl_window = nullptr;
bool g_gl_active = false;
bool g_vk_active = false;
