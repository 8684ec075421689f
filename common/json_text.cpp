/*
 * Escapes text for JSON strings, finds a key's value in a line of JSON, and decodes a string value
 * into a fixed buffer. Lookup scans quoted strings without building a tree, and the pointer it
 * returns can be handed to json_read_string. Both directions use the same UTF-8 check, so
 * malformed bytes are recognised alike. Bounded output is cut between whole characters or escapes
 * and stays terminated. In reading, `strict` decides whether malformed input is refused or
 * repaired.
 */
#include "common/json_text.h"

#include <cstdint>
#include <cstring>

namespace psx {

namespace {

// The length of the well-formed UTF-8 sequence at p (at most n bytes), or 0: no overlong forms, no
// surrogates, nothing above U+10FFFF.
size_t utf8_length(const unsigned char* p, size_t n) {
  // Reads p[0] before looking at n, so callers must pass at least one byte.
  const unsigned char c = p[0];
  size_t len;
  uint32_t cp, min;
  // C0 and C1 are left out because they could only start overlong forms of ASCII. `min` is the
  // smallest code point that needs this length.
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // E0 80 80 decodes to 0, below its minimum 0x800, and ED A0 80 decodes to the surrogate 0xD800;
  // both are refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Calls put(text, length) for each piece of the escaped form of src[0..n) until put refuses one;
// returns the bytes of src the accepted pieces stand for.
template <typename Put>
size_t escape_pieces(const char* src, size_t n, Put put) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    size_t len = 1;
    bool ok;
    if (c == '"' || c == '\\') {
      esc[1] = static_cast<char>(c);
      ok = put(esc, 2);
    } else if (c < 0x20) {
      ok = put(esc, 6);
    } else if (c < 0x80) {
      ok = put(src + i, 1);
    } else if ((len = utf8_length(p + i, n - i)) != 0) {
      ok = put(src + i, len);
    } else {
      // The failed length check left 0 here; without this reset the loop would never advance.
      len = 1;
      ok = put(esc, 6);  // a stray byte as the character of its code point
    }
    // `i` still marks the start of the refused piece, so a caller can resume there without
    // splitting an escape or a character.
    if (!ok) return i;
    i += len;
  }
  return n;
}

// Gives 0 to 0xFFFF, or -1 at the first character that is not a hex digit. The terminator is one,
// so a short text is not read past its end.
int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v << 4 | d;
  }
  return v;
}

