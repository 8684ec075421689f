// Driver vsync switched off after presents kept blocking. Shared by the host's pacing, the software
// presenter and the OpenGL swap, which lives in a library without the host.
#pragma once

extern int g_present_vsync_disabled;  // 1 once vsync was turned off for blocking presents
extern int g_present_slow_count;      // blocking presents seen; never reset
