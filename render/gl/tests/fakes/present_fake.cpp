#include "render/gl/tests/fakes/present_fake.h"

#include "host/frame_pacing.h"
#include "render/pass/pass_state.h"

int g_present_fake_vsync_owns = 0, g_present_fake_pair_unavailable = 0;

void present_fake_reset() {
  g_present_fake_vsync_owns = g_present_fake_pair_unavailable = 0;
  s_stereo_valid = s_stereo_current = s_stereo_mode = 0;
  for (PassStereoPair& p : s_stereo_pair) p = {};
}

int psx_present_vsync_owns_cadence() { return g_present_fake_vsync_owns; }
int render_pass_stereo_pair_fresh(uint64_t stamp, uint64_t now, uint32_t vblank_cycles) {
  return now >= stamp && now - stamp <= 24ull * vblank_cycles;
}
int gl_renderer_stereo_unavailable() { return g_present_fake_pair_unavailable; }
int gl_renderer_local_pair_unavailable() { return g_present_fake_pair_unavailable; }
