// Reading one package file whole, and the names that may be joined below a package folder.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mods/mod_packages.h"

namespace TessivaneV4 {

namespace {

constexpr int64_t kModFileLimit = 0x10000000;  // bytes; archives and package files alike

struct ModFd {
  int fd;
  ~ModFd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>* out, std::string* error) {
  const auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  ModFd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail("cannot open " + path.string());
  struct stat st {};
  // A folder opens but has no bytes to read.
  if (fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) return fail("cannot read " + path.string());
  const off_t size = lseek(file.fd, 0, SEEK_END);
  if (size < 0 || size > kModFileLimit) return fail("archive is too large");
  if (lseek(file.fd, 0, SEEK_SET) != 0) return fail("cannot read " + path.string());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank while it was read is not the file that was measured.
    if (n <= 0) return fail("cannot read " + path.string());
    done += static_cast<size_t>(n);
  }
  *out = std::move(bytes);
  return true;
}

bool safe_archive_name(std::string_view name) {
  if (name.empty() || name.size() > 512) return false;
  // A NUL would cut the name short where the file system sees it.
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  const char c = name[0];
  if (name.size() >= 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && name[1] == ':') return false;
  const std::filesystem::path normal = std::filesystem::path(std::string(name)).lexically_normal();
  for (const auto& element : normal) {
    const std::string& text = element.native();
    if (text.empty() || text == "." || text == "..") return false;
  }
  return true;
}

}  // namespace TessivaneV4
