// cd_disc_gen FOLDER PCM OUT.c: the content of the CD-ROM guest programs' disc. Writes FOLDER/CDDATA.BIN
// (a pseudo-random file spanning many sectors, its last one partly used), PCM (a short CD-DA track)
// and guest C source giving the file's size and CRC-32, so the guest checks what it reads against the
// host's own digest.
#include <cstdio>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "runtime/core/crc32.h"

namespace {

constexpr size_t kFileBytes = 40 * 2048 + 1234;
constexpr size_t kAudioBytes = 30 * 2352;

bool write(const std::string& path, const void* data, size_t size) {
  std::string error;
  if (psx::atomic_write_file(path, data, size, &error)) return true;
  std::fprintf(stderr, "cd_disc_gen: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cd_disc_gen FOLDER PCM OUT.c\n");
    return 2;
  }
  std::vector<uint8_t> file(kFileBytes);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : file) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  std::vector<uint8_t> pcm(kAudioBytes);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  char source[160];
  std::snprintf(source, sizeof source, "const unsigned int cd_file_size = %zuu;\nconst unsigned int cd_file_crc = 0x%08Xu;\n",
                file.size(), crc32_compute(file.data(), file.size()));
  const std::string text = source;
  return write(std::string(argv[1]) + "/CDDATA.BIN", file.data(), file.size()) &&
                 write(argv[2], pcm.data(), pcm.size()) && write(argv[3], text.data(), text.size())
             ? 0
             : 1;
}
