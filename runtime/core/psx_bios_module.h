// BIOS modules: a user's BIOS image recompiled once by the toolchain beside the executable into a
// native shared object, kept in the cache and loaded as another BIOS back-end.
//
// Every failure returns null with its text in the caller's buffer (cut to size - 1); nothing halts.
// Notes go to the last-message buffer and to stdout as "psx_bios_module: <text>". Start-up only
// (the launcher's job thread or the main thread), never while the guest runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/psx_bios_backend.h"

constexpr uint32_t kPsxBiosModuleImageSize = 0x80000;

// The retail images a module can be built from, in table order.
struct PsxKnownBiosImage {
  const char* image_id;  // "SCPH1001": the cache-name stem
  const char* model;     // "SCPH-1001"
  uint32_t crc32;
  uint32_t size;
};
constexpr uint32_t kPsxKnownBiosImageCount = 4;
extern const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImageCount];

typedef void (*PsxBiosModuleProgressFn)(void* context, const char* text, float fraction);

// Model text of a recognised image ("SCPH-1001", ...), or null; the size must be 0x80000.
const char* psx_bios_module_known_id(uint32_t crc, uint32_t size);
// Cache-name stem of a recognised image ("SCPH1001"), or null.
const char* psx_bios_module_known_stem(uint32_t crc, uint32_t size);
// 1 when the path fits the buffer; 0 for a null argument, size 0 or a path that does not fit.
int psx_bios_module_cache_path(const char* program_dir, const char* stem, uint32_t crc, char* buf, size_t size);
int psx_bios_module_supported(const char* program_dir);
int psx_bios_module_is_cached(const char* bios_path, const char* program_dir);
void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks* table);
const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* err, size_t err_size);
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* program_dir, int build_allowed,
                                              char* err, size_t err_size);
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* context);
const char* psx_bios_module_last_message();
