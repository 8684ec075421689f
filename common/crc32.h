// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

// Raw update: no inversion on entry or exit, so pieces chain by passing the previous result.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);

// The standard CRC-32 of a buffer: update from all ones, invert the result.
uint32_t crc32_compute(const void* data, size_t length);
