// Stores one boolean of game.toml's [controller] section by editing the text line by line, so
// comments, order and hand-written layout survive.
#pragma once

#include <filesystem>

namespace TessivaneV4 {

// Replaces the key's line in [controller], adds it to the section, or adds the section.
// True when the new file was published completely. A file that exists but cannot be read
// whole is left untouched (false); a missing file is created holding only the section.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

}  // namespace TessivaneV4
