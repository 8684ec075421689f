// Render passes before they land (weak): none is ever active, so no write is refused, no generation is
// recorded, and no stereo or split-view pair is ever ready.
#include "render/pass/pass_state.h"

#include <cmath>

#define TV_WEAK __attribute__((weak))

TV_WEAK int s_pass_active = 0, s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
TV_WEAK int pass_refuse_write(const char*, int, int, int, int) { return 0; }
TV_WEAK int s_stereo_valid = 0, s_stereo_current = 0, s_stereo_mode = 0;
TV_WEAK PassStereoPair s_stereo_pair[2];
TV_WEAK int render_pass_stereo_pair_fresh(uint64_t, uint64_t, uint32_t) { return 0; }
TV_WEAK int gl_renderer_stereo_unavailable() { return 1; }
TV_WEAK int gl_renderer_local_pair_unavailable() { return 1; }
TV_WEAK void local_pair_present_shared(int*, int*, int*, int*) {}
// No generation is ever recorded, so none matches and none presents.
TV_WEAK PassGeneration s_pgen[3] = {};
TV_WEAK int s_pdump_left = 0;
TV_WEAK int render_pass_gen_flip_matches(const PassGeneration*, const PassCapturedFrame*) { return 0; }
TV_WEAK int render_pass_generation_oldest(unsigned, const uint64_t*, int) { return -1; }
TV_WEAK double render_pass_ema(double old, double sample) {
  if (!(sample >= 0) || !std::isfinite(sample)) return old;
  return old > 0 ? 0.75 * old + 0.25 * sample : sample;
}
TV_WEAK void pass_capture_into(uint32_t, int) {}
TV_WEAK void pass_dump_generation(int) {}
TV_WEAK int pass_gen_present(uint64_t) { return 0; }
