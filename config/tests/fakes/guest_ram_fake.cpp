#include "config/tests/fakes/guest_ram_fake.h"

#include "runtime/core/memory.h"

namespace config_fake {
uint8_t g_guest_ram[0x800000];
}

uint32_t psx_read_byte(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFF;
    return phys < sizeof config_fake::g_guest_ram ? config_fake::g_guest_ram[phys] : 0;
}
