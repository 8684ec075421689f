// What the debug server's frame recorder and screenshots read of modules not built yet.
#include "debug/debug_neighbours.h"

// Weak: the host and renderer modules that are linked replace them.
#define TV_WEAK __attribute__((weak))

// OpenGL renderer: no render thread and no read-back; the software VRAM is always current.
TV_WEAK int gl_renderer_render_thread_active() { return 0; }
TV_WEAK void gl_renderer_render_thread_sync(const char*) {}

// Widescreen engine: the native-wide frame is never engaged.
TV_WEAK int gpu_ws_netplay_local_viewport_width(int*) { return 0; }
TV_WEAK int ws_nw_present_width() { return 0; }

// Presenter and on-screen display: headless, nothing staged, no text image.
TV_WEAK int present_shot_request(const char*) { return 0; }
TV_WEAK uint32_t present_shot_seq() { return 0; }
TV_WEAK int present_shot_ok() { return 0; }
TV_WEAK int host_osd_image(uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

// Online play: no transport, never a host.
TV_WEAK int psx_netplay_is_host() { return 0; }
TV_WEAK int psx_netplay_request_save(int) { return 0; }
TV_WEAK int psx_netplay_request_load(int) { return 0; }

// Input-route observer: always ready, records nothing, never reaches a terminal frame.
TV_WEAK int input_route_observer_init(uint32_t) { return 1; }
TV_WEAK int input_route_observer_dualshock_init(uint32_t) { return 1; }
TV_WEAK void input_route_observer_input(int) {}
TV_WEAK void input_route_observer_dualshock_input(int, const uint8_t*, int) {}
TV_WEAK void input_route_observer_source_frame(uint64_t) {}
TV_WEAK void input_route_observer_applied(int, int, int) {}
TV_WEAK void input_route_observer_dualshock_applied(int, const uint8_t*, int, int, int) {}
TV_WEAK void input_route_observer_boundary(uint64_t, uint64_t) {}
TV_WEAK int input_route_observer_terminal_frame() { return 0; }
TV_WEAK void input_route_observer_resume(uint64_t) {}
