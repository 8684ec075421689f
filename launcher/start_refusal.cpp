/*
 * Holds the reasons a start was refused, with the launcher's status texts, and writes them as
 * JSON. Notes from the launcher pass through a filter that cuts folders out of paths before they
 * are stored. The JSON writers share one append helper that refuses whatever does not fit, and
 * they fall back to null rather than leave half an object. All of them work on a single static
 * record, which other code reaches through start_refusal_records.
 */
#include "launcher/start_refusal.h"

#include <cctype>
#include <cstring>

#include "common/json_text.h"
#include "launcher/start_refusal_records.h"

namespace {

StartRefusalRecords s_records;

bool refusal_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Whether a path starts at line[i] (the line is line[0..end)).
bool refusal_path_start(const char* line, size_t i, size_t end) {
  const char c = line[i];
  if (std::isalpha(static_cast<unsigned char>(c)) && i + 2 < end && line[i + 1] == ':' &&
      (line[i + 2] == '/' || line[i + 2] == '\\'))
    return i == 0 || !refusal_alnum(line[i - 1]);
  // Counts the first backslash of a pair and not the second, so a network path starts at its very
  // beginning.
  if (c == '\\' && i + 1 < end && line[i + 1] == '\\') return i == 0 || line[i - 1] != '\\';
  // A plain slash needs a blank, quote, bracket or '=' before it and another slash later in the
  // line: "and/or" and a lone "/tmp" stay as they are.
  if (c == '/' && (i == 0 || std::strchr("\t \"'(=", line[i - 1])) && i + 1 < end && line[i + 1] != ' ' &&
      line[i + 1] != '/')
    return std::memchr(line + i + 1, '/', end - i - 1) != nullptr;
  return false;
}

bool refusal_put(char* dst, size_t size, size_t* at, const char* text, size_t n) {
  // All or nothing: equality fails as well, because the terminator needs a byte, and a refused
  // piece leaves dst and at unchanged.
  if (*at + n >= size) return false;
  std::memcpy(dst + *at, text, n);
  *at += n;
  dst[*at] = '\0';
  return true;
}

bool refusal_put(char* dst, size_t size, size_t* at, const char* text) {
  return refusal_put(dst, size, at, text, std::strlen(text));
}

size_t refusal_null(char* buffer, size_t size) {
  // "null" and its terminator take 5 bytes; a smaller buffer gets an empty string and length 0.
  if (size < 5) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, "null", 5);
  return 4;
}

// Writes {"k1": v1, "k2": v2, ...} or null when it does not fit.
size_t refusal_object(char* buffer, size_t size, const char* const* keys, const char* const* values, int count) {
  size_t at = 0;
  bool ok = refusal_put(buffer, size, &at, "{");
  for (int i = 0; ok && i < count; ++i) {
    // Keys are written without escaping, so they must be plain literals; values go through
    // put_json_string.
    ok = (i == 0 || refusal_put(buffer, size, &at, ", ")) && refusal_put(buffer, size, &at, "\"") &&
         refusal_put(buffer, size, &at, keys[i]) && refusal_put(buffer, size, &at, "\": ") &&
         put_json_string(buffer, size, &at, values[i]);
  }
  if (ok && refusal_put(buffer, size, &at, "}")) return at;
  return refusal_null(buffer, size);
}

}  // namespace

StartRefusalRecords& start_refusal_records() { return s_records; }

// Points into the shared record, so the text changes under the caller at the next reset.
const char* psx_start_refusal_kind() { return s_records.kind[0] ? s_records.kind : nullptr; }

// Rows other than these two are ignored. A null or empty text clears the row's status.
void psx_start_note_launcher(const char* row, const char* text) {
  if (!row) return;
  if (std::strcmp(row, "bios") == 0)
    psx_start_refusal_without_folders(s_records.bios_status, sizeof s_records.bios_status, text);
  else if (std::strcmp(row, "disc") == 0)
    psx_start_refusal_without_folders(s_records.disc_status, sizeof s_records.disc_status, text);
}

