/*
 * Converts between setting texts and integer codes. psx_ir_parse tries the preset table before it
 * reads a line count, and psx_ir_name looks a code up in that same table; parse_aspect_ratio
 * accepts a bounded W:H pair. The two pad mode parsers share their codes but treat "hybrid" and
 * "negcon" differently.
 */
#include "config/setting_values.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "config/ir_presets.h"
#include "config/toml_read.h"

namespace {

// Folds only the text, so preset keys have to be lower case to match.
bool ir_name_match(const char* text, const std::string& name) {
    size_t n = std::strlen(text);
    if (n != name.size()) return false;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// Whole-text signed decimal within int32 (leading white space and a sign allowed).
bool aspect_int(const std::string& text, int* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so the end test is what refuses "16x".
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

bool psx_ir_parse(const char* text, int* out) {
    if (!text || !*text) return false;
    for (const PsxIrPreset& row : k_psx_ir_presets) {
        if (ir_name_match(text, row.key)) {
            *out = row.value;
            return true;
        }
    }
    long value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checked after each digit, so a long run of digits is refused before value can overflow.
        if (value > 8640) return false;
    }
    if (value < 2) return false;
    *out = static_cast<int>(value);
    return true;
}

std::string psx_ir_name(int value) {
    for (const PsxIrPreset& row : k_psx_ir_presets)
        if (row.value == value) return row.key;
    return {};
}

namespace TessivaneV4 {

bool parse_aspect_ratio(const std::string& text, int* width, int* height) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    int w = 0, h = 0;
    if (!aspect_int(text.substr(0, colon), &w) || !aspect_int(text.substr(colon + 1), &h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied to stay in integers: 16:9 gives 48 >= 36 and 144 <= 288 and passes, while
    // 5:4 gives 15 < 16 and is refused.
    if (3 * w < 4 * h || 9 * w > 32 * h) return false;
    *width = w;
    *height = h;
    return true;
}

int pad_mode_from_string(const std::string& text, int fallback) {
    const std::string t = ascii_lower(text);
    if (t == "hybrid")
        config_fail("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
                    "not a game.toml value. Use \"analog\" or \"digital\" here.");
    if (t == "analog") return 1;
    if (t == "digital") return 2;
    return fallback;
}

// Here "hybrid" shares code 1 with "analog", so pad_mode_to_string turns it into "analog". Code 3
// comes only from this parser, unless a caller passes it as the fallback.
int pad_mode_from_settings_string(const std::string& text, int fallback) {
    const std::string t = ascii_lower(text);
    if (t == "negcon") return 3;
    if (t == "hybrid" || t == "analog") return 1;
    if (t == "digital") return 2;
    return fallback;
}

const char* pad_mode_to_string(int mode) {
    if (mode == 2) return "digital";
    if (mode == 3) return "negcon";
    return "analog";
}

}  // namespace TessivaneV4
