// One-line remembered-choice files ("bios.cfg", "disc.cfg", "rom.cfg"): the text and a line feed, or
// no file at all for an empty choice.
#pragma once

#include <string>

namespace psx {

// Publishes `text` + "\n" at `path` (atomic_file.h); an empty text removes the file instead. False
// when the file could not be written or removed (a missing file counts as removed).
bool sidecar_write(const std::string& path, const std::string& text);

}  // namespace psx
