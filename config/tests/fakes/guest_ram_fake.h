// A guest RAM for the game options, which read guest memory through the table the host installs.
#pragma once

#include <cstdint>

#include "config/game_options.h"

namespace config_fake {

// 8 MiB indexed by physical address; reads beyond it give 0.
extern uint8_t g_guest_ram[0x800000];
// Reads g_guest_ram.
extern const GameOptionsGuest kGuestRam;

}  // namespace config_fake
