// JSON text: the program's one escaper of strings it writes into JSON, and its one reader of the
// string values it takes out of JSON lines (debug requests, the code generator's progress lines).
//
// The escaper keeps its output valid JSON whatever the input holds: quote and backslash escaped,
// control characters and bytes that do not form UTF-8 written as \u00XX, well-formed UTF-8 copied.
// The reader decodes every JSON escape (\uXXXX with surrogate pairs to UTF-8) and checks what it
// copies as UTF-8; the caller chooses whether a fault refuses the value or is smoothed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace psx {

// The escaped body (no quotes) of src[0..n) into dst: stops before the first escape or character
// that does not fit, always terminated when capacity > 0. Returns the length written; *consumed
// (when given) is how many bytes of src it stands for. Async-signal safe (no heap, no stdio, no
// locale), for the reports written from signal handlers.
size_t json_escape(char* dst, size_t capacity, const char* src, size_t n, size_t* consumed = nullptr);
// The same for NUL-terminated text; null counts as empty.
size_t json_escape(char* dst, size_t capacity, const char* src);
// The same appended to `out`, unbounded.
void json_escape_append(std::string* out, std::string_view text);

// Where the value of "key" begins in a JSON object line: after the first key that equals `key` (a
// string followed by a colon; text inside string values never matches) and the spaces after the
// colon. Null when there is none. Tolerant: the line need not be valid JSON past that point.
const char* json_find_value(const char* line, const char* key);

enum class JsonRead {
  kOk,         // the whole string was decoded
  kCut,        // it did not fit: `out` holds what did, ending on a whole character
  kMalformed,  // strict reading only: a bad escape, an unpaired surrogate, an escaped NUL, a raw
               // control character, bytes that are not UTF-8 or no closing quote; `out` is empty
};
// Decodes the JSON string whose opening quote is at `at` into out (capacity > 0, always terminated).
// Strict reading refuses every fault; lenient reading (for text only shown to a person) keeps what
// it can: control characters become spaces, unpaired surrogates '?', an unknown escape its letter,
// a stray byte the character of that code point, and the string may end with the line. After kOk,
// *end (when given) is the position after the closing quote.
JsonRead json_read_string(const char* at, char* out, size_t capacity, bool strict, const char** end = nullptr);

}  // namespace psx
