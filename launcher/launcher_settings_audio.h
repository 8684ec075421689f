// The Settings view's audio rows: the column layout's audio panel and the PS1 Audio card share
// draw_audio_controls (sample rate, volume, output device, high-quality SPU, MSU-1, language and the
// PS1 audio buffer target, which lives in a built-in mod feature).
#pragma once

#include "overlay/launcher_theme.h"

struct LauncherModel;

void panel_audio_draw(LauncherModel* model, const LauncherTheme& th);
void draw_audio_controls(LauncherModel* model, const LauncherTheme& th);
void draw_audio_buffer_setting(LauncherModel* model, const LauncherTheme& th);
// The millisecond slider (20..180 in steps of 5) and its reset button over *ms; true when changed.
bool draw_audio_buffer_slider(const char* id, int* ms);
// The slider's position (0..32) and shown text ("72 ms - More reserve") for a target in milliseconds.
int launcher_audio_buffer_position(int ms);
void launcher_audio_buffer_text(int ms, char* out, int size);
