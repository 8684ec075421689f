// Persistence of game options: guest RAM variables saved at exit and handed back to the game's
// initialising store at the next run. Unmangled because generated game code calls the store hook.
// Guest RAM is read through the table the host installs (the machine's bus); until then every
// byte reads 0.
#pragma once

#include <cstdint>

struct GameOptionsGuest {
  uint32_t size;  // sizeof(GameOptionsGuest): a table of another size is refused
  uint32_t (*read_byte)(uint32_t address);
};
// Null puts the idle table back; 0, keeping the installed one, when the table's size differs.
int game_options_install_guest(const GameOptionsGuest* guest);

extern "C" {

// Arms the module with `count` options (at most 32 are kept) and loads `path`. Null bounds arrays
// mean the full int32 range; a null name is "f". A null path or count <= 0 leaves it unarmed.
void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                            const int32_t* vmin, const int32_t* vmax, int count);

// The value the guest store at `addr` must write: the loaded value of the option at that physical
// address when the file gave one, else `value`.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

// Writes the current guest values to the persistence file (atomically). Nothing is written when
// every value is 0 and no file was read, or when the file on disk has a newer format.
void game_options_save_now(void);

// The module's state as a JSON object into `buf`; returns the full length meant (excluding the
// terminator), which exceeds `size` when the text was cut.
int game_options_debug_json(char* buf, int size);
}
