// A text builder for the run report and the freeze dump. They are written from signal handlers, so
// it formats by hand into a caller's fixed buffer (no stdio, no heap, no locale) and files are
// published with raw open/write/rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct ReportText {
  char* buf;
  size_t cap;
  size_t len = 0;
  bool overflow = false;

  ReportText(char* buffer, size_t capacity) : buf(buffer), cap(capacity) {
    if (cap) buf[0] = '\0';
  }

  void raw(const char* s, size_t n) {
    if (overflow || n >= cap - len) {  // also for a zero capacity
      overflow = true;
      return;
    }
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = '\0';
  }
  ReportText& put(const char* s);
  // A string literal, its length known here.
  template <size_t N>
  ReportText& lit(const char (&s)[N]) {
    raw(s, N - 1);
    return *this;
  }
  ReportText& ch(char c) { return raw(&c, 1), *this; }
  ReportText& u64(uint64_t v);
  ReportText& i64(int64_t v);
  // "0x" and `digits` upper-case hex digits.
  ReportText& hex(uint32_t v, int digits = 8) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char t[10] = {'0', 'x'};
    if (digits < 1) digits = 1;
    if (digits > 8) digits = 8;
    for (int i = 0; i < digits; ++i) t[2 + i] = kDigits[(v >> (4 * (digits - 1 - i))) & 15];
    raw(t, size_t(2 + digits));
    return *this;
  }
  // A quoted "0x%08X" string.
  ReportText& qhex(uint32_t v) { return ch('"').hex(v).ch('"'); }
  // Two lower-case hex digits per byte.
  ReportText& hex_bytes(const uint8_t* bytes, size_t n);
  // A quoted JSON string escaped as common/json_text.h does, control characters left out, at most
  // `limit` output characters.
  ReportText& qstr(const char* s, size_t limit = 4096);

  // A section that does not fit is left out whole: remember the position, and roll back to it.
  size_t mark() const { return len; }
  void rollback_if_overflow(size_t at) {
    if (overflow) {
      len = at;
      overflow = false;
      if (cap) buf[len] = '\0';
    }
  }
  const char* c_str() const { return buf; }
};

// The folder reports are written into (the program's data folder); empty or null: the working
// directory. Set at start-up, before any report can be written.
void report_set_dir(const char* dir);
// Writes `n` bytes to `name` in the report folder through a temporary beside it and a rename, so a
// reader never sees a half file. Nothing is left behind on failure; errno is preserved. Signal-safe.
bool report_publish(const char* name, const char* data, size_t n);

// The UTC time of `epoch` as "%Y-%m-%dT%H:%M:%SZ" into 21 bytes, without the C library's time zone
// machinery (which locks).
void report_utc_text(int64_t epoch, char out[21]);
