// music_gen PCM DATA: the demo's music, a short melody over a bass line synthesised here, written as
// 16-bit little-endian stereo PCM at 37,800 Hz for mkdisc --xa, and the small data file it interleaves.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/atomic_file.h"

namespace {

constexpr int kRate = 37800;
constexpr double kPi = 3.14159265358979323846;
constexpr double kBeat = 0.25;  // seconds per note

double note_hz(int semitones_from_a4) { return 440.0 * std::pow(2.0, semitones_from_a4 / 12.0); }

// Eight bars of four notes; a bass note per bar. Semitones from A4.
std::vector<uint8_t> melody() {
  static const int kTune[32] = {-9, -5, -2, 3, 2, -2, -5, -2, -7, -4, 0, 5, 3, 0, -4, 0,
                                -9, -5, -2, 3, 7, 3, -2, 3, 2, -2, -5, -7, -9, -5, -9, -9};
  static const int kBass[8] = {-33, -33, -31, -31, -33, -33, -28, -33};
  const int per_note = static_cast<int>(kBeat * kRate);
  std::vector<uint8_t> pcm;
  pcm.reserve(32 * per_note * 4);
  for (int n = 0; n < 32; ++n) {
    const double lead = note_hz(kTune[n]), bass = note_hz(kBass[n / 4]);
    for (int i = 0; i < per_note; ++i) {
      const double t = static_cast<double>(i) / kRate, bar_t = t + (n % 4) * kBeat;
      const double lead_env = std::exp(-4.0 * t) * std::min(1.0, t * 200.0);
      const double bass_env = std::exp(-1.2 * bar_t) * std::min(1.0, bar_t * 200.0);
      const double a = 2 * kPi * lead * t, b = 2 * kPi * bass * bar_t;
      const double l = 0.45 * lead_env * (std::sin(a) + 0.3 * std::sin(2 * a)) + 0.35 * bass_env * std::sin(b);
      const double r = 0.35 * lead_env * (std::sin(a) + 0.3 * std::sin(2 * a)) + 0.45 * bass_env * std::sin(b);
      for (const double v : {l, r}) {
        const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 20000.0));
        pcm.push_back(static_cast<uint8_t>(s));
        pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
      }
    }
  }
  return pcm;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: music_gen OUT.pcm OUT.data\n");
    return 2;
  }
  const std::vector<uint8_t> pcm = melody();
  const std::string data = "TESSIVANE DEMO MUSIC\n";
  std::string error;
  if (!psx::atomic_write_file(argv[1], pcm.data(), pcm.size(), &error) ||
      !psx::atomic_write_file(argv[2], data.data(), data.size(), &error)) {
    std::fprintf(stderr, "music_gen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
