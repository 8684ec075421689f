// Player settings kept as texts in settings.toml: the table of extra settings and the check a
// text must pass before it is stored, applied or written.
#pragma once

#include <string>

namespace TessivaneV4 {

// Type codes: 0 switch, 1 whole number, 2 number, 3 text or path, 4 choice, 5 resolution.
struct PlayerSettingSpec {
    const char* section;
    const char* key;
    const char* label;
    const char* category;  // "General", "Display" or "Advanced"
    int type;
    double minimum;  // types 1 and 2 only
    double maximum;
    const char* choices;  // comma-separated, type 4 only; "" otherwise
};

// The settings with typed fields of their own in UserSettings.
constexpr int kExistingPlayerSettingCount = 7;
extern const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount];

constexpr int kExtraPlayerSettingCount = 33;
extern const PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount];

// section + "." + key
std::string player_setting_id(const PlayerSettingSpec& row);

// The row with this id: the typed rows first, then the extra ones; null when none.
const PlayerSettingSpec* player_setting_named(const std::string& id);

// Under 256 characters, no CR or LF, and the row's type rule (switch "true"/"false"; choice one of
// the choices, case-sensitive; resolution a preset name other than "auto" in any case, or 2..8640
// lines; numbers parse whole, finite, within range, integral for whole numbers, and the two
// line-count rows 0 or at least 240).
bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text);

}  // namespace TessivaneV4
