#include "common/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace psx {
namespace {

std::atomic<unsigned> s_temp_counter{0};
void (*s_before_rename)(const char*) = nullptr;

bool atomic_write_all(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool atomic_fail(std::string* error, const std::string& what, const std::string& path, int err) {
  if (error) *error = what + " " + path + ": " + std::strerror(err);
  return false;
}

std::string atomic_parent_dir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "dir/." and "dir/.." name folders, not files.
bool atomic_last_component_is_dots(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last == "." || last == "..";
}

}  // namespace

void atomic_file_set_before_rename_hook(void (*hook)(const char* temp_path)) { s_before_rename = hook; }

bool atomic_write_file(const std::string& path, const void* data, size_t size, std::string* error) {
  const AtomicWritePart part{data, size};
  return atomic_write_file_parts(path, &part, 1, AtomicWriteOptions{}, error);
}

namespace {

// A fresh temporary beside `path`; -1 with `error` set when none could be created.
int atomic_open_temp(const std::string& path, const AtomicWriteOptions& options, std::string* temp,
                     std::string* error) {
  if (path.empty() || path.back() == '/' || atomic_last_component_is_dots(path)) {
    if (error) *error = "destination has no filename";
    return -1;
  }
  int fd = -1;
  int create_errno = 0;
  for (int attempt = 0; fd < 0 && attempt < (options.attempts < 1 ? 1 : options.attempts); ++attempt) {
    *temp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(++s_temp_counter);
    fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0) create_errno = errno;
  }
  if (fd < 0) atomic_fail(error, "cannot create", *temp, create_errno);
  return fd;
}

// Drops a temporary whose content could not be written.
bool atomic_abandon(int fd, const std::string& temp, std::string* error, const char* what, int err) {
  close(fd);
  unlink(temp.c_str());
  return atomic_fail(error, what, temp, err);
}

// Flushes and closes the written temporary, then puts it at `path`: by rename (replacing), or by a
// hard link that never replaces an existing file. The temporary is gone afterwards either way.
bool atomic_publish(int fd, const std::string& temp, const std::string& path, bool replace, std::string* error) {
  if (fsync(fd) != 0) return atomic_abandon(fd, temp, error, "cannot flush", errno);
  if (close(fd) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return atomic_fail(error, "cannot close", temp, err);
  }
  if (s_before_rename) s_before_rename(temp.c_str());
  if (replace ? rename(temp.c_str(), path.c_str()) != 0 : link(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return atomic_fail(error, replace ? "cannot rename onto" : "cannot create", path, err);
  }
  if (!replace) unlink(temp.c_str());
  // Make the new name durable; failure here does not undo a publish that already happened.
  int dir = open(atomic_parent_dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool atomic_write_parts(const std::string& path, const AtomicWritePart* parts, size_t count,
                        const AtomicWriteOptions& options, bool replace, std::string* error) {
  std::string temp;
  const int fd = atomic_open_temp(path, options, &temp, error);
  if (fd < 0) return false;
  for (size_t p = 0; p < count; ++p)
    if (!atomic_write_all(fd, parts[p].data, parts[p].size))
      return atomic_abandon(fd, temp, error, "cannot write", errno ? errno : EIO);
  return atomic_publish(fd, temp, path, replace, error);
}

}  // namespace

bool atomic_write_file_parts(const std::string& path, const AtomicWritePart* parts, size_t count,
                             const AtomicWriteOptions& options, std::string* error) {
  return atomic_write_parts(path, parts, count, options, true, error);
}

bool atomic_create_file(const std::string& path, const void* data, size_t size, mode_t mode, std::string* error) {
  const AtomicWritePart part{data, size};
  AtomicWriteOptions options;
  options.mode = mode;
  return atomic_write_parts(path, &part, 1, options, false, error);
}

bool atomic_copy_file(const std::string& source, const std::string& path, std::string* error) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return atomic_fail(error, "cannot open", source, errno);
  std::string temp;
  const int fd = atomic_open_temp(path, AtomicWriteOptions{}, &temp, error);
  if (fd < 0) {
    close(in);
    return false;
  }
  char block[65536];
  for (;;) {
    const ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(in);
      return atomic_abandon(fd, temp, error, "cannot read for", err);
    }
    if (n == 0) break;
    if (!atomic_write_all(fd, block, static_cast<size_t>(n))) {
      const int err = errno ? errno : EIO;
      close(in);
      return atomic_abandon(fd, temp, error, "cannot write", err);
    }
  }
  close(in);
  return atomic_publish(fd, temp, path, true, error);
}

}  // namespace psx
