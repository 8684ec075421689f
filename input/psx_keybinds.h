// Keyboard and mouse binds of five player slots and the GunCon (keybinds.ini).
//
// Input codes: 0 unbound, 1..511 an SDL scan code, 513..517 the mouse buttons left, middle, right,
// first side, second side ("Mouse1".."Mouse5"). Each player has 24 inputs (16 pad buttons, then the
// eight stick directions), a primary and an alternate code each; a per-player suppression set keeps a
// control that another feature consumed from also pressing a pad input until it is released.
// Key states are 512 bytes, one per scan code, non-zero = held. Emulator thread only.
#pragma once

#include <cstdint>

constexpr int kKeybindPlayers = 5;
constexpr int kKeybindButtons = 24;
constexpr int kKeybindGunconInputs = 5;

// Sets the path from the anchor (a folder when it ends in '/' or '\' or names a directory, else the
// folder of the path; the working directory without one) and loads keybinds.ini, or writes it from
// the current tables when it is absent. A file that exists but cannot be read keeps the tables and
// gets one stderr line.
void psx_keybinds_init(const char* anchor);
// Publishes the whole file from the tables (atomically).
void psx_keybinds_save();
const char* psx_keybinds_path();
const int (*psx_keybinds_get())[kKeybindButtons];

int psx_keybinds_button_count();
const char* psx_keybinds_button_name(int index);   // "?" outside 0..23
const char* psx_keybinds_button_label(int index);  // "?" outside 0..23
int psx_keybinds_get_button(int player, int index);
int psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button(int player, int index, int code);
void psx_keybinds_set_button_alt(int player, int index, int code);
void psx_keybinds_reset_player(int player);

// All bits set, with the pad bit of every held button (rows 0..15) cleared.
uint32_t psx_keybinds_pad_word(const uint8_t* key_state, int player);
// Held stick rows write 0 / 255 into the four bytes (later direction wins); others are left alone.
void psx_keybinds_sticks(const uint8_t* key_state, int player, uint8_t* out4);
int psx_keybinds_dpad_active(const uint8_t* key_state, int player);

int psx_keybinds_guncon_held(const uint8_t* key_state, int index);
int psx_keybinds_guncon_get(int index, int alternate);
const char* psx_keybinds_guncon_name(int index);

void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
int psx_keybinds_control_suppressed(int player, int code);
// Copies a 512-entry state, clearing what player 1 has suppressed; a null source gives zeros.
void psx_keybinds_host_keys(const uint8_t* source, uint8_t* destination);

int psx_keybinds_set_session_player(int player, const int* codes24);
void psx_keybinds_clear_session_players();

// The code of a name as the file reads it (SDL scan-code names, then the alias table); 0 when none.
int psx_keybinds_code_from_name(const char* text);
// Where the held test reads the mouse buttons (SDL's button mask); null restores SDL's state.
void psx_keybinds_set_mouse_probe(uint32_t (*probe)());
