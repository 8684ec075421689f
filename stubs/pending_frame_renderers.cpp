// The OpenGL presenter the per-VBlank host work calls (host/frame_neighbours.h): its module is not
// built, so it never becomes active. Goes away when the renderer lands.
#include "host/frame_neighbours.h"

// OpenGL presenter: never active.
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_set_frame_generation(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
int gl_renderer_interpolation_owns_cadence() { return 0; }
void gl_renderer_present_blank() {}
int gl_renderer_present_hold_last() { return 0; }
void gl_renderer_set_post_aa(int) {}
int gl_renderer_present_vram(int, int, int, int, int, int) { return 0; }
int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_note_present_depth24(int) {}
void gl_renderer_present(const uint32_t*, int, int, int, int, int) {}
void gl_renderer_fit_wide_aspect(int*, int*, int) {}
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) { *generated = *real = 0; }
int gl_renderer_dynres_level() { return 0; }
