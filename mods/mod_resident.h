// Resident packs: a plug-in's chosen disc files, as the mounted disc presents them after mod
// patches, held in memory with the blobs its derive callback computed from them, cached on disk as
// "<format>-<32 hex>.pack" under the resident cache folder and trusted again only after their
// digests and the files' positions on the mounted disc check out. Plug-ins read packs through the
// queries below, record what they served into a ring of 8192 events, and the debug server renders the
// registry and the ring as JSON ("resident_status", "resident_events").
//
// The cache folder: $PSX_RESIDENT_CACHE/<title> when set and not empty, else
// $XDG_CACHE_HOME (or $HOME/.cache)/<title>/seamless. Emulator thread only; no locks.
#pragma once

#include <cstdint>

struct PSXResidentPack;
struct PSXResidentSink;

// Returns non-zero on success; `data` (whole 2048-byte sectors) is valid during the call only.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file_index, const uint8_t* data, uint32_t length,
                                   int stock, void* user);

struct PSXResidentSpecFile {
  const char* path;             // on the disc, as the effective disc files resolve it
  uint32_t expected_size;       // of the stock file in bytes; 0 for any
  const char* expected_sha256;  // 64 lower-case hex digits over the whole sectors, or null
};

struct PSXResidentSpec {
  uint32_t struct_size;  // at least sizeof(PSXResidentSpec)
  const char* title;     // the cache sub-folder; no ".", "/", ":" or "\\"
  const char* format;    // letters, digits, "_", "-", "."; the pack file's prefix
  const PSXResidentSpecFile* files;
  uint32_t file_count;
  uint32_t mode;            // 0 any content; 1 a file with an expected hash must match it
  uint32_t max_file_bytes;  // 0: 737,280,000
  PSXResidentDeriveFn derive;
  void* derive_user;
  uint32_t keep_count;  // older packs of the format kept in the folder; 0: 3
};
static_assert(sizeof(PSXResidentSpec) == 72, "PSXResidentSpec layout");

// The pack (owned by the registry; valid until the next prepare of the same title and format with a
// valid request), or null on failure (the registry entry says why).
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* request);
// Inside a derive callback: adds a derived blob for `file_index` (tag: 16 bytes or null).
int psx_resident_emit(PSXResidentSink* sink, uint32_t file_index, uint32_t kind, const uint8_t* tag,
                      const uint8_t* data, int length);

// ---- Queries (a null pack gives 0 or null; out-values are written only for a valid index) ----

uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* length);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
// The resident bytes of sector `lba` when `bytes` bytes from there lie in one file; else null.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file_index);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file_index, uint32_t* kind,
                                    uint8_t tag[16], uint32_t* size);
// 1 when the guest bytes of the (begin, end) pairs, in order, hash to `expected_sha256` (lower case).
int psx_resident_guest_ranges_match(const uint32_t* pairs, uint32_t pair_count, const char* expected_sha256);

// ---- Event ring and JSON ----

void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);
// 1 when the whole text and its NUL fit; else nothing is written and 0 (retry with a larger buffer).
int psx_resident_status_json(char* buffer, int size);
int psx_resident_events_json(char* buffer, int size, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries);
