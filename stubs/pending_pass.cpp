// The presentation of frame-pass generations before it lands (weak): a promoted generation is never
// shown, so frame blending presents its own cross-fades, and no present is served during passes.
#include "render/gl/gl_pass.h"
#include "render/pass/pass_state.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK int pass_gen_present(uint64_t) { return 0; }
TV_WEAK void gl_renderer_pass_service_presents() {}
// The host's frame pacing owns fast-forward; programs without the host never fast-forward.
TV_WEAK int psx_presentation_fast_forward() { return 0; }
