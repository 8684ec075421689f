// psxhash {crc32|sha256} FILE: the program's own hashes of a file, as the runtime computes them.
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "runtime/core/psx_sha256.h"

namespace {

// Picks a hash by name and prints it in lower-case hex, followed by two spaces and the path. The
// helpers' return values become the exit status: 0 after a digest, 1 when the file cannot be
// opened or read, 2 for wrong usage.
int psxhash_usage() {
  std::fprintf(stderr, "usage: psxhash {crc32|sha256} FILE\n");
  return 2;
}

int psxhash_crc32(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "psxhash: cannot open %s\n", path);
    return 1;
  }
  static unsigned char buf[1 << 16];
  // The running value starts as all ones and is inverted only when printed, so it carries over
  // from one 65536-byte chunk to the next. An empty file prints 00000000.
  uint32_t crc = 0xFFFFFFFFu;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) crc = crc32_update(crc, buf, n);
  // A zero from fread means end of file or an error; ferror tells them apart and must run before
  // fclose.
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "psxhash: read error on %s\n", path);
    return 1;
  }
  std::printf("%08x  %s\n", ~crc, path);
  return 0;
}

int psxhash_sha256(const char* path) {
  uint8_t digest[32];
  switch (psx_sha256_file(path, digest)) {
    case PSX_FILE_HASH_OK:
      break;
    case PSX_FILE_HASH_OPEN_FAILED:
      std::fprintf(stderr, "psxhash: cannot open %s (missing or not a file)\n", path);
      return 1;
    case PSX_FILE_HASH_READ_FAILED:
      std::fprintf(stderr, "psxhash: read error on %s\n", path);
      return 1;
  }
  for (uint8_t b : digest) std::printf("%02x", b);
  std::printf("  %s\n", path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return psxhash_usage();
  if (std::strcmp(argv[1], "crc32") == 0) return psxhash_crc32(argv[2]);
  if (std::strcmp(argv[1], "sha256") == 0) return psxhash_sha256(argv[2]);
  return psxhash_usage();
}
