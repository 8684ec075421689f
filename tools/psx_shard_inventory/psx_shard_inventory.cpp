// psx-shard-inventory CACHE_ROOT GAME HASH: scans a native shard cache as the runtime would at
// start-up (including the ABI preflight) and prints what it indexed.
#include <cstdio>
#include <cstdlib>

#include "runtime/exec/overlay_loader.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: psx-shard-inventory CACHE_ROOT GAME HASH\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long hash = std::strtoul(argv[3], &end, 16);
  if (!end || *end != '\0' || hash > 0xFFFFFFFFul) {
    std::fprintf(stderr, "psx-shard-inventory: HASH must be hexadecimal, got '%s'\n", argv[3]);
    return 2;
  }
  overlay_loader_init(argv[1], argv[2], static_cast<uint32_t>(hash));
  overlay_loader_print_inventory(stdout);
  if (overlay_loader_stale_cache_msg()[0]) std::printf("stale: %s\n", overlay_loader_stale_cache_msg());
  return 0;
}
