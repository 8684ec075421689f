#include "config/toml_parse.h"

#include "config/toml_parse_detail.h"

namespace TessivaneV4 {
namespace {

[[noreturn]] void toml_refuse(const std::string& fname, std::size_t line, const std::string& reason) {
  throw toml_limit_error(fname + ":" + std::to_string(line) + ": " + reason);
}

// The line of the first byte that is not part of valid UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF), or 0 when the text is valid. The library refuses such text everywhere but
// inside literal strings, where it reads past its buffer.
std::size_t toml_first_bad_utf8_line(const std::string& text) {
  std::size_t line = 1;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      if (c == '\n') ++line;
      ++p;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07, min = 0x10000;
    else return line;
    if (static_cast<std::size_t>(end - p) <= extra) return line;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return line;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return line;
    p += extra + 1;
  }
  return 0;
}

}  // namespace

// Strings and comments are skipped as the grammar reads them, so brackets and dots inside them do not
// count; a malformed text the limits let through is the parser's to refuse, with its own message.
void toml_check_limits(const std::string& text, const std::string& fname) {
  if (text.size() > kTomlMaxBytes)
    toml_refuse(fname, 1, "file is " + std::to_string(text.size()) + " bytes, more than the " +
                              std::to_string(kTomlMaxBytes) + " a settings file may have");
  if (const std::size_t bad = toml_first_bad_utf8_line(text)) toml_refuse(fname, bad, "text is not valid UTF-8");
  std::size_t line = 1;
  int depth = 0;          // open arrays and inline tables in a value
  int key_parts = 1;      // parts of the key being read
  bool in_key = true;     // reading a key (line start, a table header, after '{' or ',' in a table)
  bool in_header = false; // inside a [table] or [[table]] header
  // Each frame: whether an open bracket is an inline table (keys follow '{' and ',').
  std::string frames;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      if (depth == 0) {
        in_key = true;
        in_header = false;
        key_parts = 1;
      }
      continue;
    }
    if (c == '#') {
      while (i + 1 < n && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      const bool multi = i + 2 < n && text[i + 1] == c && text[i + 2] == c;
      i += multi ? 3 : 1;
      bool closed = false;
      for (; i < n; ++i) {
        if (text[i] == '\n') {
          if (!multi) break;
          ++line;
        } else if (c == '"' && text[i] == '\\') {
          if (i + 1 < n && text[i + 1] == '\n') ++line;
          ++i;
        } else if (text[i] == c && (!multi || (i + 2 < n && text[i + 1] == c && text[i + 2] == c))) {
          if (multi) {
            i += 2;
            while (i + 1 < n && text[i + 1] == c) ++i;  // up to two quotes may end the content
          }
          closed = true;
          break;
        }
      }
      if (!closed) --i;  // the line end is read by the loop; at the end the parser says what is wrong
      continue;
    }
    if (in_key) {
      if (c == '.') {
        if (++key_parts > kTomlMaxKeyParts)
          toml_refuse(fname, line, "key has more than " + std::to_string(kTomlMaxKeyParts) + " dotted parts");
      } else if (c == '=') {
        in_key = false;
        key_parts = 1;
      } else if (c == '[' && depth == 0 && !in_header) {
        in_header = true;
      } else if (c == ']' && in_header) {
        in_key = false;
      } else if (c == '}' && depth > 0) {
        --depth;
        frames.pop_back();
        in_key = false;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > kTomlMaxNesting)
        toml_refuse(fname, line, "arrays or inline tables nested deeper than " + std::to_string(kTomlMaxNesting));
      frames.push_back(c);
      if (c == '{') {
        in_key = true;
        key_parts = 1;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
      frames.pop_back();
    } else if (c == ',' && depth > 0 && frames.back() == '{') {
      in_key = true;
      key_parts = 1;
    }
  }
}

// As toml::parse(is, fname).
toml::value toml_parse(std::istream& is, const std::string& fname) {
  const auto beg = is.tellg();
  is.seekg(0, std::ios::end);
  const auto end = is.tellg();
  is.seekg(beg);
  if (end - beg > static_cast<std::streamoff>(kTomlMaxBytes))
    toml_refuse(fname, 1, "file is " + std::to_string(end - beg) + " bytes, more than the " +
                              std::to_string(kTomlMaxBytes) + " a settings file may have");
  std::string raw(static_cast<std::size_t>(end - beg), '\0');
  is.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  toml_check_limits(raw, fname);

  try {
    return toml_parse_detail::fast(raw, fname);
  } catch (...) {
  }
  std::istringstream again(raw);
  return toml::parse(again, fname);
}

// As toml::parse(path), with its open failure.
toml::value toml_parse(const std::filesystem::path& path) {
  std::ifstream ifs(path, std::ios_base::binary);
  if (!ifs.good()) throw std::runtime_error("toml::parse: file open error -> " + path.string());
  return toml_parse(ifs, path.string());
}

}  // namespace TessivaneV4