// Appends cp as UTF-8 when it fits with the terminator; false when it does not.
bool put_utf8(char* out, size_t capacity, size_t* at, uint32_t cp) {
  char b[4];
  size_t n;
  // Lead byte first, then six bits per continuation byte: 0xE9 becomes C3 A9.
  if (cp < 0x80) b[0] = static_cast<char>(cp), n = 1;
  else if (cp < 0x800) b[0] = static_cast<char>(0xC0 | cp >> 6), b[1] = static_cast<char>(0x80 | (cp & 0x3F)), n = 2;
  else if (cp < 0x10000)
    b[0] = static_cast<char>(0xE0 | cp >> 12), b[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
    b[2] = static_cast<char>(0x80 | (cp & 0x3F)), n = 3;
  else
    b[0] = static_cast<char>(0xF0 | cp >> 18), b[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
    b[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F)), b[3] = static_cast<char>(0x80 | (cp & 0x3F)), n = 4;
  // ">=" reserves the terminator's byte: with capacity 4, three bytes fit at the start and four do
  // not.
  if (*at + n >= capacity) return false;
  std::memcpy(out + *at, b, n);
  *at += n;
  return true;
}

// The end of the string whose opening quote is at `at` (its closing quote), or null.
const char* string_end(const char* at) {
  for (const char* p = at + 1; *p; ++p) {
    if (*p == '"') return p;
    // Steps over the escaped character, so \" does not end the string. A backslash before the
    // terminator means there is no end.
    if (*p == '\\' && !*++p) return nullptr;
  }
  return nullptr;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

size_t json_escape(char* dst, size_t capacity, const char* src, size_t n, size_t* consumed) {
  size_t o = 0, used = 0;
  if (dst && capacity > 0) {
    if (src)
      used = escape_pieces(src, n, [&](const char* piece, size_t len) {
        // With capacity 3, the text a" stores only the a: the two-character escape would leave no
        // room for the terminator. The result is 1 and `consumed` is 1.
        if (o + len >= capacity) return false;
        std::memcpy(dst + o, piece, len);
        o += len;
        return true;
      });
    dst[o] = '\0';
  }
  if (consumed) *consumed = used;
  return o;
}

size_t json_escape(char* dst, size_t capacity, const char* src) {
  return json_escape(dst, capacity, src, src ? std::strlen(src) : 0);
}

void json_escape_append(std::string* out, std::string_view text) {
  escape_pieces(text.data(), text.size(), [out](const char* piece, size_t len) {
    out->append(piece, len);
    return true;
  });
}

const char* json_find_value(const char* line, const char* key) {
  if (!line || !key) return nullptr;
  const size_t key_len = std::strlen(key);
  for (const char* p = line; *p; ++p) {
    if (*p != '"') continue;
    const char* end = string_end(p);
    if (!end) return nullptr;
    const char* after = end + 1;
    while (is_space(*after)) ++after;
    // A string counts as a key only when a colon follows. Looking for id in {"a":"id","id":7}
    // passes over the first "id" and returns the 7. Nesting is not tracked, and the key is
    // compared with the raw text, escapes undecoded.
    if (*after == ':' && static_cast<size_t>(end - p - 1) == key_len && std::memcmp(p + 1, key, key_len) == 0) {
      ++after;
      while (is_space(*after)) ++after;
      return after;
    }
    // Resumes after the closing quote, so that quote is not taken for the start of another string.
    p = end;
  }
  return nullptr;
}

JsonRead json_read_string(const char* at, char* out, size_t capacity, bool strict, const char** end) {
  if (!out || capacity == 0) return JsonRead::kMalformed;
  out[0] = '\0';
  // When not strict, a value that is no string reads as empty and successful, and `end` is left
  // untouched.
  if (!at || *at != '"') return strict ? JsonRead::kMalformed : JsonRead::kOk;
  size_t o = 0;
  const auto fail = [&] {
    out[0] = '\0';
    return JsonRead::kMalformed;
  };
  // Unlike fail, this keeps the whole characters already stored.
  const auto cut = [&] {
    out[o] = '\0';
    return JsonRead::kCut;
  };
  const char* p = at + 1;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') {
      if (strict) return fail();
      break;
    }
    if (c == '"') {
      ++p;
      break;
    }
    if (c != '\\') {
      if (c < 0x20) {
        if (strict) return fail();
        if (!put_utf8(out, capacity, &o, ' ')) return cut();
        ++p;
        continue;
      }
      // strnlen stops the check at the terminator; 4 is the longest UTF-8 sequence.
      const size_t len = c < 0x80 ? 1 : utf8_length(reinterpret_cast<const unsigned char*>(p), strnlen(p, 4));
      if (len == 0) {
        if (strict) return fail();
        if (!put_utf8(out, capacity, &o, c)) return cut();
        ++p;
        continue;
      }
      if (o + len >= capacity) return cut();
      std::memcpy(out + o, p, len);
      o += len;
      p += len;
      continue;
    }
    const unsigned char e = static_cast<unsigned char>(p[1]);
    uint32_t cp;
    size_t used = 2;
    if (e == 'u') {
      const int hi = hex4(p + 2);
      if (hi < 0) {
        if (strict) return fail();
        // Only the backslash and the u are consumed, so the characters after them are read as
        // ordinary text.
        cp = 'u';
      } else {
        cp = static_cast<uint32_t>(hi);
        used = 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // The tests run left to right and stop at a mismatch, so a text ending after the first
          // escape is not read further.
          const int lo = p[6] == '\\' && p[7] == 'u' ? hex4(p + 8) : -1;
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
            used = 12;
          } else {
            if (strict) return fail();
            // `used` stays 6, so whatever follows the unpaired half is decoded on its own.
            cp = '?';
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          if (strict) return fail();
          cp = '?';
        } else if (cp == 0 && strict) {
          return fail();  // a C text cannot hold it
        }
      }
    } else if (e == '"' || e == '\\' || e == '/') {
      cp = e;
    } else if (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      cp = e == 'b' ? 8 : e == 'f' ? 12 : e == 'n' ? 10 : e == 'r' ? 13 : 9;
    } else if (strict) {
      return fail();
    } else if (e == '\0') {
      cp = '\\', used = 1;  // a backslash at the very end stays
    } else {
      cp = e;  // an unknown escape keeps its character (a byte of 0x80 or more: that code point)
    }
    if (!strict && cp < 0x20) cp = ' ';
    if (!put_utf8(out, capacity, &o, cp)) return cut();
    p += used;
  }
  out[o] = '\0';
  // Set only on success: just past the closing quote, or at the terminator of an unclosed string
  // when not strict.
  if (end) *end = p;
  return JsonRead::kOk;
}

}  // namespace psx
