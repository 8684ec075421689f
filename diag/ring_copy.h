// Copies the newest entries of a power-of-two trace ring, oldest first.
#pragma once

#include <cstdint>

template <typename T>
int ring_copy_newest(const T* ring, uint32_t size, uint64_t total, T* out, int n) {
  if (!out || n <= 0 || !ring) return 0;
  uint64_t count = total < size ? total : size;
  if (static_cast<uint64_t>(n) < count) count = static_cast<uint64_t>(n);
  for (uint64_t i = 0; i < count; ++i) out[i] = ring[(total - count + i) & (size - 1)];
  return static_cast<int>(count);
}
