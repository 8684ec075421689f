#include "host/sdl_video_init.h"
#include "host/frame_session.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_video.h>

#include <cstdio>
#include <cstdlib>

#include "debug/frame_diagnostics.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/frame_loop.h"
#include "host/frame_neighbours.h"
#include "host/frame_pacing.h"
#include "host/psx_window_icon.h"
#include "host/sw_present.h"

namespace {

void host_video_software_instead() {
  gr_set_backend(0);
  std::printf("tessivane: renderer = software (Vulkan could not be set up on the window)\n");
}

// Vulkan presents when its set-up on the window succeeds; else the software back-end draws.
void host_video_start_vulkan() {
  vk_renderer_set_present_mode(present_effective_swap_interval());
  g_vk_active = vk_renderer_init_context(sdl_window) != 0;
  if (!g_vk_active) return host_video_software_instead();
  latency_ring_set_backend("vulkan");
  latency_ring_set_present_mode(present_effective_swap_interval());
}

}  // namespace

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
    sdl_window = SDL_CreateWindow(o.title, o.width, o.height,
                                  SDL_WINDOW_RESIZABLE | (o.vulkan ? SDL_WINDOW_VULKAN : 0));
    bool vulkan = o.vulkan;
    if (!sdl_window && vulkan) {
      // SDL refuses a Vulkan window when the loader or its surface extension is missing: the game
      // then runs in a plain window.
      std::printf("tessivane: vulkan: no Vulkan window (%s)\n", SDL_GetError());
      vulkan = false;
      sdl_window = SDL_CreateWindow(o.title, o.width, o.height, SDL_WINDOW_RESIZABLE);
    }
    if (!sdl_window) {
      std::fprintf(stderr, "tessivane: SDL_CreateWindow %dx%d failed: %s\n", o.width, o.height, SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return -1;
    }
    SDL_SyncWindow(sdl_window);  // the window at its size before the renderer sizes its surface
    psx_apply_window_icon(sdl_window, o.argv0);
    refresh_host_display_cadence(1, 1);
    if (vulkan) host_video_start_vulkan();
    else if (o.vulkan) host_video_software_instead();
    if (!g_vk_active && ensure_sw_sdl_present() != 0) return -1;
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
  if (g_vk_active) {  // its surface belongs to the window
    vk_renderer_shutdown();
    g_vk_active = false;
  }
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
