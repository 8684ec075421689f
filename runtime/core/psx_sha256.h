// SHA-256 (FIPS 180-4) and whole-file digests.
#pragma once

#include <cstddef>
#include <cstdint>

// Callers keep this on their stack and treat it as opaque.
struct PsxSha256Context {
  uint32_t state[8];
  uint64_t total_bytes;
  uint8_t block[64];
  uint64_t buffered;
};

enum PsxFileHashResult : int {
  PSX_FILE_HASH_OK = 0,
  PSX_FILE_HASH_OPEN_FAILED = 1,  // also: not a regular file
  PSX_FILE_HASH_READ_FAILED = 2,
};

void psx_sha256_init(PsxSha256Context* ctx);
void psx_sha256_update(PsxSha256Context* ctx, const void* data, size_t length);
void psx_sha256_final(PsxSha256Context* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t length, uint8_t out[32]);
// A digest as 64 lower-case hex digits, terminated.
void psx_sha256_hex(const uint8_t digest[32], char out[65]);

// Digest of a whole file; `out` is written only on success.
PsxFileHashResult psx_sha256_file(const char* path, uint8_t out[32]);
