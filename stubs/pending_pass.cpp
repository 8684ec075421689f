// Render passes before they land (weak): none is ever active, so no write is refused, and no
// stereo or split-view pair is ever ready.
#include "render/pass/pass_state.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK int s_pass_active = 0, s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
TV_WEAK int pass_refuse_write(const char*, int, int, int, int) { return 0; }
TV_WEAK int s_stereo_valid = 0, s_stereo_current = 0, s_stereo_mode = 0;
TV_WEAK PassStereoPair s_stereo_pair[2];
TV_WEAK int render_pass_stereo_pair_fresh(uint64_t, uint64_t, uint32_t) { return 0; }
TV_WEAK int gl_renderer_stereo_unavailable() { return 1; }
TV_WEAK int gl_renderer_local_pair_unavailable() { return 1; }
TV_WEAK void local_pair_present_shared(int*, int*, int*, int*) {}
