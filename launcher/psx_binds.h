// The PS1 keyboard binds of five players as the launcher edits them (the player sections of
// keybinds.ini, which the game's runtime reads at start), and named keyboard profiles: one player's
// keys in a file of the profile folder, shared by every game of the launcher library.
//
// Key codes: 0 unbound ("None"), 1..512 SDL scancodes, 513..517 mouse buttons ("Mouse1".."Mouse5").
// Players 0..4, buttons 0..23 in the order of kPsxKbKeyName. Every operation loads the tables from
// the keybinds path it is given the first time one is needed; every change rewrites that file at once
// (published atomically; a file that exists but cannot be read is never replaced). UI thread only.
#pragma once

#include <cstddef>

constexpr int kPsxKbPlayers = 5;
constexpr int kPsxKbButtons = 24;
constexpr int kPsxKbProfileNameMax = 32;

extern const char* const kPsxKbKeyName[kPsxKbButtons];
extern const int kPsxDefaults[kPsxKbButtons];
extern const char* const kMouseNames[5];

void kesh_psx_binds_init(const char* path);
int kesh_psx_binds_get(const char* path, int player, int button);
void kesh_psx_binds_set(const char* path, int player, int button, int code);
int kesh_psx_binds_get_slot(const char* path, int player, int button, int slot);
void kesh_psx_binds_set_slot(const char* path, int player, int button, int slot, int code);
void kesh_psx_binds_save(const char* path);
void kesh_psx_binds_reset(const char* path, int player);
int kesh_psx_binds_is_default(const char* path, int player);
int kesh_psx_binds_load_profile(const char* path, int player, const char* profile_path);
int kesh_psx_binds_save_profile(const char* path, int player, const char* profile_path);
int kesh_psx_binds_matches_profile(const char* path, int player, const char* profile_path);
// Tests only: forgets the loaded tables so the next operation loads again.
void kesh_psx_binds_unload();

// The name of a key code as the file writes it: "None", "Mouse1".."Mouse5" or SDL's scancode name.
const char* psx_kb_code_name(int code);
// The code of a name as the file reads it: SDL's scancode names, then the fallback names; 0 when none.
int psx_kb_name_to_code(const char* name);

// Profile result codes.
enum PsxKbProfileResult {
  kKbpDone = 0, kKbpInvalidName = 1, kKbpReservedName = 2, kKbpExists = 3, kKbpNotFound = 4, kKbpNoKeys = 5,
  kKbpFailed = 6
};

int kesh_psx_kb_profiles_dir(char* buffer, int size);
int kesh_psx_kb_profile_check_name(const char* name);
// Slot 0 "Default", then the folder's profiles in order; the number of slots filled.
int kesh_psx_kb_profiles_list(const char* folder, char (*names)[kPsxKbProfileNameMax + 1], int capacity);
int kesh_psx_kb_profile_save_as(const char* folder, const char* name, const char* keybinds_path, int player,
                                int overwrite);
int kesh_psx_kb_profile_load(const char* folder, const char* name, const char* keybinds_path, int player);
int kesh_psx_kb_profile_rename(const char* folder, const char* old_name, const char* new_name);
int kesh_psx_kb_profile_delete(const char* folder, const char* name);
int kesh_psx_kb_profile_in_use(const char* folder, const char* keybinds_path, int player, char* out, int out_size);
