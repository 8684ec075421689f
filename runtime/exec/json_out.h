// Appending formatted text to a caller's buffer, as the diagnostic JSON dumps do: a text that does
// not fit is cut at the buffer's end, which always keeps its terminating NUL.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

struct JsonOut {
  char* buf;
  size_t size;
  size_t len;
  size_t remaining() const { return size - len; }
  __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n > 0) len += static_cast<size_t>(n) < size - len ? static_cast<size_t>(n) : size - len - 1;
  }
};
