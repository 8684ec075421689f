// A recording of SDL's disk audio driver (signed 16-bit stereo) read back: its left channel and the
// pitch of the tone in it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

inline std::vector<int16_t> tone_read_left(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> left(bytes.size() / 4);
  for (size_t i = 0; i < left.size(); ++i) left[i] = int16_t(uint8_t(bytes[4 * i]) | uint8_t(bytes[4 * i + 1]) << 8);
  return left;
}

// The first sample loud enough to be the tone, or left.size().
inline size_t tone_first_loud(const std::vector<int16_t>& left) {
  return size_t(std::find_if(left.begin(), left.end(), [](int16_t v) { return v > 100 || v < -100; }) - left.begin());
}

// The pitch at 44100 Hz from the spacing of zero crossings inside the loud stretches after `first` (a
// busy machine may underrun and leave gaps, which do not change the pitch); 0 with under 200 crossings.
inline double tone_pitch_hz(const std::vector<int16_t>& left, size_t first) {
  std::vector<int> gaps;
  int last = -1;
  for (size_t i = first + 1; i < left.size(); ++i) {
    if ((left[i - 1] < 0) == (left[i] < 0) || std::abs(left[i]) > 20000) continue;
    if (last >= 0 && i - size_t(last) < 200) gaps.push_back(int(i) - last);
    last = int(i);
  }
  if (gaps.size() <= 200) return 0;
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  return 44100.0 / (2.0 * gaps[gaps.size() / 2]);
}
