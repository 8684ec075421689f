// Digest and byte texts in the one lower-case hexadecimal form the mod code compares.
#include "mods/mod_packages.h"
#include "runtime/core/psx_sha256.h"

namespace TessivaneV4 {

std::string fingerprint_text(std::string_view bytes) {
  uint8_t digest[32];
  psx_sha256_compute(bytes.data(), bytes.size(), digest);
  char text[65];
  psx_sha256_hex(digest, text);
  return std::string(text, 64);
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

}  // namespace TessivaneV4
