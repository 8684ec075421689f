// HD texture-pack resources of mod features: the validation check with its process-wide cache, and
// the plug-in services that drive texture replacement.
#pragma once

#include <cstdint>
#include <string>

namespace TessivaneV4 {
// The cached (result, message) of a pack folder, keyed by game id "\n" path; validated and stored on a
// miss. The launcher's resource getter shows it.
bool texture_install_status(const std::string& game_id, const std::string& path, std::string* message);
// Empties the cache (a new path was chosen for a pack).
void texture_install_status_clear();
// Validates `path` as a pack for `game_id` without the cache: the settled pack folder or the message.
bool texture_pack_validate(const std::string& path, const std::string& game_id, std::string* folder,
                           std::string* message);
// True when the HD texture pack folder of the feature validates (answered from the cache unless
// `refresh`); else false with `error`.
bool texture_install_check(const std::string& package, const std::string& feature, std::string* error, bool refresh);
}  // namespace TessivaneV4

// Configures texture replacement for the current plug-in's folder resource `resource`.
int psx_mod_set_hd_texture_pack(const char* resource, int replacements, unsigned dumping);
// 0 when no pack is active.
int psx_mod_set_hd_texture_dump(int enabled);
int psx_mod_reload_hd_texture_pack();
