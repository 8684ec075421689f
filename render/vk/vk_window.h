// A hidden window for the Vulkan renderer, for tools and tests that render without showing.
#pragma once

struct SDL_Window;

// A hidden window made with SDL's Vulkan flag, or, when SDL cannot load Vulkan for it, a plain one
// (set-up then reports the loader). Null (with the reason printed) when there is no display.
SDL_Window* vk_open_hidden_window();
void vk_close_hidden_window(SDL_Window* window);
// The stop for tools: brings the GPU's drawing into the CPU copy, then shuts the renderer down.
void vk_stop_offscreen(SDL_Window* window);
