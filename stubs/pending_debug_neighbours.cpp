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
