// A hidden window with the OpenGL attributes, for tools and tests that render without showing.
#pragma once

struct SDL_Window;

// Null (with the reason printed) when there is no display or no window.
SDL_Window* gl_open_hidden_window();
void gl_close_hidden_window(SDL_Window* window);

// The OpenGL back-end at an internal scale on a hidden window, for the developer tools: null when
// it is not available. The stop brings the GPU's changes into the CPU copy, then shuts it down.
SDL_Window* gl_start_offscreen(int scale);
void gl_stop_offscreen(SDL_Window* window);
