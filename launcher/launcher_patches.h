// The model's options for other consoles' games: the game's saved password, the ROM patch applied to
// a verified ROM before launch (kept in the patched-ROM cache) and the MSU-1 audio patch. No PS1 game
// offers any of them, so for this build they stay inert.
#pragma once

struct LauncherModel;

// The ROM patch applied to a copy of the game file at launch.
void launcher_model_toggle_rom_patch(LauncherModel* model);
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
// 1 when no patch is enabled or the patched copy is ready; 0 with the reason in patch_status.
int launcher_model_prepare_rom_patch(LauncherModel* model);

// The password the game saved: from its 22-byte record ("1234-5678-1234") or the first line of its
// text file; empty when there is none or the record is damaged.
void launcher_model_password_reload(LauncherModel* model);
// Stores a typed password: twelve digits 1-8 (spaces and dashes between them are skipped) into the
// record, or the text as it stands into the text file; anything else changes nothing.
void launcher_model_password_commit(LauncherModel* model, const char* text);
// The MSU-1 patch of the loaded ROM, written beside it as NAME.msu1.EXT and loaded in its place.
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
// The light-gun options of games that offer the Zapper: with the game's own bindings the settings
// record keeps them (1 on, -1 off), else the NES bind file does.
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);
// The check byte of a password record's twelve digits.
unsigned launcher_password_check(const unsigned char digits[12]);
