// What presentation and the render thread's present records call of the on-screen display and menus
// (the five overlay pictures) and of movie replacement. stubs/pending_present.cpp holds idle
// stand-ins (weak) until those modules land.
#pragma once
#include <cstdint>

// Overlay pictures (B, G, R, A bytes per pixel, rows top first; 1 while shown, else 0) and the present
// protocol: the on-screen display's and the menus' own headers. The rewind strip is state/psx_rewind.h.
#include "overlay/host_osd.h"
#include "overlay/psx_runtime_menu.h"

void gpu_fmv_hd_reset_tracking();  // the next movie picture is matched afresh
