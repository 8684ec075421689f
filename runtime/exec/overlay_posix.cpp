/*
 * Finds shard files in cache folders, checks who can change them and passes shared objects to the
 * dynamic loader. Scans filter directory entries by name and file type and give each accepted one
 * to a callback, which can stop the scan; the search for another tag's folder is built on such a
 * scan. The path check resolves both paths, then walks from the file up to the root. Nothing here
 * ties that check to dlopen, so a caller must run it first.
 */
#include "runtime/exec/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_path_canon.h"

void* psx_overlay_posix_library_open(const char* path, char* err, size_t err_size) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle && err && err_size) {
    const char* text = dlerror();
    std::snprintf(err, err_size, "%s", text ? text : "unknown dlopen error");
  }
  return handle;
}

void* psx_overlay_posix_library_symbol(void* handle, const char* name) {
  // A null handle can mean the global search scope to dlsym, so it is stopped here.
  return handle ? dlsym(handle, name) : nullptr;
}

PsxOverlayFuncFn psx_overlay_posix_library_entry(void* handle, uint32_t entry) {
  char name[32];
  // Entry 0x80012340 looks up "func_80012340"; the eight digits are upper case and zero-padded.
  std::snprintf(name, sizeof name, "func_%08X", entry);
  return reinterpret_cast<PsxOverlayFuncFn>(psx_overlay_posix_library_symbol(handle, name));
}

void psx_overlay_posix_library_close(void* handle) {
  if (handle) dlclose(handle);
}

int psx_overlay_posix_scan_cache_dir(const char* folder, PsxOverlayScanFn fn, void* user) {
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    PsxOverlayCacheFile file{};
    if (!psx_overlay_cache_name_parse(e->d_name, &file.region, &file.crc)) continue;
    const int n = std::snprintf(file.path, sizeof file.path, "%s/%s", folder, e->d_name);
    // 767 characters and the terminator fill path exactly; a longer name would be cut and could
    // point elsewhere.
    if (n < 0 || n > 767) continue;
    struct stat st;
    if (stat(file.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::memcpy(file.name, e->d_name, std::strlen(e->d_name) + 1);  // names are 20 or 29 characters
    file.mtime = static_cast<int64_t>(st.st_mtime);
    ++count;
    // The file that ends the scan is already counted.
    if (fn && fn(&file, user)) break;
  }
  closedir(dir);
  return count;
}

// Stops at the first shard, which is enough to show that the folder has one.
static int overlay_posix_first_file(const PsxOverlayCacheFile*, void* user) {
  *static_cast<int*>(user) = 1;
  return 1;
}

int psx_overlay_posix_find_other_cache_tag(const char* folder, const char* own_tag, char* out, size_t size) {
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  int found = 0;
  while (const dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "cg", 2) != 0 || std::strcmp(e->d_name, own_tag) == 0) continue;
    char sub[1024];
    if (std::snprintf(sub, sizeof sub, "%s/%s", folder, e->d_name) >= static_cast<int>(sizeof sub)) continue;
    int any = 0;
    psx_overlay_posix_scan_cache_dir(sub, overlay_posix_first_file, &any);
    if (!any) continue;
    if (out && size) std::snprintf(out, size, "%s", e->d_name);
    found = 1;
    break;
  }
  closedir(dir);
  return found;
}

static int overlay_posix_owned_private(const char* path, char* err, size_t err_size) {
  struct stat st;
  if (stat(path, &st) != 0) {
    std::snprintf(err, err_size, "cannot stat %s", path);
    return 0;
  }
  if (st.st_uid != geteuid()) {
    std::snprintf(err, err_size, "%s is not owned by this user", path);
    return 0;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    std::snprintf(err, err_size, "%s is writable by group or others", path);
    return 0;
  }
  return 1;
}

int psx_overlay_posix_path_trusted(const char* root, const char* path, char* err, size_t err_size) {
  // Gives the messages somewhere to go, since overlay_posix_owned_private writes to err without a
  // null check.
  char scratch[8];
  if (!err || err_size == 0) {
    err = scratch;
    err_size = sizeof scratch;
  }
  char croot[PATH_MAX], cpath[PATH_MAX];
  if (!overlay_path_canonicalize(root, croot, sizeof croot)) {
    std::snprintf(err, err_size, "cache root %s does not resolve", root ? root : "(null)");
    return 0;
  }
  if (!overlay_path_canonicalize(path, cpath, sizeof cpath)) {
    std::snprintf(err, err_size, "%s does not resolve", path ? path : "(null)");
    return 0;
  }
  const size_t rn = std::strlen(croot);
  // Root "/" already ends in the separator. For other roots the next character must be one, so
  // /c/ab is not inside /c/a.
  const bool inside = rn == 1 ? cpath[0] == '/' : std::strncmp(cpath, croot, rn) == 0 && cpath[rn] == '/';
  if (!inside) {
    std::snprintf(err, err_size, "%s leads outside the cache root %s", path, croot);
    return 0;
  }
  // The file, then every folder up to and including the root.
  char walk[PATH_MAX];
  std::memcpy(walk, cpath, std::strlen(cpath) + 1);
  for (;;) {
    if (!overlay_posix_owned_private(walk, err, err_size)) return 0;
    // walk stays a prefix of cpath, so its length alone tells when the root has been checked. With
    // root /c, the file /c/cg1/x gives three checks: itself, /c/cg1 and /c.
    if (std::strlen(walk) <= rn) break;
    char* slash = std::strrchr(walk, '/');
    if (!slash) break;
    // The parent of /x is "/", so the leading slash is kept.
    if (slash == walk) slash[1] = '\0';
    else *slash = '\0';
  }
  return 1;
}
