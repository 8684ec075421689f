// Stand-ins for what the OpenGL presents ask of their neighbours in the OpenGL tests: the host's
// present cadence, screenshot requests and HUD and overlay callbacks, and the render passes' stereo
// and split-view pairs.
#pragma once
#include <string>
#include <utility>
#include <vector>

extern int g_present_fake_vsync_owns;        // psx_present_vsync_owns_cadence's answer
// A pending screenshot request (taken by the presenter), and the results reported, in order.
extern std::string g_present_fake_shot;
extern std::vector<int> g_present_fake_shots_done;
// The window sizes the HUD and overlay callbacks were called with.
extern std::vector<std::pair<int, int>> g_present_fake_hud, g_present_fake_overlay;
void present_fake_reset();
