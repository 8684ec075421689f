// Memory-card slots, multitap, player and card tabs, the audio device, and the other consoles'
// expansion media (controller paks, battery saves, MSU-1, solar sensor, integer scale, HD packs,
// virtual stylus), which the PS1 game of this build does not offer.
#pragma once

#include <cstdint>

struct LauncherModel;

// Asks the game's card inspector about slot 0 or 1's card again (cleared first).
void lm_inspect_memcard(LauncherModel* model, int slot);
