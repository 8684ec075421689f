/*
 * Scripts what the presenter asks its host and records what it reports back. present_fake_reset
 * installs the table and both callbacks, so it has to run before a test presents. A screenshot
 * request then goes from the string to shot_take, and its result arrives through shot_done.
 */
#include "render/gl/tests/fakes/present_fake.h"

#include <cstdio>

#include "overlay/overlay_draw.h"
#include "render/gl/gl_present_host.h"
#include "render/pass/pass_state.h"

int g_present_fake_vsync_owns = 0;
std::string g_present_fake_shot;
std::vector<int> g_present_fake_shots_done;
std::vector<std::pair<int, int>> g_present_fake_hud, g_present_fake_overlay;

namespace {

int vsync_owns() { return g_present_fake_vsync_owns; }
int no_fast_forward() { return 0; }
int shot_pending() { return !g_present_fake_shot.empty(); }
int shot_take(char* buffer, int size) {
  // A request with no usable buffer leaves the screenshot pending.
  if (g_present_fake_shot.empty() || !buffer || size <= 0) return 0;
  std::snprintf(buffer, (size_t)size, "%s", g_present_fake_shot.c_str());
  // Clearing the string ends the request, so it is handed out once.
  g_present_fake_shot.clear();
  return 1;
}
void shot_done(int ok) { g_present_fake_shots_done.push_back(ok); }
void hud(int w, int h, void*) { g_present_fake_hud.emplace_back(w, h); }
void overlay(int w, int h, void*) { g_present_fake_overlay.emplace_back(w, h); }

// The first member is the table's own size; the functions follow in the order GlPresentHost
// declares them.
const GlPresentHost kFakeHost = {sizeof(GlPresentHost), vsync_owns, no_fast_forward, shot_pending, shot_take,
                                 shot_done};

}  // namespace

void present_fake_reset() {
  g_present_fake_vsync_owns = 0;
  g_present_fake_shot.clear();
  g_present_fake_shots_done.clear();
  g_present_fake_hud.clear();
  g_present_fake_overlay.clear();
  gl_present_host_install(&kFakeHost);
  psx_host_set_hud_draw_cb(hud, nullptr);
  psx_host_overlay_set_draw_cb(overlay, nullptr);
  s_stereo_valid = s_stereo_current = s_stereo_mode = 0;
  for (PassStereoPair& p : s_stereo_pair) p = {};
}
