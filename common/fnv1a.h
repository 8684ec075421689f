// FNV-1a, 64 bits: the digest the faithful runtime's probe files and the state-save manifests stamp
// guest RAM with.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t kFnv1a64Basis = 0xCBF29CE484222325ull;

inline uint64_t fnv1a64(const uint8_t* p, size_t n, uint64_t h = kFnv1a64Basis) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}
