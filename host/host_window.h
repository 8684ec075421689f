// The game window and which presenter drives it.
#pragma once

struct SDL_Window;

// Host driver and start-up: the game window (null when none) and the run's kind.
extern SDL_Window* sdl_window;
extern bool g_gl_active;
extern bool g_vk_active;
