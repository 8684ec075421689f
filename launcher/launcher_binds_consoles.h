// The bind model's branches for the consoles besides the PS1: which store each console's labels come
// from and where its edits go. launcher_binds.cpp calls these first; each answers true when the
// model's console is one of them (so the PS1 path is not taken). Players are numbered 1-8.
#pragma once

#include "launcher/pad_binds.h"

struct LauncherModel;

// The GBA pad for the gamepad store: 20 buttons, the first binding of the rows Up, Down, Left, Right,
// A, B, L, R, Start, Select, then their second binding (no defaults). Player 1 only.
extern const PadBindsLayout kKeshGbaPadLayout;

// The bind file as the caller recorded it (null or "" for the console's default name).
const char* launcher_binds_recorded_bind_file();

bool launcher_binds_console_load(LauncherModel* model);
bool launcher_binds_console_relabel(LauncherModel* model, int player);
bool launcher_binds_console_set_button(LauncherModel* model, int player, int row, int key);
bool launcher_binds_console_set_button_slot(LauncherModel* model, int player, int row, int slot, int key);
bool launcher_binds_console_set_pad_button(LauncherModel* model, int player, int row, int slot, int type, int code,
                                           int direction);
bool launcher_binds_console_reset_player(LauncherModel* model, int player);
// NES camera keys (actions 0-11) and the Zapper options; the camera does nothing when the game
// offers its own bindings.
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_set_camera(LauncherModel* model, int action, int key);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_set_zapper(int mouse, int crosshair);

// One N64 binding field of input.cfg (players 1-8, rows 0-17, slot 0 or 1): kind 1 (a key) goes to the
// keyboard set, any other kind to the pad set when the player's source is a gamepad; kind 0 with
// value -1 unbinds. Other consoles: nothing.
void launcher_binds_set_field(LauncherModel* model, int player, int row, int slot, int kind, int value);

// N64 gamepad profiles of the player's pad (players 1-8).
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);

// A Genesis gamepad binding's label: SDL's button or axis name ("axis" when it has none) with the
// axis direction; "(unbound)" otherwise. 32 bytes.
void genesis_pad_label(int type, int code, int direction, char* out, int size);
