// Canonical paths of cache files (symbolic links and "..", "." resolved).
#pragma once

#include <cstddef>

// realpath of an existing path into buf; 0 for a null or empty path, a null buffer, a size of 1 or
// less, a failed realpath, or a result that does not fit.
int overlay_path_canonicalize(const char* path, char* buf, size_t size);
