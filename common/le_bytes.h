// Little-endian field packing for snapshot sections and file formats: the byte order on disk never
// depends on the host's.
#pragma once

#include <cstdint>

inline void psx_le_put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void psx_le_put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline void psx_le_put64(uint8_t* p, uint64_t v) {
  psx_le_put32(p, uint32_t(v));
  psx_le_put32(p + 4, uint32_t(v >> 32));
}

inline uint16_t psx_le_get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t psx_le_get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t psx_le_get64(const uint8_t* p) { return psx_le_get32(p) | uint64_t(psx_le_get32(p + 4)) << 32; }
