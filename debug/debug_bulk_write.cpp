// The bulk RAM writer behind write_bulk: the whole request is checked before any byte is written.
#include <cstring>

#include "common/json_text.h"
#include "debug/debug_server.h"
#include "runtime/core/memory.h"

namespace {

constexpr size_t kBulkMaxBytes = 1024;

// Gives -1 for anything that is not a hex digit, the string terminator included, so callers test
// for a negative result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The string value of `key` decoded into out: false when it is absent, not a string or malformed.
// *cut when it is longer than out holds.
bool bulk_string(const char* request, const char* key, char* out, size_t capacity, bool* cut) {
  const char* at = psx::json_find_value(request, key);
  if (!at || *at != '"') return false;
  const psx::JsonRead read = psx::json_read_string(at, out, capacity, true);
  *cut = read == psx::JsonRead::kCut;
  return read != psx::JsonRead::kMalformed;
}

}  // namespace

const char* debug_bulk_write(const char* request) {
  const char* addr_value = psx::json_find_value(request, "addr");
  char addr_buffer[16], hex[2 * kBulkMaxBytes + 2];
  bool addr_cut = false, hex_cut = false;
  const bool addr_quoted = bulk_string(request, "addr", addr_buffer, sizeof addr_buffer, &addr_cut);
  if (!bulk_string(request, "hex", hex, sizeof hex, &hex_cut)) return "missing or invalid hex string";
  // A cut string counts as 2050 characters, over the 2048 the length test allows, so an overlong
  // block is refused instead of being written short.
  const size_t hex_len = hex_cut ? sizeof hex : std::strlen(hex);

  uint64_t address = 0;
  if (addr_quoted) {
    const char* addr_text = addr_buffer;
    size_t addr_len = addr_cut ? sizeof addr_buffer : std::strlen(addr_buffer);
    // The prefix goes before the length test: "0x80010000" leaves 8 digits, "0x" alone leaves none
    // and fails, and a cut address still counts 16 - 2 = 14.
    if (addr_len > 1 && addr_text[0] == '0' && (addr_text[1] == 'x' || addr_text[1] == 'X')) addr_text += 2, addr_len -= 2;
    if (addr_len < 1 || addr_len > 8) return "bad addr";
    for (size_t i = 0; i < addr_len; ++i) {
      const int d = hex_digit(addr_text[i]);
      if (d < 0) return "bad addr";
      address = address * 16 + static_cast<uint64_t>(d);
    }
  } else {
    if (!addr_value || *addr_value < '0' || *addr_value > '9') return "missing or invalid addr";
    const char* p = addr_value;
    if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') return "bad addr";
    for (; *p >= '0' && *p <= '9'; ++p) {
      address = address * 10 + static_cast<uint64_t>(*p - '0');
      // Tested after each digit, so the 64-bit sum cannot overflow however long the number is.
      if (address > 0xFFFFFFFFull) return "bad addr";
    }
    // strchr also finds the terminator of its own list, hence the separate test for '\0'. A value
    // such as 12.5 or 1e3 stops at a foreign character and fails.
    if (!std::strchr("}\t\n\r ,", *p) || *p == '\0') return "bad addr";
  }
  if (hex_len % 2 != 0 || hex_len < 2 || hex_len > 2 * kBulkMaxBytes) return "hex must contain 1 to 1024 complete bytes";
  const size_t length = hex_len / 2;
  const uint32_t a = static_cast<uint32_t>(address);
  // The top three address bits are ignored, so 0x80010000 and 0x00010000 are judged alike, while
  // 0x1F801000 is refused. The end counts too: a block may finish on the last RAM byte but not run
  // past it.
  if ((a & 0x1FFFFFFFu & 0x1F800000u) != 0 ||
      static_cast<uint64_t>(a & g_psx_ram_mask & 0x1FFFFFFFu) + length > g_psx_ram_size)
    return "write outside contiguous main RAM";
  uint8_t bytes[kBulkMaxBytes];
  for (size_t i = 0; i < length; ++i) {
    const int h = hex_digit(hex[2 * i]), l = hex_digit(hex[2 * i + 1]);
    if (h < 0 || l < 0) return "bad hex";
    bytes[i] = static_cast<uint8_t>(h * 16 + l);
  }
  for (size_t i = 0; i < length; ++i) psx_host_write_byte(a + static_cast<uint32_t>(i), bytes[i]);
  return nullptr;
}
