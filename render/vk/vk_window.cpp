/*
 * Gives the Vulkan renderer a window that is never shown, and on stopping takes down the renderer
 * before the window.
 */
#include "render/vk/vk_window.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "render/gl/sdl_video_init.h"
#include "render/vk/vk_renderer.h"

SDL_Window* vk_open_hidden_window() {
  if (!sdl_init_video_retry(SDL_INIT_VIDEO)) {
    std::printf("tessivane: no display for Vulkan (%s)\n", SDL_GetError());
    return nullptr;
  }
  SDL_Window* w = SDL_CreateWindow("tessivane", 64, 64, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
  if (!w) w = SDL_CreateWindow("tessivane", 64, 64, SDL_WINDOW_HIDDEN);
  if (!w) std::printf("tessivane: no window for Vulkan (%s)\n", SDL_GetError());
  return w;
}

// The video subsystem stays up until the process ends, as for the OpenGL hidden window.
void vk_close_hidden_window(SDL_Window* window) {
  if (window) SDL_DestroyWindow(window);
}

void vk_stop_offscreen(SDL_Window* window) {
  // The sync needs a running renderer, so it comes before the shutdown; the window goes last
  // because a Vulkan surface must not outlive its window.
  vk_renderer_sync_cpu();
  vk_renderer_shutdown();
  vk_close_hidden_window(window);
}
