/*
 * Computes the sector EDC byte by byte from a 256-entry table, built on the first call, that folds
 * eight bit steps into one lookup.
 */
#include "disc/cd_edc.h"

namespace {

struct EdcTable {
  uint32_t v[256];
  EdcTable() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t x = i;
      for (int k = 0; k < 8; k++) x = (x >> 1) ^ ((x & 1) ? 0xD8018001u : 0);
      v[i] = x;
    }
  }
};

}  // namespace

uint32_t cd_sector_edc(const uint8_t* bytes, size_t length) {
  static const EdcTable table;
  uint32_t edc = 0;
  for (size_t i = 0; i < length; i++) edc = (edc >> 8) ^ table.v[(edc ^ bytes[i]) & 0xFF];
  return edc;
}
