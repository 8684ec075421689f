// Per-VBlank hooks of compiled-in mods: registered once, run once per VBlank in registration order
// by the frame loop. Emulator thread only.
#pragma once

extern "C" void mod_register_frame_hook(void (*hook)());  // null ignored
void mod_frame_hooks_run();
