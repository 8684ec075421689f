// The render tool end to end: a looped sine block keyed on for half a second at 787.5 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace {

// Runs the spu_render binary through the shell on scripts written to a temporary folder and judges
// it by its exit status and WAV output. The generated sample block goes into the tone script, and
// the left channel is read back to measure length, start and pitch. Malformed scripts must give a
// non-zero status.
std::string tone_block_hex() {
  // One 16-byte block: filter 0, shift 0, loop start + loop end + repeat, one sine period of 28 samples.
  unsigned char b[16] = {0x00, 0x07};
  for (int i = 0; i < 28; i++) {
    const int v = (int)std::lround(7.0 * std::sin(2.0 * M_PI * i / 28.0));
    // Even samples take the low nibble, and the mask keeps negatives as 4-bit two's complement:
    // samples 0 and 1 are 0 and 2, so b[2] is 0x20, while -7 is stored as 9.
    b[2 + i / 2] |= (unsigned char)((v & 15) << ((i & 1) * 4));
  }
  std::string hex;
  char two[3];
  for (unsigned char c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

std::vector<int16_t> read_wav_left(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> left;
  for (size_t i = 44; i + 3 < bytes.size(); i += 4)
    left.push_back((int16_t)((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8)));
  return left;
}

TEST(SpuRender, ToneHasTheExpectedPitchAndLength) {
  const TvTempDir tmp("tv_spu_render");
  const std::string dir = tmp.str();
  const std::string script = dir + "/tone.txt", wav = dir + "/tone.wav";
  {
    std::ofstream s(script);
    // The start address register counts in 8-byte units, so byte 0x1000 is written as 0x0200.
    // Key-on at 4410 and key-off at 26460 are 22050 frames apart, which is the half second
    // expected below.
    s << "0 reg 0x1F801DAA 0xC000\n"
         "0 reg 0x1F801D80 0x3FFF\n0 reg 0x1F801D82 0x3FFF\n"
         "0 ram 0x1000 " << tone_block_hex() << "\n"
         "0 reg 0x1F801C00 0x3FFF\n0 reg 0x1F801C02 0x3FFF\n"
         "0 reg 0x1F801C04 0x0800   # 22.05 kHz sample rate: 787.5 Hz for a 28-sample period\n"
         "0 reg 0x1F801C06 0x0200\n"
         "0 reg 0x1F801C08 0x00FF\n0 reg 0x1F801C0A 0x0000  # instant attack, fastest release\n"
         "4410 reg 0x1F801D88 0x0001\n"
         "26460 reg 0x1F801D8C 0x0001\n"
         "44100 end\n";
  }
  const std::string cmd = std::string(SPU_RENDER_BIN) + " " + script + " " + wav + " > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto left = read_wav_left(wav);
  ASSERT_EQ(left.size(), 44100u);
  size_t first = left.size(), last = 0;
  int crossings = 0;
  for (size_t i = 0; i < left.size(); i++) {
    if (std::abs(left[i]) > 64) {
      first = std::min(first, i);
      last = i;
    }
    if (i && (left[i - 1] < 0) != (left[i] < 0) && left[i] != 0) crossings++;
  }
  const double seconds = (double)(last - first + 1) / 44100.0;
  EXPECT_NEAR(seconds, 0.5, 0.01);
  EXPECT_NEAR(first, 4411.0, 4.0);
  // Each period changes sign twice, so about 787 crossings in 0.5 s mean 787 Hz.
  const double hz = crossings / 2.0 / seconds;
  EXPECT_NEAR(hz, 787.5, 8.0);
}

TEST(SpuRender, RefusesBadScripts) {
  const TvTempDir tmp("tv_spu_render");
  const std::string dir = tmp.str();
  const std::string script = dir + "/bad.txt";
  // In turn: a missing value, a frame number that goes backwards, no end line, and a frame that is
  // not a number.
  for (const char* text : {"10 reg 0x1F801C00\n", "5 reg 0x1F801C00 1\n3 end\n", "0 reg 0x1F801C00 1\n", "x end\n"}) {
    std::ofstream(script) << text;
    const std::string cmd = std::string(SPU_RENDER_BIN) + " " + script + " " + dir + "/bad.wav 2> /dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0) << text;
  }
}

}  // namespace
