// The Settings view's system and input rows and the GBA solar sensor panel: which BIOS image the game
// uses (the named-file form when the game names its BIOS file, else the generic rows with the open
// BIOS and the profile-guided rebuild), the console-wide input switches, and the light sensor's source.
#pragma once

#include "overlay/launcher_theme.h"

struct LauncherModel;

void panel_system_draw(LauncherModel* model, const LauncherTheme& th);
void draw_named_system_file(LauncherModel* model, const LauncherTheme& th);
void draw_system_controls(LauncherModel* model, const LauncherTheme& th);
// Why "Optimize FMV Playback" cannot start (its disabled tooltip), or null when it can.
const char* launcher_pgo_blocker(const LauncherModel* model);

void panel_input_draw(LauncherModel* model, const LauncherTheme& th);
void draw_input_controls(LauncherModel* model, float row_gap);
// True when any of the three input switches is offered.
bool launcher_input_card_offered(const LauncherModel* model);

void panel_solar_draw(LauncherModel* model, const LauncherTheme& th);
