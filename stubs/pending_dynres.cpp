// The OpenGL presenter's frame generation before it lands (weak): nothing is held and nothing is
// generated, so dynamic resolution counts no frame-generation cost.
#include <cstdint>

#define TV_WEAK __attribute__((weak))

TV_WEAK void gl_renderer_frame_gen_hold(int, double) {}
TV_WEAK void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, double* cost_s) {
  *generated = *measured = 0;
  *cost_s = 0;
}
