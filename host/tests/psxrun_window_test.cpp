// psxrun with the host's VBlank work: the held test scene in a 640x480 window, its screenshot against
// the displayed area, and the headless and uncapped runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <stb_image.h>

#include "testing/run_command.h"

namespace {

TvCommandResult psxrun(const std::string& args) {
  return tv_run_command(std::string(PSXRUN_BIN) + " " + args + " " + SCENE_EXE);
}

class PsxrunWindow : public testing::Test {
 protected:
  std::filesystem::path dir_;
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("psxrun_window_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
};

std::string vram_line(const std::string& out) {
  const size_t at = out.find("vram_sha256: ");
  return at == std::string::npos ? std::string() : out.substr(at, 13 + 64);
}

// Both renderers: the OpenGL back-end draws in its own context beside the window's presenter, and
// its picture reaches the window and the display PNG as the headless run draws it.
TEST_F(PsxrunWindow, ScreenshotShowsTheDisplayScaledIntoTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Sanitizer builds: SDL's video back-end keeps a few allocations past SDL_Quit (see sw_present_test).
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  for (const char* renderer : {"software", "opengl"}) {
    SCOPED_TRACE(renderer);
    const std::string shot = (dir_ / (std::string(renderer) + "_s.png")).string();
    const std::string display = (dir_ / (std::string(renderer) + "_d.png")).string();
    const std::string r_arg = std::string("--renderer ") + renderer;
    const TvCommandResult r =
        psxrun(r_arg + " --window --uncapped --vblanks 120 --screenshot " + shot + " --display-png " + display);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("stop: vblanks"), std::string::npos) << r.out;
    const TvCommandResult headless = psxrun(r_arg + " --headless-host --uncapped --vblanks 120");
    ASSERT_EQ(headless.status, 0) << headless.out;
    ASSERT_FALSE(vram_line(r.out).empty()) << r.out;
    EXPECT_EQ(vram_line(r.out), vram_line(headless.out));
    int sw = 0, sh = 0, dw = 0, dh = 0, n = 0;
    uint8_t* s = stbi_load(shot.c_str(), &sw, &sh, &n, 3);
    uint8_t* d = stbi_load(display.c_str(), &dw, &dh, &n, 3);
    ASSERT_TRUE(s && d);
    EXPECT_EQ(sw, 640);
    EXPECT_EQ(sh, 480);
    if (sw == 640 && sh == 480) {
      // The picture is scaled by two and centred vertically (its rows fill 2 × dh of the 480).
      const int top = (480 - 2 * dh) / 2;
      int mismatches = 0;
      for (int y = 0; y < 2 * dh; ++y)
        for (int x = 0; x < 2 * dw; ++x)
          mismatches += std::memcmp(&s[(size_t(top + y) * sw + x) * 3], &d[(size_t(y / 2) * dw + x / 2) * 3], 3) != 0;
      EXPECT_EQ(mismatches, 0);
    }
    // A black display would match a black window: the scene must be in it.
    size_t lit = 0;
    for (size_t i = 0; i < size_t(dw) * dh * 3; ++i) lit += d[i] != 0;
    EXPECT_GT(lit, size_t(dw) * dh / 4);
    stbi_image_free(s);
    stbi_image_free(d);
  }
  unsetenv("ASAN_OPTIONS");
}

TEST_F(PsxrunWindow, HeadlessHostWorkRefusesScreenshots) {
  const TvCommandResult plain = psxrun("--headless-host --vblanks 30");
  EXPECT_EQ(plain.status, 0) << plain.out;
  const TvCommandResult shot = psxrun("--headless-host --vblanks 30 --screenshot " + (dir_ / "x.png").string());
  EXPECT_NE(shot.status, 0);
  EXPECT_NE(shot.out.find("screenshot not written"), std::string::npos) << shot.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.png"));
}

// The OpenGL renderer set up through the host makes it the active back-end, so the host's first
// VBlank starts the render thread (with the present thread when asked), and the run ends them; the
// VRAM left equals a run drawn directly.
TEST_F(PsxrunWindow, OpenglRenderThreadRunsAndDrawsWhatDirectGlDraws) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // SDL's video back-end, as above
  const TvCommandResult direct = psxrun("--renderer opengl --headless-host --vblanks 40");
  ASSERT_EQ(direct.status, 0) << direct.out;
  EXPECT_EQ(direct.out.find("render thread"), std::string::npos) << direct.out;
  ASSERT_FALSE(vram_line(direct.out).empty()) << direct.out;
  const struct {
    const char* args;
    const char* line;
  } cases[] = {{"--render-thread 2", "tessivane: render thread on (OpenGL, 2 frame(s) in flight)\n"},
               {"--render-thread 3 --present-thread", "tessivane: present thread on (2 slots)\n"}};
  for (const auto& c : cases) {
    const TvCommandResult rt = psxrun(std::string("--renderer opengl --headless-host --vblanks 40 ") + c.args);
    ASSERT_EQ(rt.status, 0) << c.args << rt.out;
    EXPECT_NE(rt.out.find(c.line), std::string::npos) << c.args << rt.out;
    EXPECT_EQ(vram_line(rt.out), vram_line(direct.out)) << c.args;
  }
  unsetenv("ASAN_OPTIONS");
}

}  // namespace
