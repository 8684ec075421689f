/*
 * Backs the game options' guest reads with a static array, folding KUSEG, KSEG0 and KSEG1
 * addresses onto one physical index.
 */
#include "config/tests/fakes/guest_ram_fake.h"

namespace config_fake {

uint8_t g_guest_ram[0x800000];

namespace {
uint32_t read_byte(uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFF;
  return phys < sizeof g_guest_ram ? g_guest_ram[phys] : 0;
}
}  // namespace

const GameOptionsGuest kGuestRam = {sizeof(GameOptionsGuest), read_byte};

}  // namespace config_fake
