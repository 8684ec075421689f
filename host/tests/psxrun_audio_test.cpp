// psxrun --audio on the tone program: SDL's disk driver records what the device played (the tone at
// its pitch after the ring primed), the dummy driver runs, and a headless run drains the SPU silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "testing/run_command.h"

namespace {

TvCommandResult psxrun(const std::string& env, const std::string& args) {
  return tv_run_command(env + " ASAN_OPTIONS=detect_leaks=0 " + PSXRUN_BIN + " " + args + " --stop-at-break " + TONE_EXE);
}

std::vector<int16_t> read_left(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> left(bytes.size() / 4);
  for (size_t i = 0; i < left.size(); ++i)
    left[i] = int16_t(uint8_t(bytes[4 * i]) | uint8_t(bytes[4 * i + 1]) << 8);
  return left;
}

TEST(PsxrunAudio, DiskDriverRecordsTheToneAtItsPitchAfterSilence) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const auto file = std::filesystem::temp_directory_path() / ("psxrun_audio_" + std::to_string(getpid()) + ".raw");
  const TvCommandResult r =
      psxrun("SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE=" + file.string(), "--window --audio --vblanks 120");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("audio: device open legacy 0 rate 44100"), std::string::npos) << r.out;
  const std::vector<int16_t> left = read_left(file);
  std::filesystem::remove(file);
  const auto first = std::find_if(left.begin(), left.end(), [](int16_t v) { return v > 100 || v < -100; });
  ASSERT_NE(first, left.end()) << "no tone recorded";
  EXPECT_GT(first - left.begin(), 0);  // silent until the ring primed
  // The pitch from the spacing of zero crossings inside the loud stretches (a busy machine may
  // underrun and leave gaps, which do not change the pitch).
  std::vector<int> gaps;
  int last = -1;
  for (size_t i = size_t(first - left.begin()) + 1; i < left.size(); ++i) {
    if ((left[i - 1] < 0) == (left[i] < 0) || std::abs(left[i]) > 20000) continue;
    if (last >= 0 && i - size_t(last) < 200) gaps.push_back(int(i) - last);
    last = int(i);
  }
  ASSERT_GT(gaps.size(), 200u);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  const double hz = 44100.0 / (2.0 * gaps[gaps.size() / 2]);
  EXPECT_NEAR(hz, 787.5, 30.0);
}

TEST(PsxrunAudio, DummyDriverAndHeadlessRun) {
  if (std::getenv("DISPLAY")) {
    const TvCommandResult r = psxrun("SDL_AUDIO_DRIVER=dummy", "--window --uncapped --audio --vblanks 60");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("audio: device open"), std::string::npos) << r.out;
  }
  const TvCommandResult h = psxrun("", "--headless-host --audio --vblanks 60");
  EXPECT_EQ(h.status, 0) << h.out;
  EXPECT_NE(h.out.find("audio: device none legacy 0 rate 44100 fill_ms 0.0"), std::string::npos) << h.out;
  EXPECT_NE(psxrun("", "--audio --vblanks 10").status, 0);  // needs the host work
}

}  // namespace
