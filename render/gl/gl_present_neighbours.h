// What presentation and the render thread's present records call of the on-screen display and menus
// (the five overlay pictures) and of movie replacement.
#pragma once
#include <cstdint>

// Overlay pictures (B, G, R, A bytes per pixel, rows top first; 1 while shown, else 0) and the present
// protocol: the on-screen display's and the menus' own headers. The rewind strip is state/psx_rewind.h.
#include "overlay/host_osd.h"
#include "overlay/psx_runtime_menu.h"

// Movie replacement: lookup, reset, shutdown and its debug members.
#include "textures/gpu_fmv_hd.h"
