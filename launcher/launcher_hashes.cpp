/*
 * Gives the launcher one-call digests of a whole buffer by passing the work to the CRC-32, SHA-256
 * and SHA-1 code it includes, and turns a SHA-1 digest into text.
 */
#include "launcher/launcher_hashes.h"

#include "common/crc32.h"
#include "launcher/sha1.h"
#include "runtime/core/psx_sha256.h"

uint32_t kesh_crc32_compute(const void* data, uint64_t length) {
  return length ? crc32_compute(data, static_cast<size_t>(length)) : 0;
}

void kesh_sha256_compute(const void* data, uint64_t length, uint8_t digest[32]) {
  psx_sha256_compute(data, static_cast<size_t>(length), digest);
}

void kesh_sha1_compute(const void* data, uint64_t length, uint8_t digest[20]) {
  LauncherSha1Context ctx;
  launcher_sha1_init(&ctx);
  launcher_sha1_update(&ctx, data, static_cast<size_t>(length));
  launcher_sha1_final(&ctx, digest);
}

void kesh_sha1_hex(const uint8_t digest[20], char out[41]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    // High nibble first: a byte 0x3F becomes '3' then 'f'.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[40] = '\0';
}
