// The player settings of settings.toml shown in the launcher's mod screens as one pseudo-package,
// "psx.runtime.settings", with three features. A change is checked, written to settings.toml at
// once and takes effect on the next start; every other request goes to the mod runtime's table.
#pragma once

#include <filesystem>
#include <string>

#include "config/player_setting_spec.h"
#include "config/user_settings.h"
#include "state/launcher_interface.h"

constexpr const char* kPlayerSettingsPackage = "psx.runtime.settings";

// The copy of the mod runtime's table with slots 13 to 19 replaced; `runtime` may be null.
KeshLauncherCModProvider* player_settings_provider(const KeshLauncherCModProvider* runtime);
// Sets the value the launcher shows for a setting (the title's value in effect).
void player_settings_set_shown(const std::string& id, const std::string& text);
// Points the provider at settings.toml, takes every value the file holds, clears the error.
void player_settings_load(const std::filesystem::path& settings_path);
// The value the launcher shows ("" when none).
std::string player_settings_shown(const std::string& id);

// Typed access to one setting of a record: the value text, or false when the record has none.
bool player_setting_typed_get(const TessivaneV4::UserSettings& settings, const std::string& id, std::string* out);
void player_setting_typed_set(TessivaneV4::UserSettings& settings, const std::string& id, const std::string& text);
// Copies every player setting settings.toml holds (and the view and timing values) into `target`.
void player_settings_merge(TessivaneV4::UserSettings& target);
// A number as the settings file shows it: 17 significant digits.
std::string player_setting_text(double value);

// The title's choices in effect before the launcher opens, shown until settings.toml says otherwise.
struct PlayerSettingsStart {
  bool keep_intro = false, fast_boot = false, bios_hle = true;
  int32_t audio_buffer_ms = 180;
  std::string memcard_dir;
};
// Fills the shown values from the running video, input and start choices.
void player_settings_show_start_values(const PlayerSettingsStart& start);
