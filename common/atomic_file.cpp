/*
 * Publishes a file by writing its content under a temporary name in the destination's folder, then
 * giving it the final name in one step. Writers and copiers share one path: atomic_open_temp
 * creates the temporary, atomic_write_all fills it, atomic_publish flushes, closes and names it. A
 * flag chooses between replacing the destination by rename and refusing an existing one by hard
 * link. Failures after creation remove the temporary and report through atomic_fail, which leaves
 * the cause in errno. The name counter and the two hooks are process-wide state.
 */
#include "common/atomic_file.h"

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace psx {
namespace {

// Atomic, so threads publishing the same path at once take different numbers and so different
// temporary names.
std::atomic<unsigned> s_temp_counter{0};
void (*s_before_rename)(const char*) = nullptr;
// Called without a null test, so it must hold a function at all times; the setter puts ::link back
// for null.
int (*s_link)(const char*, const char*) = ::link;

// A hard link that never replaces; where the file system has no hard links, an exclusive rename.
int atomic_link_new(const char* from, const char* to) {
  if (s_link(from, to) == 0) return 0;
  // Only these two errors lead to the exclusive rename. Others, EEXIST among them, are final, so
  // an existing destination is reported rather than tried again.
  if (errno != EPERM && errno != EOPNOTSUPP) return -1;
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Loops because write may accept fewer bytes than asked; `done` marks where the next call resumes.
// A size of 0 succeeds without a call.
bool atomic_write_all(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO gives the caller a cause to report.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool atomic_fail(std::string* error, const char* what, const char* path, int err) {
  if (error) *error = std::string(what) + " " + path + ": " + std::strerror(err);
  // Set last, because building the message may itself change errno. With a null `error` no string
  // is built at all.
  errno = err;
  return false;
}

// "", "dir/", "dir/." and "dir/.." name folders, not files.
bool atomic_names_no_file(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* last = slash ? slash + 1 : path;
  return std::strcmp(last, "") == 0 || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0;
}

}  // namespace

// The hooks are plain pointers without locking, so change them only while no other thread is
// publishing.
void atomic_file_set_before_rename_hook(void (*hook)(const char* temp_path)) { s_before_rename = hook; }

void atomic_file_set_link_hook(int (*link_file)(const char* from, const char* to)) {
  s_link = link_file ? link_file : ::link;
}

bool atomic_write_file(const std::string& path, const void* data, size_t size, std::string* error) {
  const AtomicWritePart part{data, size};
  return atomic_write_file_parts(path, &part, 1, AtomicWriteOptions{}, error);
}

namespace {

// Room for a temporary's name: the path plus ".tmp.<pid>.<n>".
struct AtomicTempName {
  char text[4096 + 48];
};

// `path` then ".tmp.<pid>.<n>" without the C library's formatting: a publish with no error text asked
// for allocates nothing.
bool atomic_temp_name(const char* path, AtomicTempName* out) {
  const size_t length = std::strlen(path);
  // 48 bytes cover the suffix: 5 for ".tmp.", the pid, a dot, the counter and the terminator.
  // Paths of up to 4096 characters pass.
  if (length + 48 > sizeof out->text) return false;
  char* at = out->text;
  std::memcpy(at, path, length);
  at += length;
  std::memcpy(at, ".tmp.", 5);
  at += 5;
  const auto put = [&at](unsigned long long v) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are then copied backwards: 123 is stored as 3, 2, 1. The
    // do-while gives 0 its one digit.
    do digits[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) != 0);
    while (n > 0) *at++ = digits[--n];
  };
  put(static_cast<unsigned long long>(getpid()));
  *at++ = '.';
  put(++s_temp_counter);
  *at = '\0';
  return true;
}

// A fresh temporary beside `path`; -1 with `error` set when none could be created.
int atomic_open_temp(const char* path, const AtomicWriteOptions& options, bool replace, AtomicTempName* temp,
                     std::string* error) {
  if (atomic_names_no_file(path)) {
    if (error) *error = "destination has no filename";
    return -1;
  }
  int fd = -1;
  // Stands when the name does not fit and the loop stops before open. temp->text is then
  // unwritten, so the message below names `path` instead.
  int create_errno = ENAMETOOLONG;
  // An attempt count below 1 is taken as 1. Each attempt draws a new counter value, so a name
  // already in use is not tried again.
  for (int attempt = 0; fd < 0 && attempt < (options.attempts < 1 ? 1 : options.attempts); ++attempt) {
    if (!atomic_temp_name(path, temp)) break;
    // O_EXCL makes an existing name fail instead of opening and overwriting another writer's
    // temporary.
    fd = open(temp->text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0) create_errno = errno;
  }
  if (fd < 0) {
    atomic_fail(error, "cannot create", create_errno == ENAMETOOLONG ? path : temp->text, create_errno);
    return -1;
  }
  // A file that is replaced keeps the permissions its owner gave it.
  struct stat old {};
  // open's mode is narrowed by the umask, while fchmod sets the bits exactly: a 0600 file stays
  // 0600 whatever options.mode says.
  if (replace && stat(path, &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
  return fd;
}

// Drops a temporary whose content could not be written.
bool atomic_abandon(int fd, const AtomicTempName& temp, std::string* error, const char* what, int err) {
  close(fd);
  unlink(temp.text);
  return atomic_fail(error, what, temp.text, err);
}

// Flushes and closes the written temporary, then puts it at `path`: by rename (replacing), or by a
// hard link that never replaces an existing file. The temporary is gone afterwards either way.
bool atomic_publish(int fd, const AtomicTempName& temp, const char* path, bool replace, std::string* error) {
  // Must precede the rename: otherwise a crash could leave the final name pointing at content that
  // never reached the disk.
  if (fsync(fd) != 0) return atomic_abandon(fd, temp, error, "cannot flush", errno);
  // close can still report a write error. The descriptor is not to be closed again after that, so
  // this branch only unlinks instead of calling atomic_abandon.
  if (close(fd) != 0) {
    const int err = errno;
    unlink(temp.text);
    return atomic_fail(error, "cannot close", temp.text, err);
  }
  if (s_before_rename) s_before_rename(temp.text);
  if (replace ? rename(temp.text, path) != 0 : atomic_link_new(temp.text, path) != 0) {
    const int err = errno;
    unlink(temp.text);
    return atomic_fail(error, replace ? "cannot rename onto" : "cannot create", path, err);
  }
  // After a hard link the file has two names and the temporary one goes. After the exclusive
  // rename it is already gone, and this unlink finds nothing.
  if (!replace) unlink(temp.text);
  // Make the new name durable; failure here does not undo a publish that already happened.
  AtomicTempName dir_name;
  // The folder to flush is the part before the last slash: "saves/a.bin" gives "saves", "/a.bin"
  // gives "/", and "a.bin" gives ".". A stack buffer keeps this free of allocation.
  const char* last_slash = std::strrchr(path, '/');
  const size_t slash = last_slash ? static_cast<size_t>(last_slash - path) : 0;
  const char* dir_path = ".";
  if (last_slash == path) {
    dir_path = "/";
  } else if (last_slash && slash < sizeof dir_name.text) {
    std::memcpy(dir_name.text, path, slash);
    dir_name.text[slash] = '\0';
    dir_path = dir_name.text;
  }
  int dir = open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool atomic_write_parts(const char* path, const AtomicWritePart* parts, size_t count,
                        const AtomicWriteOptions& options, bool replace, std::string* error) {
  AtomicTempName temp;
  const int fd = atomic_open_temp(path, options, replace, &temp, error);
  if (fd < 0) return false;
  // Pieces are written in array order; a count of 0 publishes an empty file.
  for (size_t p = 0; p < count; ++p)
    if (!atomic_write_all(fd, parts[p].data, parts[p].size))
      return atomic_abandon(fd, temp, error, "cannot write", errno ? errno : EIO);
  return atomic_publish(fd, temp, path, replace, error);
}

}  // namespace

bool atomic_write_file_signal_safe(const char* path, const void* data, size_t size) {
  const AtomicWritePart part{data, size};
  // The null `error` matters: it keeps every failure path from building a std::string.
  return atomic_write_parts(path, &part, 1, AtomicWriteOptions{}, true, nullptr);
}

bool atomic_write_file_parts(const std::string& path, const AtomicWritePart* parts, size_t count,
                             const AtomicWriteOptions& options, std::string* error) {
  return atomic_write_parts(path.c_str(), parts, count, options, true, error);
}

bool atomic_create_file(const std::string& path, const void* data, size_t size, mode_t mode, std::string* error) {
  const AtomicWritePart part{data, size};
  AtomicWriteOptions options;
  options.mode = mode;
  return atomic_write_parts(path.c_str(), &part, 1, options, false, error);
}

namespace {

bool atomic_copy(const std::string& source, const std::string& path, bool replace, std::string* error) {
  // The source is opened first, so a missing one fails before any temporary exists.
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return atomic_fail(error, "cannot open", source.c_str(), errno);
  AtomicTempName temp;
  // Default options apply: a new copy is created with mode 0644 less the umask, not with the
  // source's permissions.
  const int fd = atomic_open_temp(path.c_str(), AtomicWriteOptions{}, replace, &temp, error);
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
      // Saved before close(in), which may change errno.
      const int err = errno ? errno : EIO;
      close(in);
      return atomic_abandon(fd, temp, error, "cannot write", err);
    }
  }
  close(in);
  return atomic_publish(fd, temp, path.c_str(), replace, error);
}

}  // namespace

bool atomic_copy_file(const std::string& source, const std::string& path, std::string* error) {
  return atomic_copy(source, path, true, error);
}

bool atomic_create_copy(const std::string& source, const std::string& path, std::string* error) {
  return atomic_copy(source, path, false, error);
}

bool atomic_publish_finished(const std::string& finished, const std::string& path, std::string* error) {
  const auto drop = [&](const char* what, const char* at, int err) {
    unlink(finished.c_str());
    return atomic_fail(error, what, at, err);
  };
  if (atomic_names_no_file(path.c_str())) {
    unlink(finished.c_str());
    if (error) *error = "destination has no filename";
    return false;
  }
  // Written through a descriptor of its own: the flush reaches what the writer left in the page cache.
  const int fd = open(finished.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return drop("cannot open", finished.c_str(), errno);
  struct stat own {};
  // Opening a folder read-only succeeds, so the type has to be checked here.
  if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
    const int err = errno ? errno : EINVAL;
    close(fd);
    return drop("cannot publish", finished.c_str(), err);
  }
  struct stat old {};
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
  AtomicTempName temp;
  if (finished.size() + 1 > sizeof temp.text) {
    close(fd);
    return drop("cannot publish", path.c_str(), ENAMETOOLONG);
  }
  // atomic_publish takes its source name in this form, so the caller's finished file plays the
  // part of the temporary.
  std::memcpy(temp.text, finished.c_str(), finished.size() + 1);
  // atomic_publish flushes, closes, renames and removes the temporary on any failure.
  return atomic_publish(fd, temp, path.c_str(), true, error);
}

}  // namespace psx
