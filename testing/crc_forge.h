// Test images with a chosen CRC-32: the last four bytes are set so that the whole image has it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/crc32.h"

inline void tv_forge_crc32(std::vector<uint8_t>* img, uint32_t target) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
    table[i] = c;
  }
  const size_t n = img->size() - 4;
  const uint32_t state = crc32_update(0xFFFFFFFFu, img->data(), n);
  uint32_t x = ~target;
  for (int step = 0; step < 4; ++step) {
    uint32_t idx = 0;
    while ((table[idx] >> 24) != (x >> 24)) ++idx;
    x = ((x ^ table[idx]) << 8) | idx;
  }
  x ^= state;
  for (int i = 0; i < 4; ++i) (*img)[n + i] = static_cast<uint8_t>(x >> (8 * i));
}
