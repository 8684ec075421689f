// The OpenGL and Vulkan presenters the per-VBlank host work calls (host/frame_neighbours.h): their
// modules are not built, so they never become active. Goes away when the renderers land.
#include "host/frame_neighbours.h"

// OpenGL and Vulkan presenters: never active.
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_set_frame_generation(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
int gl_renderer_interpolation_owns_cadence() { return 0; }
void gl_renderer_set_post_aa(int) {}
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) { *generated = *real = 0; }
int gl_renderer_dynres_level() { return 0; }
void vk_renderer_set_present_mode(int) {}
void vk_renderer_set_display_aspect(int, int) {}
void vk_renderer_present_blank() {}
void vk_renderer_sync_cpu() {}
void vk_renderer_present_cpu(const uint32_t*, int, int, int, int) {}
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_present_vram(int, int, int, int, int, int) {}
