// Value parsers shared by game.toml and settings.toml: internal-resolution codes, aspect ratios
// and pad modes.
#pragma once

#include <string>

// Resolution code of a text: a preset name ("native", "720p".."8k", "display", "auto",
// "1x".."32x"; ASCII case folded) or a line count 2..8640. False (out unchanged) otherwise.
bool psx_ir_parse(const char* text, int* out);
// The preset name of a resolution code (the first row in table order), or "" for a line count.
std::string psx_ir_name(int value);

namespace TessivaneV4 {

// "W:H" with W and H whole int32 decimals in 1..99 and the ratio between 4:3 and 32:9 inclusive.
// On failure neither output changes.
bool parse_aspect_ratio(const std::string& text, int* width, int* height);

// game.toml pad mode: "analog" 1, "digital" 2 (ASCII case folded), anything else `fallback`;
// "hybrid" throws.
int pad_mode_from_string(const std::string& text, int fallback);

// settings.toml pad mode: "negcon" 3, "hybrid" and "analog" 1, "digital" 2 (ASCII case folded),
// anything else `fallback`.
int pad_mode_from_settings_string(const std::string& text, int fallback);

// "digital" for 2, "negcon" for 3, "analog" for every other code.
const char* pad_mode_to_string(int mode);

}  // namespace TessivaneV4
