// Idle host (see sw_present.cpp): native wide never on.
#include "host/video_resolution.h"

void psx_ws_set_native_wide(int) {}
int psx_ws_get_native_wide() { return 0; }
