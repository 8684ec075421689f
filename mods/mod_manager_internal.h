// What the package manager's sources share beyond the public header.
#pragma once

#include <string_view>

namespace TessivaneV4 {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
// state.toml holds only such text, so that it always reads back.
bool mod_valid_utf8(std::string_view text);

}  // namespace TessivaneV4
