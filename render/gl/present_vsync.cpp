/*
 * Defines the shared vsync state; both values start at zero.
 */
#include "render/gl/present_vsync.h"

int g_present_vsync_disabled = 0;
int g_present_slow_count = 0;
