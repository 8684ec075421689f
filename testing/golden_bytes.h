// A short fingerprint of a byte image, for golden values of serialised state: a change of layout,
// order or width anywhere in the image changes the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// "<size>:<FNV-1a 64 as 16 hex digits>".
inline std::string tv_bytes_fingerprint(const uint8_t* data, size_t size) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  char text[48];
  std::snprintf(text, sizeof text, "%zu:%016llx", size, static_cast<unsigned long long>(h));
  return text;
}

inline std::string tv_bytes_fingerprint(const std::vector<uint8_t>& bytes) {
  return tv_bytes_fingerprint(bytes.data(), bytes.size());
}
