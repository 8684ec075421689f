// Range lists "lo,hi;lo,hi" of guest addresses, reduced to physical ranges.
#include <cerrno>
#include <cstdlib>

#include "debug/debug_server.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* skip_blanks(const char* p) {
  while (blank(*p)) ++p;
  return p;
}

// A number in C notation without sign; false on no digits or a value beyond 32 bits.
bool read_number(const char** p, uint32_t* out) {
  const char* s = *p;
  if (*s < '0' || *s > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (end == s || errno == ERANGE || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  *p = end;
  return true;
}

}  // namespace

int psx_debug_parse_trace_ranges(const char* text, PsxDebugRange* out, int capacity) {
  if (!text || !out || capacity < 0) return -1;
  const char* p = skip_blanks(text);
  if (!*p) return 0;
  int n = 0;
  for (;;) {
    uint32_t lo = 0, hi = 0;
    if (!read_number(&p, &lo)) return -1;
    p = skip_blanks(p);
    if (*p != ',') return -1;
    p = skip_blanks(p + 1);
    if (!read_number(&p, &hi)) return -1;
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    if (lo >= hi) return -1;
    if (n == capacity) return -2;
    out[n++] = PsxDebugRange{lo, hi};
    p = skip_blanks(p);
    if (!*p) return n;
    if (*p != ';') return -1;
    p = skip_blanks(p + 1);
    if (!*p) return -1;
  }
}
