// cd_disc_gen FOLDER PCM OUT.c XADIR: the content of the CD-ROM guest programs' disc. Writes FOLDER/CDDATA.BIN
// (a pseudo-random file spanning many sectors, its last one partly used), PCM (a short CD-DA track)
// and guest C source giving the file's size and CRC-32, so the guest checks what it reads against the
// host's own digest; and the inputs of the XA disc (write_xa).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/crc32.h"

namespace {

constexpr size_t kFileBytes = 40 * 2048 + 1234;
constexpr size_t kAudioBytes = 30 * 2352;

bool write(const std::string& path, const void* data, size_t size) {
  std::string error;
  if (psx::atomic_write_file(path, data, size, &error)) return true;
  std::fprintf(stderr, "cd_disc_gen: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

// The XA disc's inputs in XADIR: two 37,800 Hz stereo tones (channel 0 at 600 Hz, channel 1 at
// 1,260 Hz, 12 sectors of 2016 frames each) and the data file interleaved with them.
bool write_xa(const std::string& dir, std::string& source) {
  constexpr size_t kFrames = 12 * 2016;
  const double hz[2] = {600, 1260};
  for (int c = 0; c < 2; ++c) {
    std::vector<uint8_t> pcm(4 * kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
      const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz[c] * static_cast<double>(i) / 37800));
      for (int k = 0; k < 2; ++k) {
        pcm[4 * i + 2 * k] = static_cast<uint8_t>(v);
        pcm[4 * i + 2 * k + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
      }
    }
    if (!write(dir + "/xa" + std::to_string(c) + ".pcm", pcm.data(), pcm.size())) return false;
  }
  std::vector<uint8_t> data(20 * 2048 + 777);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29 + (i >> 9));
  char text[160];
  std::snprintf(text, sizeof text, "const unsigned int cd_xa_data_size = %zuu;\nconst unsigned int cd_xa_data_crc = 0x%08Xu;\n",
                data.size(), crc32_compute(data.data(), data.size()));
  source += text;
  return write(dir + "/xa_data.bin", data.data(), data.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: cd_disc_gen FOLDER PCM OUT.c XADIR\n");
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
  std::string text = source;
  if (!write_xa(argv[4], text)) return 1;
  return write(std::string(argv[1]) + "/CDDATA.BIN", file.data(), file.size()) &&
                 write(argv[2], pcm.data(), pcm.size()) && write(argv[3], text.data(), text.size())
             ? 0
             : 1;
}
