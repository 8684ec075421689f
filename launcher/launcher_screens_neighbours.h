// Screens and model operations the launcher shell calls that are not built yet. Each has an idle
// stand-in in stubs/pending_launcher_screens.cpp; the declaration moves to its owner's header when
// the owner lands.
#pragma once

#include <cstddef>

#include "launcher/launcher_theme.h"

struct LauncherModel;

// ---- The model's ROM-patch operations (a patch applied to a copy of the game file at launch)
void launcher_model_toggle_rom_patch(LauncherModel* model);
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
// 1 when no patch is enabled or the patched copy is ready; 0 with the reason in patch_status.
int launcher_model_prepare_rom_patch(LauncherModel* model);

// ---- The model's MSU-1 offer (a cartridge game's patch that plays MSU-1 audio)
// Patches a copy beside the ROM and loads it.
void launcher_model_apply_msu1_patch(LauncherModel* model);
// Declines the offer: it is not shown again for this ROM.
void launcher_model_skip_msu1_patch(LauncherModel* model);
