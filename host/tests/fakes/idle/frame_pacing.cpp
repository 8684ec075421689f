// Idle host (see sw_present.cpp): frame pacing never fast-forwards.
#include "host/frame_pacing.h"
#include "render/pass/render_pass_internal.h"

int psx_presentation_fast_forward() { return 0; }
