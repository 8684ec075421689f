// Overlay capture store and capture runtime: the path is checked and kept, nothing is captured.
#include <cstdio>
#include <cstring>

#include "runtime/exec/capture_neighbours.h"

namespace {
char s_capture_path[768] = "overlay_captures.json";
}

int overlay_capture_set_path(const char* path) {
  if (!path || !*path) path = "overlay_captures.json";
  const size_t n = std::strlen(path);
  if (n >= sizeof s_capture_path) {
    std::fprintf(stderr, "tessivane: overlay capture path is too long (%zu bytes)\n", n);
    return 0;
  }
  std::memcpy(s_capture_path, path, n + 1);
  return 1;
}
void overlay_capture_set_enabled(int) {}
void overlay_capture_configure_history(int, const char*, const char*) {}
void overlay_autocapture_set_enabled(int) {}
