// Stand-ins for what the OpenGL presents ask of their neighbours in the OpenGL tests: the host's
// present cadence, and the render passes' stereo and split-view pairs.
#pragma once

extern int g_present_fake_vsync_owns;  // psx_present_vsync_owns_cadence's answer
extern int g_present_fake_pair_unavailable;  // both pair availability checks answer it
void present_fake_reset();
