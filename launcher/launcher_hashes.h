// The launcher's one-shot digests of a buffer (ROM identity, patch checks, icon chunks). CRC-32 and
// SHA-256 are the program's own implementations; SHA-1 is launcher/sha1.h.
#pragma once

#include <cstdint>

// CRC-32 (ISO-HDLC: reflected 0xEDB88320, all-ones start, final inversion); 0 for length 0.
uint32_t kesh_crc32_compute(const void* data, uint64_t length);
void kesh_sha256_compute(const void* data, uint64_t length, uint8_t digest[32]);
void kesh_sha1_compute(const void* data, uint64_t length, uint8_t digest[20]);
// 40 lower-case hex digits and a NUL (41 bytes of room).
void kesh_sha1_hex(const uint8_t digest[20], char out[41]);
