#include "render/gl/tests/fakes/present_fake.h"

#include <cstdio>

#include "host/frame_pacing.h"
#include "host/host_overlay.h"
#include "host/sw_present.h"
#include "render/pass/pass_state.h"

int g_present_fake_vsync_owns = 0;
std::string g_present_fake_shot;
std::vector<int> g_present_fake_shots_done;
std::vector<std::pair<int, int>> g_present_fake_hud, g_present_fake_overlay;

void present_fake_reset() {
  g_present_fake_vsync_owns = 0;
  g_present_fake_shot.clear();
  g_present_fake_shots_done.clear();
  g_present_fake_hud.clear();
  g_present_fake_overlay.clear();
  s_stereo_valid = s_stereo_current = s_stereo_mode = 0;
  for (PassStereoPair& p : s_stereo_pair) p = {};
}

int psx_present_vsync_owns_cadence() { return g_present_fake_vsync_owns; }
int present_shot_take(char* buffer, int size) {
  if (g_present_fake_shot.empty() || !buffer || size <= 0) return 0;
  std::snprintf(buffer, (size_t)size, "%s", g_present_fake_shot.c_str());
  g_present_fake_shot.clear();
  return 1;
}
int present_shot_pending() { return !g_present_fake_shot.empty(); }
void present_shot_done(int ok) { g_present_fake_shots_done.push_back(ok); }
void psx_host_hud_draw(int w, int h) { g_present_fake_hud.emplace_back(w, h); }
void psx_host_overlay_draw(int w, int h) { g_present_fake_overlay.emplace_back(w, h); }

