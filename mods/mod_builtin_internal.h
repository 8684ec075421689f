// What the built-in plug-ins' modules share: reading a feature option as a text.
#pragma once

#include <string>

#include "mods/mod_services.h"

namespace builtin {

// The option's value, or an empty text when it is missing, empty or longer than size - 1 bytes.
template <unsigned Size = 16>
std::string option(const char* package, const char* feature, const char* key) {
  char buf[Size];
  psx_mod_option_value(package, feature, key, buf, Size);
  return buf;
}

inline bool is_true(const std::string& v) { return v == "true"; }

// A whole decimal number of at least `least`, else `fallback`.
unsigned whole_at_least(const std::string& v, unsigned least, unsigned fallback);

}  // namespace builtin
