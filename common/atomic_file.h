// Publishing files: readers see the old content or the new one, never a torn write.
#pragma once

#include <cstddef>
#include <string>

namespace psx {

// Writes `size` bytes to a fresh temporary file beside `path`, flushes it to disk, then renames it
// over `path`. On failure nothing at `path` changes, the temporary is removed, and `error` (when
// given) says what failed ("destination has no filename" for a path ending in '/', "." or "..").
// Returns true on success.
bool atomic_write_file(const std::string& path, const void* data, size_t size, std::string* error = nullptr);

}  // namespace psx
