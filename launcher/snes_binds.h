// The SNES gamepad bindings as config.ini keeps them: each player's order of 12 gamepad tokens in
// [GamepadMap] ("Controls", "ControlsP2".."ControlsP8"), and one profile section per gamepad,
// "Controller.<GUID>", with its order, deadzone and name. Nothing is cached: every read goes to the
// file, so hand edits show at the next relabel. UI thread only; p is the player index 0-7.
#pragma once

#include "launcher/launcher_input.h"

struct LauncherModel;

constexpr int kSnesGamepadTokens = 12;
using SnesOrder = char[kSnesGamepadTokens][48];

extern const char* const kSnesGamepadDefaultControls[kSnesGamepadTokens];
// The page's rows (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) to order positions.
extern const int kSnesUiToGamepadConfig[kSnesGamepadTokens];

// The label a token shows ("Lb" -> "L1", "DpadUp" -> "D-Pad Up", others as written), 32 bytes.
void snes_gamepad_label(const char* token, char* out, int size);
void snes_gamepad_read_config_order(int p, SnesOrder fields);
void snes_gamepad_write_config_order(int p, const SnesOrder fields);
// type 0 clears the row; 1 an SDL gamepad button 0-14; 2 a trigger axis (4 or 5) in its positive
// direction. 1 when bound or cleared, 0 when refused.
int snes_gamepad_set_button(LauncherModel* model, int p, int row, int type, int code, int direction);
void snes_gamepad_reset_player(int p);
// The page's 12 pad labels of player p.
void snes_gamepad_relabel(LauncherModel* model, int p);
// A profile value of the gamepad `guid`; 1 when it is not empty.
int snes_profile_get(const char* guid, const char* key, char* out, int size);

// Profiles of the player's gamepad (players 1-8; the SNES console only).
int launcher_binds_snes_profile_exists(LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
// Each frame: gives SNES gamepad players without a pad the first free connected one, keeps each
// player on its own pad by instance id (never one another player uses) and names them.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* rows, int count);
