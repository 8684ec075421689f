// The stand-in lobby protocol's line format, shared by the lobby client and lobbyd
// (docs/lobby-protocol.md): a verb, a space, then fields separated by tabs. A field never carries a
// tab, a line end or any other control character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// `text` cut to `max` bytes with every control character turned into a space.
inline std::string lobby_wire_text(std::string_view text, size_t max) {
  std::string out(text.substr(0, max));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

// The tab-separated fields of a line's rest (one empty field for an empty rest).
inline std::vector<std::string> lobby_wire_split(const std::string& rest) {
  std::vector<std::string> fields;
  size_t begin = 0;
  for (;;) {
    const size_t tab = rest.find('\t', begin);
    fields.push_back(rest.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
    if (tab == std::string::npos) return fields;
    begin = tab + 1;
  }
}
