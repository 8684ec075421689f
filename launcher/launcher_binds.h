// The bind model: the one facade the controller pages use for the bindings of the loaded game's
// console. It loads the stores, keeps the labels the screens draw in the model (drawing never touches
// a file), routes every edit to the right store and relabels afterwards. The PS1 gamepad players
// (which pad serves whom, names, remembered pads, launch preparation), keyboard profiles and the
// hotkeys of config.ini's [KeyMap] live here too. UI thread only; players are numbered 1-8.
//
// The PS1 stores are here; the other consoles' branches (launcher_binds_consoles.h) route to their
// own bind files.
#pragma once

#include "launcher/launcher_input.h"
#include "launcher/psx_binds.h"

struct LauncherModel;

// Records the two paths (the caller's pointers, kept for the launcher run; null or "" means the
// default names "config.ini" and "keybinds.ini" in the working folder), loads the stores and builds
// every label and the hotkey chord lists.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
// Tests only: drops the recorded paths without loading anything (loading again with null paths
// would create the default files in the working folder).
void launcher_binds_forget_paths();
void launcher_binds_refresh(LauncherModel* model);
void launcher_binds_set_button(LauncherModel* model, int player, int row, int key);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int row, int slot, int key);
// type 0 none, 1 gamepad button `code`, 2 gamepad axis `code` with direction -1 or +1.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int row, int type, int code, int direction);
void launcher_binds_set_pad_button_slot(LauncherModel* model, int player, int row, int slot, int type, int code,
                                        int direction);
void launcher_binds_reset_player(LauncherModel* model, int player);
void reload_player_display(LauncherModel* model, int player);
// The label of a key code: "(unbound)", "Mouse1".."Mouse5" or SDL's scancode name, cut to 31.
void launcher_binds_key_label(int code, char* out, int size);

// PS1 gamepad players.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* rows, int count);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int index);
int launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* new_name);
int launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* guid, int guid_size, char* name, int name_size);
int launcher_binds_psx_name_is_custom(const char* guid);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* rows, int count);
// The label a pad without a usable name gets (see pad_binds_fallback_label).
void psx_fallback_pad_label(const char* guid, char* out, int size);

// PS1 keyboard binds and profiles.
int launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
int launcher_binds_load_psx_keyboard(LauncherModel* model, int player, const char* profile_path);
const char* launcher_binds_psx_kb_profiles_dir();
int launcher_binds_psx_kb_profile_list(LauncherModel* model, char (*names)[kPsxKbProfileNameMax + 1], int count);
int launcher_binds_psx_kb_profile_in_use(LauncherModel* model, int player, char* out, int size);
int launcher_binds_psx_kb_profile_save_as(LauncherModel* model, int player, const char* name, int overwrite);
int launcher_binds_psx_kb_profile_load(LauncherModel* model, int player, const char* name);
int launcher_binds_psx_kb_profile_rename(LauncherModel* model, const char* old_name, const char* new_name);
int launcher_binds_psx_kb_profile_delete(LauncherModel* model, const char* name);

// Hotkeys: [KeyMap] of config.ini. Key codes are SDL key codes; mods the SDL modifier state.
extern const char* const kHotkeyKey[27];
int launcher_binds_hotkey_slots(const LauncherModel* model, int hotkey, char (*slots)[64]);
void launcher_binds_set_hotkey_slot(LauncherModel* model, int hotkey, int slot, int key, int mods);
void launcher_binds_set_hotkey(LauncherModel* model, int hotkey, int key, int mods);
void launcher_binds_reset_hotkeys(LauncherModel* model, unsigned mask);
int launcher_binds_hotkeys_equal(const char* a, const char* b);
void launcher_binds_set_assist_key(LauncherModel* model, int slot, int scancode);
void reload_hotkey_display(LauncherModel* model);
// The chord text of a key code and modifier mask ("Ctrl+Alt+Shift+" then SDL's key name); "" for 0.
void launcher_binds_format_hotkey(int key, int mods, char* out, int size);
// The key code of a chord text and its modifier mask; 0 when the text is no chord.
int launcher_binds_parse_hotkey(const char* text, int* mods);
// The config.ini path the hotkeys use.
const char* launcher_binds_config_path();
// The keybinds.ini and input.ini paths the PS1 stores use.
const char* launcher_binds_keybinds_path();
const char* launcher_binds_input_ini_path();
