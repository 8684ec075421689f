// What the per-VBlank host work calls of the OpenGL presenter's frame generation
// (host/frame_neighbours.h): not built yet, so they stay idle.
#include "host/frame_neighbours.h"

void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_set_frame_generation(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) { *generated = *real = 0; }
