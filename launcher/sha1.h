// SHA-1 (FIPS 180-4), in pieces or over one buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Callers keep this on their stack and treat it as opaque.
struct LauncherSha1Context {
  uint32_t state[5];
  uint64_t total_bytes;
  uint8_t block[64];
  uint32_t buffered;
};

void launcher_sha1_init(LauncherSha1Context* ctx);
void launcher_sha1_update(LauncherSha1Context* ctx, const void* data, size_t length);
void launcher_sha1_final(LauncherSha1Context* ctx, uint8_t out[20]);
