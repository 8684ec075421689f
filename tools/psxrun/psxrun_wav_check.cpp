// psxrun_wav_check WAV HZ SECONDS: measures the tone in a WAV written by psxrun --wav (44.1 kHz, 16-bit
// stereo, left channel): its length from the first to the last sample above the noise floor, and its
// pitch from zero crossings over that span. Exit 0 when both are within 2% (pitch) and 10 ms (length),
// 1 otherwise, 2 on a bad argument or file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kNoiseFloor = 64;

bool read_left(const char* path, std::vector<int16_t>* left) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" || b[22] != 2 || b[34] != 16) return false;
  for (size_t i = 44; i + 3 < b.size(); i += 4) left->push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double want_hz = argc == 4 ? std::atof(argv[2]) : 0, want_seconds = argc == 4 ? std::atof(argv[3]) : 0;
  std::vector<int16_t> left;
  if (want_hz <= 0 || want_seconds <= 0 || !read_left(argv[1], &left)) {
    std::fprintf(stderr, "usage: psxrun_wav_check WAV HZ SECONDS (16-bit stereo WAV)\n");
    return 2;
  }
  size_t first = left.size(), last = 0;
  for (size_t i = 0; i < left.size(); ++i)
    if (std::abs(left[i]) > kNoiseFloor) {
      if (first == left.size()) first = i;
      last = i;
    }
  if (first == left.size()) {
    std::fprintf(stderr, "psxrun_wav_check: silence (%zu frames)\n", left.size());
    return 1;
  }
  int crossings = 0;
  for (size_t i = first + 1; i <= last; ++i)
    if ((left[i - 1] < 0) != (left[i] < 0) && left[i] != 0) ++crossings;
  const double seconds = static_cast<double>(last - first + 1) / 44100.0;
  const double hz = crossings / 2.0 / seconds;
  std::printf("psxrun_wav_check: %.1f Hz for %.4f s (frames %zu-%zu of %zu)\n", hz, seconds, first, last, left.size());
  if (std::fabs(hz - want_hz) > want_hz * 0.02 || std::fabs(seconds - want_seconds) > 0.01) {
    std::fprintf(stderr, "psxrun_wav_check: expected %.1f Hz for %.4f s\n", want_hz, want_seconds);
    return 1;
  }
  return 0;
}
