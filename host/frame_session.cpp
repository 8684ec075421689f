#include "host/sdl_video_init.h"
#include "host/frame_session.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_video.h>

#include <cstdio>
#include <cstdlib>

#include "gpu/gpu.h"
#include "host/frame_loop.h"
#include "host/frame_neighbours.h"
#include "host/frame_pacing.h"
#include "host/psx_window_icon.h"
#include "host/sw_present.h"

int host_video_start(const HostVideoStartOptions& o) {
  if (o.uncapped) {
    g_guest_frame_period_ms = g_frame_period_ms = 0;
    g_video_vsync = 0;
  }
  if (!o.window) {
    g_headless = 1;
  } else {
    g_headless = 0;
    static bool s_sdl_quit_at_exit = false;
    if (!s_sdl_quit_at_exit) {
      // SDL stays up between sessions and goes down at exit, with the D-Bus connection it opened.
      SDL_SetHint(SDL_HINT_SHUTDOWN_DBUS_ON_QUIT, "1");
      std::atexit(SDL_Quit);
      s_sdl_quit_at_exit = true;
    }
    if (!sdl_init_video_retry(SDL_INIT_VIDEO)) {
      std::fprintf(stderr, "tessivane: SDL video initialisation failed: %s\n", SDL_GetError());
      return -1;
    }
    sdl_window = SDL_CreateWindow(o.title, o.width, o.height, SDL_WINDOW_RESIZABLE);
    if (!sdl_window) {
      std::fprintf(stderr, "tessivane: SDL_CreateWindow %dx%d failed: %s\n", o.width, o.height, SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return -1;
    }
    SDL_SyncWindow(sdl_window);  // the window at its size before the renderer sizes its surface
    psx_apply_window_icon(sdl_window, o.argv0);
    refresh_host_display_cadence(1, 1);
    if (ensure_sw_sdl_present() != 0) return -1;
    // This window shows the picture through SDL's software renderer, so OpenGL is not its presenter
    // even when the OpenGL back-end draws.
    g_gl_active = false;
    apply_present_cadence();
    log_present_cadence();
  }
  present_session_reset();
  gpu_set_vblank_callback(sdl_vblank_present);
  return 0;
}

void host_video_stop() {
  gpu_set_vblank_callback(nullptr);
  // The render thread the first VBlank started (and its present thread) ends before the window goes.
  gl_renderer_render_thread_stop();
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
  sdl_texture = nullptr, sdl_renderer = nullptr;
  sdl_texture_width = sdl_texture_height = 0;
  std::free(sdl_pixel_buf);
  sdl_pixel_buf = nullptr;
  sdl_pixel_buf_capacity = 0;
  // SDL itself stays up: the program quits it at its end, and a later session reuses it.
  if (sdl_window) {
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
  }
}

int host_video_serve_screenshot(const char* path, bool requested, uint32_t seq_before) {
  if (!requested) {
    seq_before = present_shot_seq();
    if (!present_shot_request(path)) return 0;
  }
  if (present_shot_seq() == seq_before && !g_headless) vblank_present();
  return present_shot_seq() != seq_before && present_shot_ok();
}
