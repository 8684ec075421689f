// A file known by its stamp: while a file keeps its device, inode, size and modification time it is
// taken to hold what it held, so what was read of it need not be read again. A file changed within
// the clock's step of its last change may keep its time, so only a file whose last change was at
// least two seconds before the stamp was taken is known this way.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>

namespace psx {

struct FileStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = -1, mtime_ns = -1;  // size -1: not known by its stamp
  bool known() const { return size >= 0; }
  // The same file, unchanged, when both are known.
  bool same(const FileStamp& o) const {
    return known() && device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns;
  }
};

// The stamp of a regular file settled long enough to be known by it; an unknown stamp otherwise.
inline FileStamp settled_file_stamp(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (mtime_ns >= now_ns - 2'000'000'000) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          mtime_ns};
}

}  // namespace psx
