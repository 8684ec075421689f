// Screens and model operations the launcher shell calls that are not built yet. Each has an idle
// stand-in in stubs/pending_launcher_screens.cpp; the declaration moves to its owner's header when
// the owner lands.
#pragma once

#include <cstddef>

#include "launcher/launcher_theme.h"

struct LauncherModel;
union SDL_Event;

// ---- Panels of the registry (controller pages, saves, settings pages)
void panel_controller_draw(LauncherModel* model, const LauncherTheme& th);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme& th);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme& th);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme& th);

// ---- View bodies
void draw_assist_tools(LauncherModel* model, const LauncherTheme& th);

// ---- Binding capture: true when the event was taken for a capture.
bool try_capture(LauncherModel* model, const SDL_Event* event);

// ---- The model's ROM-patch operations (a patch applied to a copy of the game file at launch)
void launcher_model_toggle_rom_patch(LauncherModel* model);
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
// 1 when no patch is enabled or the patched copy is ready; 0 with the reason in patch_status.
int launcher_model_prepare_rom_patch(LauncherModel* model);
