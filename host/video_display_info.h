// The display line, scanlines and the debug server's toggle keys.
#pragma once

// The debug server's key command ('0'..'9' and three more keys); 0 with the reason in `state`.
int psx_debug_toggle_key(int key, char* state, int size);
void psx_video_set_scanlines(int on, float strength);

// The scanline effect as the video settings hold it.
int psx_video_scanlines_on();
float psx_video_scanlines_strength();
