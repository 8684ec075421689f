// The OpenXR session as the OpenGL tests script it (the build has no OpenXR): 0 none, else active.
#pragma once

extern int g_fake_openxr_session;
