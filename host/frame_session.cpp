#include "host/frame_session.h"
#include "render/gl/sdl_video_init.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_video.h>

#include <cstdio>
#include <cstdlib>

#include "config/config_paths.h"
#include "diag/frame_diagnostics.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/dynres.h"
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/host_paths.h"
#include "host/host_video_globals.h"
#include "host/host_video_settings.h"
#include "host/host_window.h"
#include "host/menu_host.h"
#include "host/mod_host_setters.h"
#include "host/psx_window_icon.h"
#include "host/start_refusal.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "render/gl/gl_context_attributes.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

namespace {

// The window flags of the requested renderer's presentation.
SDL_WindowFlags window_flags(int renderer) {
  SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
  if (renderer == 1) {
    configure_core_gl_context_attributes();
    flags |= SDL_WINDOW_OPENGL;
    if (g_video_scale_applies && (g_video_scale > 1 || effective_internal_resolution() == -1))
      flags |= SDL_WINDOW_HIGH_PIXEL_DENSITY;
  }
  return flags;
}

// The bezel picture beside the program, drawn behind letterboxed pictures.
void load_bezel(const char* argv0) {
  if (g_bezel_path.empty()) return;
  const std::string path = TessivaneV4::host_resolve(exe_dir_from_argv(argv0), g_bezel_path).string();
  int w = 0, h = 0;
  uint8_t* rgba = psx_image_load_rgba(path.c_str(), &w, &h);
  if (rgba && gl_renderer_set_bezel(rgba, w, h))
    std::printf("tessivane: bezel artwork %dx%d from %s\n", w, h, path.c_str());
  else
    std::printf("tessivane: bezel artwork not loaded: %s\n", path.c_str());
  psx_image_free(rgba);
}

// OpenGL presents in the game window when its context comes up on it. The dispatcher then takes the
// OpenGL back-end with the GPU's VRAM, and what was set on the software back-end before the window
// opened carries over.
bool start_gl_presenter(const char* argv0) {
  glb_set_scale(g_video_scale);
  gl_renderer_set_swap_interval(present_effective_swap_interval());
  // Read by the context's start: the step resources are built there.
  if (g_video_scale_applies) gl_renderer_set_dynamic_resolution(g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres);
  gl_renderer_set_post_aa(g_video_post_aa);
  gl_renderer_set_bloom(g_video_bloom);
  gl_renderer_set_post_shader(g_video_post_shader.c_str());
  if (!gl_renderer_init_context(sdl_window)) {
    std::printf("tessivane: OpenGL could not start on the game window; the game presents through SDL's software "
                "renderer\n");
    return false;
  }
  const int filter = gr_texture_filter();
  gr_set_backend(1);
  gr_init(gpu_get_vram());
  gr_set_texture_filter(filter);
  load_bezel(argv0);
  return true;
}

// The one decision of who presents in the game window: the requested renderer's own presentation
// when it starts, else SDL's software renderer in the same window.
void start_presenter(int renderer, const char* argv0) {
  g_gl_active = false;
  if (renderer == 1) g_gl_active = start_gl_presenter(argv0);
  if (g_video_scale_applies) g_video_scale = gr_scale();  // what the back-end in effect draws at
  if (g_gl_active) {
    gl_renderer_set_interpolation(g_frame_interpolation, g_frame_interpolation_blend, g_host_refresh_hz,
                                  g_frame_interpolation_fps, g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94);
    gl_renderer_set_interpolation_source(g_frame_interpolation_source);
  }
  dynres_setup();
  latency_ring_set_backend(g_gl_active ? "opengl" : "software");
}

}  // namespace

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
    const SDL_WindowFlags hide = o.hidden ? SDL_WINDOW_HIDDEN : 0;
    sdl_window = SDL_CreateWindow(o.title, o.width, o.height,
                                  window_flags(o.renderer) | hide | (o.vulkan ? SDL_WINDOW_VULKAN : 0));
    bool vulkan = o.vulkan;
    if (!sdl_window && vulkan) {
      // SDL refuses a Vulkan window when the loader or its surface extension is missing: the game
      // then runs in a plain window.
      std::printf("tessivane: vulkan: no Vulkan window (%s)\n", SDL_GetError());
      vulkan = false;
      sdl_window = SDL_CreateWindow(o.title, o.width, o.height, window_flags(o.renderer) | hide);
    }
    if (!sdl_window) {
      std::fprintf(stderr, "tessivane: SDL_CreateWindow %dx%d failed: %s\n", o.width, o.height, SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return -1;
    }
    psx_apply_window_icon(sdl_window, o.argv0);
    s_window_fullscreen = {};
    // The size was chosen for the usable area without the window's frame, known only now.
    host_window_fit(sdl_window, o.width, o.height);
    if (o.fullscreen && psx_window_fullscreen_set(sdl_window, o.fullscreen) != 0)
      std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
    SDL_SyncWindow(sdl_window);  // the window at its size before the renderer sizes its surface
    refresh_host_display_cadence(1, 1);
    g_gl_active = false;
    if (vulkan) host_video_start_vulkan();
    else if (o.vulkan) host_video_software_instead();
    if (!g_vk_active) start_presenter(o.renderer, o.argv0);
    if (!g_vk_active && !g_gl_active && ensure_sw_sdl_present() != 0) return -1;
    apply_present_cadence();
    log_present_cadence();
    menu_host_attach_provider();
  }
  present_session_reset();
  gpu_set_vblank_callback(sdl_vblank_present);
  return 0;
}

void host_video_stop() {
  gpu_set_vblank_callback(nullptr);
  // The render thread the first VBlank started (and its present thread) ends before the window goes,
  // and so does a context on the window: the CPU copy of VRAM is brought up to date first.
  gl_renderer_render_thread_stop();
  menu_host_detach_provider();  // the provider's objects live in the context
  if (g_gl_active) {
    gl_renderer_shutdown();
    gr_set_backend(0);
    g_gl_active = false;
  }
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
