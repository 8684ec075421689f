// The scripted launcher: LNG_SCRIPT drives the window one command a frame (views, clicks, keys, pad
// input, waits, screenshots) for automated runs and reproducible pictures.
#pragma once

struct LauncherModel;
struct LauncherPlatform;

// Resets the script state and parses LNG_SCRIPT (`script` instead when not null, for tests).
void launcher_debug_init(const char* script = nullptr);
int launcher_debug_active();
// One frame's step with the model (after drawing, before presenting); an ended script sets the
// model's exit request to 2.
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// One frame's step while a setup job runs (only commands that leave the model alone); 1 when the
// script has ended.
int launcher_debug_step_pending(LauncherPlatform* platform);
// Saves the current framebuffer as PNG: 1 with "[dbg] shot -> ..." on stderr, else 0.
int launcher_capture_png(const char* path, int width, int height);

// Tests only: the parsed commands.
int launcher_debug_command_count();
const char* launcher_debug_command(int index);
