// psxrun_wav_check WAV HZ SECONDS: measures the tone in a WAV written by psxrun --wav (44.1 kHz, 16-bit
// stereo, left channel): its length from the first to the last sample above the noise floor, and its
// pitch from zero crossings over that span. Exit 0 when both are within 2% (pitch) and 10 ms (length),
// 1 otherwise, 2 on a bad argument or file.
// psxrun_wav_check --sound WAV FROM SHARE: sound that goes on, such as music, rather than a tone: at
// least SHARE of the 100 ms windows from FROM seconds to the end hold a sample above the noise floor.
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

// The --sound check.
int check_sound(const char* path, double from, double share) {
  std::vector<int16_t> left;
  constexpr size_t kWindow = 4410;
  if (from < 0 || share <= 0 || share > 1 || !read_left(path, &left)) {
    std::fprintf(stderr, "usage: psxrun_wav_check --sound WAV FROM SHARE (16-bit stereo WAV)\n");
    return 2;
  }
  size_t windows = 0, loud = 0;
  for (size_t at = static_cast<size_t>(from * 44100.0); at + kWindow <= left.size(); at += kWindow, ++windows)
    for (size_t i = at; i < at + kWindow; ++i)
      if (std::abs(left[i]) > kNoiseFloor) {
        ++loud;
        break;
      }
  std::printf("psxrun_wav_check: sound in %zu of %zu windows from %.2f s\n", loud, windows, from);
  if (windows == 0 || static_cast<double>(loud) < share * static_cast<double>(windows)) {
    std::fprintf(stderr, "psxrun_wav_check: expected sound in %.0f%% of them\n", share * 100);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--sound") return check_sound(argv[2], std::atof(argv[3]), std::atof(argv[4]));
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
