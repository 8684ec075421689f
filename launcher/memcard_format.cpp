#include "launcher/memcard_format.h"

#include <cstdint>
#include <vector>

#include "common/atomic_file.h"
#include "input/memcard.h"

int kesh_memcard_format_file(const char* path) {
  if (!path || !*path) return -1;
  std::vector<uint8_t> image(131072);
  memcard_format(image.data());  // the card device's own layout: header, free directory, blank blocks
  return psx::atomic_create_file(path, image.data(), image.size(), 0666) ? 0 : -1;
}
