// The bulk RAM writer behind write_bulk: the whole request is checked before any byte is written.
#include <cstring>

#include "debug/debug_server.h"
#include "runtime/core/memory.h"

namespace {

constexpr size_t kBulkMaxBytes = 1024;

bool bulk_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A double-quoted text without backslashes or control characters: its start and length.
bool quoted_text(const char* value, const char** start, size_t* length) {
  if (!value || *value != '"') return false;
  const char* s = value + 1;
  size_t n = 0;
  for (; s[n] != '"'; ++n)
    if (s[n] == '\0' || s[n] == '\\' || static_cast<unsigned char>(s[n]) < 0x20) return false;
  *start = s;
  *length = n;
  return true;
}

}  // namespace

// Where the value of `key` (quotes included) begins, or null.
const char* bulk_value(const char* request, const char* key) {
  const char* at = request && key ? std::strstr(request, key) : nullptr;
  if (!at) return nullptr;
  at += std::strlen(key);
  while (bulk_blank(*at)) ++at;
  if (*at != ':') return nullptr;
  ++at;
  while (bulk_blank(*at)) ++at;
  return at;
}

const char* debug_bulk_write(const char* request) {
  const char* addr_value = bulk_value(request, "\"addr\"");
  const char* addr_text = nullptr;
  size_t addr_len = 0;
  const bool addr_quoted = quoted_text(addr_value, &addr_text, &addr_len);
  const char* hex = nullptr;
  size_t hex_len = 0;
  if (!quoted_text(bulk_value(request, "\"hex\""), &hex, &hex_len)) return "missing or invalid hex string";

  uint64_t address = 0;
  if (addr_quoted) {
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
      if (address > 0xFFFFFFFFull) return "bad addr";
    }
    if (!std::strchr("}\t\n\r ,", *p) || *p == '\0') return "bad addr";
  }
  if (hex_len % 2 != 0 || hex_len < 2 || hex_len > 2 * kBulkMaxBytes) return "hex must contain 1 to 1024 complete bytes";
  const size_t length = hex_len / 2;
  const uint32_t a = static_cast<uint32_t>(address);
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
