// What the debug server's frame recorder and screenshots read of modules not built yet.
#include "debug/debug_neighbours.h"

// Pad port: no pad, nothing pressed, idle registers.
uint16_t sio_get_pad_buttons() { return 0xFFFF; }
uint16_t sio_peek_stat() { return 0; }
uint16_t sio_peek_ctrl() { return 0; }

// OpenGL renderer: no render thread and no read-back; the software VRAM is always current.
int gl_renderer_render_thread_active() { return 0; }
void gl_renderer_render_thread_sync(const char*) {}
void gl_renderer_sync_cpu() {}
int gl_renderer_fbo_peek_deferred(int, int, int, int, uint16_t*) { return 0; }
int gl_renderer_read_display_hires(int, int, int, int, uint32_t*, size_t, int*, int*) { return 0; }

// Vulkan renderer: not built.
void vk_renderer_sync_cpu() {}

// Widescreen engine: the native-wide frame is never engaged.
int ws_nw_extra() { return 0; }
int gpu_ws_netplay_local_viewport_width(int*) { return 0; }
int ws_nw_present_width() { return 0; }

// Presenter and on-screen display: headless, nothing staged, no text image.
int present_shot_request(const char*) { return 0; }
uint32_t present_shot_seq() { return 0; }
int present_shot_ok() { return 0; }
int host_osd_image(uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

// Online play: no transport, never a host.
int psx_netplay_is_host() { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }

// Pad port readers and setters: an unconnected digital pad at rest.
uint16_t sio_get_pad_buttons_slot(int) { return 0xFFFF; }
int sio_get_pad_connected(int) { return 0; }
int sio_get_pad_analog(int) { return 0; }
void sio_get_pad_sticks(int, uint8_t out[4]) { out[0] = out[1] = out[2] = out[3] = 0x80; }
void sio_get_pad_negcon(int, uint8_t out[3]) { out[0] = out[1] = out[2] = 0; }
int sio_get_pad_mode_locked(int) { return 0; }
void sio_set_pad_state_slot(int, uint16_t) {}
void sio_set_pad_sticks(int, const uint8_t*) {}
void sio_set_pad_mode_button(int, int) {}
int sio_get_pad_config_capable(int) { return 0; }
int sio_get_pad_mode_button(int) { return 0; }
int sio_get_multitap() { return 0; }
void sio_set_pad_connected(int, int) {}
void sio_set_pad_config_capable(int, int) {}
void sio_set_pad_analog(int, int, const uint8_t*) {}

// Input-route observer: always ready, records nothing, never reaches a terminal frame.
int input_route_observer_init(uint32_t) { return 1; }
int input_route_observer_dualshock_init(uint32_t) { return 1; }
void input_route_observer_input(int) {}
void input_route_observer_dualshock_input(int, const uint8_t*, int) {}
void input_route_observer_source_frame(uint64_t) {}
void input_route_observer_applied(int, int, int) {}
void input_route_observer_dualshock_applied(int, const uint8_t*, int, int, int) {}
void input_route_observer_boundary(uint64_t, uint64_t) {}
int input_route_observer_terminal_frame() { return 0; }
void input_route_observer_resume(uint64_t) {}
