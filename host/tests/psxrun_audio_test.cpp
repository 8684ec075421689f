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

#include "host/tests/tone_pitch.h"
#include "testing/run_command.h"

namespace {

TvCommandResult psxrun(const std::string& env, const std::string& args) {
  return tv_run_command(env + " ASAN_OPTIONS=detect_leaks=0 " + PSXRUN_BIN + " " + args + " --stop-at-break " + TONE_EXE);
}

TEST(PsxrunAudio, DiskDriverRecordsTheToneAtItsPitchAfterSilence) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const auto file = std::filesystem::temp_directory_path() / ("psxrun_audio_" + std::to_string(getpid()) + ".raw");
  const TvCommandResult r =
      psxrun("SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE=" + file.string(), "--window --audio --vblanks 120");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("audio: device open legacy 0 rate 44100"), std::string::npos) << r.out;
  const std::vector<int16_t> left = tone_read_left(file);
  std::filesystem::remove(file);
  const size_t first = tone_first_loud(left);
  ASSERT_NE(first, left.size()) << "no tone recorded";
  EXPECT_GT(first, 0u);  // silent until the ring primed
  const double hz = tone_pitch_hz(left, first);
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
