/*
 * Builds report text in a caller's fixed buffer and publishes finished reports under a configured
 * folder. The append methods return the object so that calls chain, and they pass their bytes to
 * raw. The folder must be set before publishing, since report_publish puts it in front of the file
 * name.
 */
#include "debug/report_text.h"

#include "common/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/json_text.h"

ReportText& ReportText::put(const char* s) {
  if (s) raw(s, std::strlen(s));
  return *this;
}

ReportText& ReportText::u64(uint64_t v) {
  // The largest value has 20 digits. They are filled in from the end, and the do loop makes 0
  // print as one digit.
  char t[24];
  int i = sizeof t;
  do {
    t[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  raw(t + i, sizeof t - i);
  return *this;
}

ReportText& ReportText::i64(int64_t v) {
  if (v < 0) {
    ch('-');
    // Negating as unsigned also works for the smallest value, which has no positive int64_t
    // counterpart.
    return u64(0 - static_cast<uint64_t>(v));
  }
  return u64(static_cast<uint64_t>(v));
}

ReportText& ReportText::hex_bytes(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    const char t[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
    raw(t, 2);
  }
  return *this;
}

// The limit counts escaped output bytes without the two quotes, not source characters. A null
// string gives an empty pair of quotes.
ReportText& ReportText::qstr(const char* s, size_t limit) {
  ch('"');
  for (size_t out = 0; s && *s && out < limit;) {
    if (static_cast<unsigned char>(*s) < 32) {
      ++s;  // control characters are left out, not escaped
      continue;
    }
    size_t n = 0;
    while (static_cast<unsigned char>(s[n]) >= 32) ++n;
    char piece[64];
    size_t used = 0;
    const size_t room = limit - out + 1 < sizeof piece ? limit - out + 1 : sizeof piece;
    const size_t len = psx::json_escape(piece, room, s, n, &used);
    // Nothing consumed means the next character's escape does not fit, so the text ends before it,
    // not inside it.
    if (used == 0) break;
    raw(piece, len);
    out += len;
    s += used;
  }
  return ch('"');
}

namespace {
// Written once at start-up, before any report can be due; read from signal handlers.
char s_report_dir[1024];
}  // namespace

void report_set_dir(const char* dir) {
  size_t n = dir ? std::strlen(dir) : 0;
  // Leaves room for an added slash and the terminator; a longer path is ignored and the earlier
  // folder stays.
  if (n >= sizeof s_report_dir - 1) return;
  std::memcpy(s_report_dir, dir, n);
  if (n && dir[n - 1] != '/') s_report_dir[n++] = '/';
  s_report_dir[n] = '\0';
}

bool report_publish(const char* name, const char* data, size_t n) {
  // Restored at the end, so a signal handler that publishes does not disturb the errno of the code
  // it interrupted.
  const int saved = errno;
  char path[1280];
  ReportText p(path, sizeof path);
  p.put(s_report_dir).put(name);
  const bool ok = !p.overflow && psx::atomic_write_file_signal_safe(path, data, n);
  errno = saved;
  return ok;
}

void report_utc_text(int64_t epoch, char out[21]) {
  // Days to civil date (proleptic Gregorian), valid for any epoch the clock gives.
  int64_t days = epoch / 86400, secs = epoch % 86400;
  // Division truncates towards zero, so times before 1970 need this: epoch -1 becomes day -1,
  // second 86,399.
  if (secs < 0) secs += 86400, days -= 1;
  // Counts days from 1 March of year 0, which puts the leap day last in its year. Day 11,016
  // becomes 730,484: era 4, year 399 of it, day 365, month index 11, hence 29 February 2000.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  // The year field has four digits, so any other year gives an empty string.
  if (y < 0 || y > 9999) {
    out[0] = '\0';
    return;
  }
  const int64_t f[6] = {y, m, d, secs / 3600, secs / 60 % 60, secs % 60};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  const char seps[6] = {'-', '-', 'T', ':', ':', 'Z'};
  int p = 0;
  for (int i = 0; i < 6; ++i) {
    int64_t v = f[i];
    for (int k = widths[i] - 1; k >= 0; --k) {
      out[p + k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += widths[i];
    out[p++] = seps[i];
  }
  out[p] = '\0';
}
