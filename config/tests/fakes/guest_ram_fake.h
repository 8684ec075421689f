// A guest RAM for modules that read guest memory through psx_read_byte.
#pragma once

#include <cstdint>

namespace config_fake {

// 8 MiB indexed by physical address; reads beyond it give 0.
extern uint8_t g_guest_ram[0x800000];

}  // namespace config_fake
