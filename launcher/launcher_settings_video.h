// The Settings view's video panel for the consoles with the column layout, and the display rows the
// PS1 display card shares with it. Which rows appear is decided by the game's capability flags; every
// change goes through a launcher_model_ operation.
#pragma once

#include "overlay/launcher_theme.h"

struct LauncherModel;

// Written every frame by the column layout: the video and audio panels sit side by side.
extern bool g_settings_two_col;

void panel_video_draw(LauncherModel* model, const LauncherTheme& th);
void draw_display_controls(LauncherModel* model, const LauncherTheme& th);
// True when the game offers a capability that adds rows beyond the basic form (the full form).
bool launcher_video_full_form(const LauncherModel* model);
// True when any video capability that adds rows is offered (the video column grows to its content).
bool launcher_video_tall(const LauncherModel* model);

void row_window_scale(LauncherModel* model, const LauncherTheme& th);
void row_fullscreen(LauncherModel* model, const LauncherTheme& th);
void row_run_ahead(LauncherModel* model, const LauncherTheme& th);
void draw_render_pipeline_controls(LauncherModel* model, const LauncherTheme& th);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& th);
// "HD texture pack": the switch, the folder and Browse, when the game offers HD packs.
void hdpack_basic_row(LauncherModel* model, const LauncherTheme& th);
// Draws the locked VSync row and returns true while an enabled mod feature forces VSync off.
bool draw_vsync_overridden_row(LauncherModel* model, const LauncherTheme& th);

// A cycle button of height 30 (the settings rows' look): true when clicked.
bool launcher_cycle_button(const char* id, const char* text, float width);
