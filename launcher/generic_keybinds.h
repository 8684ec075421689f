// The generic keyboard binds of keybinds.ini for consoles without a bind file of their own: eight
// players of 16 buttons (a SNES-like set and l2, r2, l3, r3), each an SDL scancode (0 unbound). Not
// the PS1 keybinds.ini layout (psx_binds.h), though it shares the name. One table per process; set
// and reset change memory only, the caller saves. Players 2-8 use their own row, any other number
// player 1's.
#pragma once

#include <cstdint>
#include <string>

constexpr int kKeshKeybindButtons = 16;

// A key name of these files as a scancode: SDL's names, then enter, return, tab, space, lshift,
// rshift, lctrl, rctrl, backslash, escape, esc, backspace; anything else (None too) is 0.
int32_t kesh_keybinds_scancode(const std::string& name);

// The file becomes keybinds.ini in `path`'s folder (or the working folder); a missing file is
// written from the table, an existing one read over it.
void kesh_keybinds_init(const char* path);
const int32_t (*kesh_keybinds_get())[kKeshKeybindButtons];
int kesh_keybinds_button_count();
const char* kesh_keybinds_button_name(int button);
int32_t kesh_keybinds_get_button(int player, int button);
void kesh_keybinds_set_button(int player, int button, int32_t code);
void kesh_keybinds_reset_player(int player);
void kesh_keybinds_save();
// The SNES-order button mask of a player from SDL's keyboard state: bit 0 r, 1 l, 2 x, 3 a, 4 right,
// 5 left, 6 down, 7 up, 8 start, 9 select, 10 y, 11 b.
uint32_t kesh_keybinds_read_player(const bool* keyboard_state, int player);
