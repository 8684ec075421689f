/*
 * Keeps a remembered choice as a file: text is published atomically with its line feed, an empty
 * text deletes the file, and an empty path is refused.
 */
#include "common/sidecar_file.h"

#include <cerrno>
#include <cstdio>

#include "common/atomic_file.h"

namespace psx {

bool sidecar_write(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  if (text.empty()) return std::remove(path.c_str()) == 0 || errno == ENOENT;
  const std::string line = text + "\n";
  return atomic_write_file(path, line.data(), line.size());
}

}  // namespace psx
