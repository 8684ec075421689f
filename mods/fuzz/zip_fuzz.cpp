// Any archive through the ZIP reader and every accepted member through the inflater: refusals only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> archive(data, data + size);
  std::vector<TessivaneV4::ZipEntry> entries;
  std::string error;
  if (!TessivaneV4::parse_zip(archive, &entries, &error)) return 0;
  for (const TessivaneV4::ZipEntry& e : entries) {
    if (e.directory || e.method != 8) continue;
    std::vector<uint8_t> out;
    (void)TessivaneV4::inflate_deflate(archive.data() + e.data_offset, e.compressed_size, e.uncompressed_size, &out);
  }
  return 0;
}
