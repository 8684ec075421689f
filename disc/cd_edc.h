// The CD-ROM sector EDC: a CRC-32 with the reflected polynomial 0xD8018001, initial value 0 and no
// final inversion, over a sector's subheader and data. Fixture discs and mod-built sectors share it.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t cd_sector_edc(const uint8_t* bytes, size_t length);
