// The platform side of the shard cache: the dynamic loader, folder scans and the trust check that
// every cache file passes before its code is loaded. Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/psx_abi.h"

// A shard file accepted by a folder scan.
struct PsxOverlayCacheFile {
  char name[40];
  char path[768];  // folder, "/" and name
  uint32_t region;
  uint32_t crc;
  int64_t mtime;  // seconds
};

typedef int (*PsxOverlayScanFn)(const PsxOverlayCacheFile* file, void* user);

// dlopen with immediate binding; on failure err receives the loader's text.
void* psx_overlay_posix_library_open(const char* path, char* err, size_t err_size);
void* psx_overlay_posix_library_symbol(void* handle, const char* name);
PsxOverlayFuncFn psx_overlay_posix_library_entry(void* handle, uint32_t entry);
void psx_overlay_posix_library_close(void* handle);

// Regular files (links followed) with shard names, in directory order; a non-zero callback result
// ends the scan. Returns the number accepted; 0 for a folder that does not open.
int psx_overlay_posix_scan_cache_dir(const char* folder, PsxOverlayScanFn fn, void* user);
// The first subfolder whose name begins with "cg", differs from own_tag and holds a shard file.
int psx_overlay_posix_find_other_cache_tag(const char* folder, const char* own_tag, char* out, size_t size);

// Loading a shared object runs its code, so a cache file is only opened when it and every folder
// from it up to the cache root are owned by this user and not writable by group or others, and its
// real path stays inside the real cache root. 1 when trusted; else 0 with the reason in err.
int psx_overlay_posix_path_trusted(const char* root, const char* path, char* err, size_t err_size);
