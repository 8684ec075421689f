/*
 * Streams a regular file through the SHA-256 context one chunk at a time, so memory use does not
 * grow with file size; an empty file gives the digest of an empty message.
 */
#include "runtime/core/psx_sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kSha256FileChunk = 1u << 20;

// Closes the descriptor on every return path, including the early failures.
struct Sha256Fd {
  int fd;
  ~Sha256Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

PsxFileHashResult psx_sha256_file(const char* path, uint8_t out[32]) {
  Sha256Fd f{open(path, O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return PSX_FILE_HASH_OPEN_FAILED;
  // A folder opens fine on Linux; only regular files have a digest.
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return PSX_FILE_HASH_OPEN_FAILED;
  if (lseek(f.fd, 0, SEEK_SET) != 0) return PSX_FILE_HASH_READ_FAILED;

  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kSha256FileChunk]);
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  for (;;) {
    ssize_t n = read(f.fd, chunk.get(), kSha256FileChunk);
    if (n < 0) {
      // A read interrupted by a signal is retried, as nothing was consumed.
      if (errno == EINTR) continue;
      return PSX_FILE_HASH_READ_FAILED;
    }
    if (n == 0) break;
    // Short reads are fine, since update accepts any length.
    psx_sha256_update(&ctx, chunk.get(), static_cast<size_t>(n));
  }
  psx_sha256_final(&ctx, out);
  return PSX_FILE_HASH_OK;
}
