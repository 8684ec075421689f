/*
 * Opens a lock file in the folder and takes an exclusive flock on it without waiting. The
 * descriptor stays in s_lock, which also lets later calls return at once.
 */
#include "runtime/core/program_set_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {
int s_lock = -1;
}

int psx_program_set_lock_acquire(const char* folder) {
  if (!folder || !*folder) return -1;
  const size_t n = std::strlen(folder);
  if (n + 20 > 1200) return -1;
  if (s_lock >= 0) return 1;
  std::string path(folder);
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += ".program-set.lock";
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    s_lock = fd;  // kept open: the lock ends with the process
    return 1;
  }
  // Saved first because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? 0 : -1;
}
