// The replay identity (build pin, disc serial, BIOS name, boot mode, disc digest) and the disc digest
// cache. The disc digest is the SHA-256 of the image file (kind 2), or of a cue sheet and its tracks
// (kind 1); whole-file hashes are kept in "disc_digests.tsv" keyed by size, modification time and a
// fingerprint of the first and last 64 KiB, so a large image is hashed once per version. The host keeps
// its own program's digest there too.
//
// The host holds its replay identity mutex around every call here except disc_digest_cache_cancel,
// which a shutdown or disc change sets from another thread to make a running hash fail at once.
#pragma once

#include <cstdint>
#include <string>

#include "input/input_route_v3.h"

// Stores serial and disc path (null: empty), clears the cached digest, and derives the BIOS name from
// the BIOS path (file name without its last extension). Returns the BIOS name.
const char* replay_identity_set_product(const char* serial, const char* disc_path, const char* bios_path);
void replay_identity_set_disc(const char* serial, const char* disc_path);
// The BIOS file name without its folder and last extension (a name that starts with its only dot stays).
std::string replay_identity_bios_stem(const char* bios_path);
// 1 when the disc digest is (now) cached, 0 when computing it failed.
int replay_identity_prefetch_disc_digest();
// Fills the identity fields of info; 1, or 0 with the reason.
int replay_identity_identity(InputRouteV3Info* info, int hle_calls, int hle_boot, char* reason, uint32_t size);
// The build pin compiled in, or forty zeros when it is not forty lowercase hex digits.
const char* replay_identity_build_pin();

// The product disc's digest; null, or a reason text.
const char* disc_digest_path(uint32_t* kind, uint8_t digest[32], int cached);
// The same digest of the image at `path` (kind 1 for a path ending ".cue" in any case, else 2).
const char* disc_digest_path(const char* path, uint32_t* kind, uint8_t digest[32], int cached);
int disc_digest_cache_sha256(const char* path, uint8_t digest[32]);
int disc_digest_full_sha256(const char* path, uint8_t digest[32]);
int sha256_file(const char* path, uint8_t digest[32]);  // 1 MiB blocks; fails once cancelled
void disc_digest_cache_set_path(const char* path);
int disc_digest_cache_cancel(int flag);