void psx_start_refusal_reset() {
  s_records.kind[0] = s_records.title[0] = s_records.message[0] = '\0';
  s_records.bios_status[0] = s_records.disc_status[0] = '\0';
}

// Must not be given the same buffer as text and dst, since dst is emptied first. A text that does
// not fit is cut but still terminated.
void psx_start_refusal_without_folders(char* dst, size_t capacity, const char* text) {
  if (!dst || capacity == 0) return;
  dst[0] = '\0';
  if (!text || !*text || capacity < 2) return;
  size_t out = 0;
  const auto put = [&](char c) {
    if (out + 1 >= capacity) return false;
    dst[out++] = c;
    return true;
  };
  for (const char* line = text; *line;) {
    const char* nl = std::strchr(line, '\n');
    const size_t end = nl ? static_cast<size_t>(nl - line) : std::strlen(line);
    // With no path found, start and resume both stay at the end and the whole line is copied.
    size_t start = end;
    for (size_t i = 0; i < end; ++i)
      if (refusal_path_start(line, i, end)) {
        start = i;
        break;
      }
    // Cuts from the start of the first path to just after the line's last slash: "Cannot open
    // /data/roms/a.bin" has start 12 and resume 23 and becomes "Cannot open a.bin". With two paths
    // in a line, the text between them goes too.
    size_t resume = start;
    for (size_t i = start; i < end; ++i)
      if (line[i] == '/' || line[i] == '\\') resume = i + 1;
    bool room = true;
    for (size_t i = 0; i < end && room; ++i)
      if (i < start || i >= resume) room = put(line[i]);
    if (room && nl) room = put('\n');
    if (!room || !nl) break;
    line = nl + 1;
  }
  dst[out] = '\0';
}

int put_json_string(char* dst, size_t size, size_t* position, const char* text) {
  if (!dst || !position || *position >= size) return 0;
  // Works on a copy of the position, so a failure can end the string where it was and leave the
  // caller's position alone.
  size_t at = *position;
  bool ok = refusal_put(dst, size, &at, "\"");
  // Carriage returns dropped and other control bytes but the line feed made blanks before escaping:
  // the texts are shown to a person line by line.
  for (const char* s = text ? text : ""; ok && *s;) {
    size_t n = 0;
    while (s[n] && (static_cast<unsigned char>(s[n]) >= 32 || s[n] == '\n')) ++n;
    size_t used = 0;
    at += psx::json_escape(dst + at, size - at, s, n, &used);
    // Fewer bytes used than given means the escaped text did not fit.
    ok = used == n;
    s += n;
    // The control byte is consumed either way: "a\r\nb" keeps its line feed, and a tab becomes a
    // blank.
    if (ok && *s) ok = *s++ == '\r' || refusal_put(dst, size, &at, " ");
  }
  if (!ok || !refusal_put(dst, size, &at, "\"")) {
    dst[*position] = '\0';
    return 0;
  }
  *position = at;
  return 1;
}

size_t psx_start_refusal_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  // An empty kind means no refusal, whatever the title and message hold.
  if (!s_records.kind[0]) return refusal_null(buffer, size);
  static const char* const keys[] = {"kind", "title", "message"};
  const char* const values[] = {s_records.kind, s_records.title, s_records.message};
  return refusal_object(buffer, size, keys, values, 3);
}

size_t psx_start_launcher_status_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  // One filled status is enough for an object; the other is then written as an empty string.
  if (!s_records.bios_status[0] && !s_records.disc_status[0]) return refusal_null(buffer, size);
  static const char* const keys[] = {"bios", "disc"};
  const char* const values[] = {s_records.bios_status, s_records.disc_status};
  return refusal_object(buffer, size, keys, values, 2);
}

size_t psx_disc_warning_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  if (!s_records.disc_warning[0]) return refusal_null(buffer, size);
  size_t at = 0;
  // A bare JSON string, not an object. On failure null is written over it from the start of the
  // buffer.
  if (put_json_string(buffer, size, &at, s_records.disc_warning)) return at;
  return refusal_null(buffer, size);
}
