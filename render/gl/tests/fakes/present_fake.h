// A recording host for the OpenGL presents in the OpenGL tests: its present cadence and screenshot
// requests (a GlPresentHost table), HUD and overlay callbacks, and the render passes' stereo and
// split-view pairs cleared.
#pragma once
#include <string>
#include <utility>
#include <vector>

extern int g_present_fake_vsync_owns;        // the host's vsync_owns_cadence answer
// A pending screenshot request (taken by the presenter), and the results reported, in order.
extern std::string g_present_fake_shot;
extern std::vector<int> g_present_fake_shots_done;
// The window sizes the HUD and overlay callbacks were called with.
extern std::vector<std::pair<int, int>> g_present_fake_hud, g_present_fake_overlay;
// Clears the records and installs the recording host and callbacks.
void present_fake_reset();
