/*
 * Turns a path into its real form in a local buffer first, so the caller's buffer is written only
 * on success.
 */
#include "runtime/exec/overlay_path_canon.h"

#include <climits>
#include <cstdlib>
#include <cstring>

int overlay_path_canonicalize(const char* path, char* buf, size_t size) {
  if (!path || !*path || !buf || size <= 1) return 0;
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return 0;
  const size_t n = std::strlen(resolved);
  if (n + 1 > size) return 0;
  std::memcpy(buf, resolved, n + 1);
  return 1;
}
