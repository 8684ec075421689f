// Run overrides: `--set SECTION.KEY=VALUE` values that hold for this run only. They belong to one
// settings file: every load of it sees them, every save of it keeps them out of the disk.
// Also the install root and the rule by which paths are stored relative to a folder.
#pragma once

#include <filesystem>
#include <string>

#include <toml.hpp>

namespace TessivaneV4 {

struct UserSettings;

// Stores one override from the text after `--set`. On failure nothing is stored and `error` (when
// given) receives the reason: "expected SECTION.KEY=VALUE", "expected SECTION.KEY=VALUE, got key
// '<path>'" or "unknown settings.toml key '<path>'". A value that is not valid TOML is kept as a
// string. A later override of the same key replaces the earlier one and moves to the end.
bool add_user_settings_run_override(const std::string& argument, std::string* error = nullptr);
// The first steps of the above: the section, key and value text of SECTION.KEY=VALUE, nothing
// trimmed; false with the first two reasons above.
bool split_run_override(const std::string& argument, std::string* section, std::string* key, std::string* value,
                        std::string* error = nullptr);
void set_user_settings_run_override_path(const std::filesystem::path& path);
void set_user_settings_install_root(const std::filesystem::path& root);
void clear_user_settings_run_overrides();

// The path to store for `path`: relative to `folder` when it lies inside it, or inside `root`
// when `root` is `folder`'s parent; otherwise unchanged (also for relative or empty inputs).
std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder,
                                         const std::filesystem::path& root);

// For the settings reader and writer.
// Parses a whole file into `out`; false (out unchanged) when it cannot be read or parsed, with the
// reason in `error` when given.
bool user_settings_parse_file(const std::filesystem::path& path, toml::value& out, std::string* error = nullptr);
// Fills `u.refused_values` with the known keys of `root` that the reader did not take into `u`.
void user_settings_note_refused(const toml::value& root, UserSettings& u);
bool run_overrides_apply_to(const std::filesystem::path& path);
void apply_run_overrides(toml::value& document);
// The generated settings text with every overridden key put back to its value in `on_disk`, or
// removed when the file did not have it.
std::string run_overrides_filter(const std::string& text, const toml::value& on_disk);
const std::filesystem::path& user_settings_install_root();

}  // namespace TessivaneV4
