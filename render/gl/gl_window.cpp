#include "render/gl/gl_window.h"
#include "render/gl/sdl_video_init.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "render/gl/gl_context_attributes.h"
#include "render/gl/gl_renderer.h"

SDL_Window* gl_open_hidden_window() {
  if (!sdl_init_video_retry(SDL_INIT_VIDEO)) {
    printf("tessivane: no display for OpenGL (%s)\n", SDL_GetError());
    return nullptr;
  }
  configure_core_gl_context_attributes();
  SDL_Window* w = SDL_CreateWindow("tessivane", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!w) {
    printf("tessivane: no window for OpenGL (%s)\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  return w;
}

// The video subsystem stays up until the process ends: quitting it drops SDL's last reference to
// the system D-Bus library's buffers, which that library keeps for the life of the process.
void gl_close_hidden_window(SDL_Window* window) {
  if (!window) return;
  SDL_DestroyWindow(window);
}


SDL_Window* gl_start_offscreen(int scale) {
  glb_set_scale(scale);
  SDL_Window* w = gl_open_hidden_window();
  if (w && gl_renderer_init_context(w)) return w;
  gl_close_hidden_window(w);
  return nullptr;
}

void gl_stop_offscreen(SDL_Window* window) {
  if (!window) return;
  gl_renderer_sync_cpu();
  gl_renderer_shutdown();
  gl_close_hidden_window(window);
}
