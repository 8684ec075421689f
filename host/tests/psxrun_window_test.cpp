// psxrun with the host's VBlank work: the held test scene in a 640x480 window, its screenshot against
// the displayed area, and the headless and uncapped runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include <stb_image.h>

#include "common/png_write.h"
#include "host/tests/png_image.h"
#include "testing/run_command.h"
#ifdef TV_HAVE_X11_GRAB
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

#include "debug/debug_client.h"
#include "debug/tests/debug_test_support.h"
#include "testing/x11_grab.h"
#endif

namespace {

TvCommandResult psxrun(const std::string& args) {
  return tv_run_command(std::string(PSXRUN_BIN) + " --hashes " + args + " " + SCENE_EXE);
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

// Whether two 0xRRGGBB pixels differ by more than `tolerance` in some channel.
bool differ(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return true;
  return false;
}

std::string vram_line(const std::string& out) {
  const size_t at = out.find("vram_sha256: ");
  return at == std::string::npos ? std::string() : out.substr(at, 13 + 64);
}

// The software and Vulkan presenters: the picture reaches the window, read back into the screenshot,
// and the display PNG as the headless run draws it.
TEST_F(PsxrunWindow, ScreenshotShowsTheDisplayScaledIntoTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Sanitizer builds: SDL's video back-end keeps a few allocations past SDL_Quit (see sw_present_test).
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  for (const char* renderer : {"software", "vulkan"}) {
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
      const auto rgb = [](const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; };
      int mismatches = 0;
      if (!std::strcmp(renderer, "software")) {
        // Scaled by two and centred vertically (its rows fill 2 × dh of the 480), pixel for pixel.
        const int top = (480 - 2 * dh) / 2;
        for (int y = 0; y < 2 * dh; ++y)
          for (int x = 0; x < 2 * dw; ++x)
            mismatches += differ(rgb(&s[(size_t(top + y) * sw + x) * 3]), rgb(&d[(size_t(y / 2) * dw + x / 2) * 3]), 0);
        EXPECT_EQ(mismatches, 0);
      } else {
        // Vulkan fills the window with the display area in 8-bit colour, undithered: all but edge
        // pixels match the 5-bit console picture.
        for (int y = 0; y < sh; ++y)
          for (int x = 0; x < sw; ++x)
            mismatches += differ(rgb(&s[(size_t(y) * sw + x) * 3]),
                                 rgb(&d[(size_t(y * dh / sh) * dw + x * dw / sw) * 3]), 24);
        EXPECT_LT(mismatches, sw * sh / 50);
      }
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

// Vulkan on psxrun's hidden window draws the scene the software back-end draws, and reads it back at
// its internal scale; a Vulkan run whose renderer never came up does not pass for one that drew.
TEST_F(PsxrunWindow, VulkanDrawsAndReadsBackAtItsScale) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // SDL's video back-end, as above
  TestPng display[2], hires;
  for (int vulkan = 0; vulkan < 2; ++vulkan) {
    const std::string d = (dir_ / ("d" + std::to_string(vulkan) + ".png")).string();
    const std::string h = (dir_ / "h.png").string();
    const std::string renderer = vulkan ? "vulkan --scale 2 --hires-png " + h : "software";
    const TvCommandResult r = psxrun("--renderer " + renderer + " --vblanks 120 --display-png " + d);
    ASSERT_EQ(r.status, 0) << r.out;
    display[vulkan] = test_png_load(d);
    ASSERT_GT(display[vulkan].w, 0) << r.out;
    if (vulkan) hires = test_png_load(h);
  }
  const TestPng& sw = display[0];
  const TestPng& vk = display[1];
  ASSERT_EQ(vk.w, sw.w);
  ASSERT_EQ(vk.h, sw.h);
  ASSERT_EQ(hires.w, 2 * sw.w);
  ASSERT_EQ(hires.h, 2 * sw.h);
  // The renderers agree but for dithering and edge pixels, and the picture is the scene, not one colour.
  int apart = 0, apart_hires = 0, lit = 0;
  for (int y = 0; y < sw.h; ++y)
    for (int x = 0; x < sw.w; ++x) {
      apart += differ(sw.at(x, y), vk.at(x, y), 24);
      apart_hires += differ(sw.at(x, y), hires.at(2 * x, 2 * y), 24);
      lit += sw.at(x, y) != sw.at(0, 0);
    }
  EXPECT_GT(lit, sw.w * sw.h / 20);
  EXPECT_LT(apart, sw.w * sw.h / 100);
  EXPECT_LT(apart_hires, sw.w * sw.h / 50);
  // Without a Vulkan driver the window falls back to the software presenter, which is not Vulkan.
  const TvCommandResult none = tv_run_command("VK_ICD_FILENAMES=/nonexistent.json " + std::string(PSXRUN_BIN) +
                                              " --renderer vulkan --window --uncapped --vblanks 5 " + SCENE_EXE);
  EXPECT_NE(none.status, 0) << none.out;
  EXPECT_NE(none.out.find("psxrun: the Vulkan renderer was not set up: nothing was drawn"), std::string::npos)
      << none.out;
  unsetenv("ASAN_OPTIONS");
}

#ifdef DEMO_EXE
// docs/texture-packs.md's example on the demo: a dump with DumpC16Textures, a replacement under the
// dumped name, and OpenGL's high-resolution picture showing it lit as the game lights the original;
// a broken picture in the pack is named with its reason.
TEST_F(PsxrunWindow, TexturePackFromTheGuide) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // SDL's video back-end, as above
  namespace fs = std::filesystem;
  const fs::path pack = dir_ / "my-pack";
  fs::create_directories(pack);
  std::FILE* config = std::fopen((pack / "config.yaml").c_str(), "w");
  ASSERT_TRUE(config);
  std::fputs("DumpC16Textures: true\n", config);
  std::fclose(config);
  const std::string run = std::string(PSXRUN_BIN) + " --bios " + HOMEBIOS_BIN + " --disc " + DEMO_CUE +
                          " --vblanks 600 --texture-pack " + pack.string();
  const TvCommandResult dump = tv_run_command(run + " --texture-dump " + DEMO_EXE);
  ASSERT_EQ(dump.status, 0) << dump.out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(pack / "dumps")) names.push_back(e.path().filename().string());
  ASSERT_FALSE(names.empty()) << dump.out;

  // Each dumped texture replaced by a plain picture at twice its size.
  const uint8_t colour[3] = {120, 60, 30};
  fs::create_directories(pack / "replacements");
  for (const std::string& name : names) {
    const TestPng dumped = test_png_load((pack / "dumps" / name).string());
    ASSERT_GT(dumped.w, 0) << name;
    std::vector<uint8_t> rgb(size_t(dumped.w) * dumped.h * 4 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = colour[i % 3];
    std::string error;
    ASSERT_TRUE(png_publish_channels((pack / "replacements" / name).string(), rgb.data(), uint32_t(2 * dumped.w),
                                     uint32_t(2 * dumped.h), &error))
        << error;
  }
  const fs::path broken = pack / "replacements" / "texupload-C16-0000000000000001-64x64-0-0-64x64.png";
  std::FILE* f = std::fopen(broken.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("not a picture", f);
  std::fclose(f);

  const std::string hires = (dir_ / "check.png").string();
  const TvCommandResult check =
      tv_run_command(run + " --renderer opengl --scale 2 --hires-png " + hires + " " + DEMO_EXE);
  ASSERT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("tessivane: texture pack: refused " + broken.string() + ": "), std::string::npos)
      << check.out;
  const TestPng shot = test_png_load(hires);
  ASSERT_EQ(shot.w, 640) << check.out;
  // The cube's faces show the replacement modulated by their light (the demo's faces light texels about
  // twice), not the original checkers and not the flat picture.
  int replaced = 0, original = 0;
  for (int y = 0; y < shot.h; ++y)
    for (int x = 0; x < shot.w; ++x) {
      const uint32_t p = shot.at(x, y);
      const int r = int(p >> 16), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
      replaced += std::abs(r - 2 * colour[0]) <= 24 && std::abs(g - 2 * colour[1]) <= 16 && std::abs(b - 2 * colour[2]) <= 16;
      original += r >= 240 && g >= 240 && b >= 100 && b <= 140;  // the checkers' lit yellow
    }
  EXPECT_GT(replaced, shot.w * shot.h / 10);
  EXPECT_EQ(original, 0);
  unsetenv("ASAN_OPTIONS");
}
#endif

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

// The OpenGL window gets the program's look: PSX_AA_MODE=fxaa changes only pixels beside the
// scene's edges, and the held scene itself stays.
TEST_F(PsxrunWindow, OpenglWindowRunsTheProgramsPostAntialiasing) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // SDL's video back-end, as above
  TestPng shots[2];
  for (int aa = 0; aa < 2; ++aa) {
    const std::string shot = (dir_ / ("aa" + std::to_string(aa) + ".png")).string();
    if (aa) setenv("PSX_AA_MODE", "fxaa", 1);
    const TvCommandResult r = psxrun("--renderer opengl --window --uncapped --vblanks 120 --screenshot " + shot);
    unsetenv("PSX_AA_MODE");
    ASSERT_EQ(r.status, 0) << r.out;
    shots[aa] = test_png_load(shot);
    ASSERT_EQ(shots[aa].w, 640);
    ASSERT_EQ(shots[aa].h, 480);
  }
  const TestPng& plain = shots[0];
  // A pixel is beside an edge when a plain pixel within two of it has another colour.
  const auto beside_edge = [&](int x, int y) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx >= 0 && yy >= 0 && xx < plain.w && yy < plain.h && plain.at(xx, yy) != plain.at(x, y)) return true;
      }
    return false;
  };
  int changed = 0, changed_flat = 0;
  for (int y = 0; y < plain.h; ++y)
    for (int x = 0; x < plain.w; ++x)
      if (plain.at(x, y) != shots[1].at(x, y)) ++changed, changed_flat += !beside_edge(x, y);
  EXPECT_GT(changed, 100);
  EXPECT_EQ(changed_flat, 0);
  unsetenv("ASAN_OPTIONS");
}

#ifdef TV_HAVE_X11_GRAB

// psxrun presenting with OpenGL in a window on a private X server, running until it is stopped.
class GlWindowRun {
 public:
  GlWindowRun(const TvXServer& x, const std::string& dir, const std::vector<std::string>& args) : x_(x) {
    port_ = tv_free_loopback_port();
    std::vector<std::string> argv = {PSXRUN_BIN, "--renderer", "opengl", "--window", "--uncapped", "--debug-port",
                                     std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", x.name().c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::vector<char*> v;
      for (std::string& a : argv) v.push_back(a.data());
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(127);
    }
  }
  ~GlWindowRun() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Waits until the run counted `frames` VBlanks; false when it never gets there.
  bool reach(uint64_t frames) { return tv_debug_wait_frames(port_, frames, 60); }
  std::string ask(const std::string& request) {
    std::string reply;
    debug_client_request(port_, request, 20000, &reply);
    return reply;
  }
  // Waits until a staged screenshot was written.
  bool served() { return tv_debug_wait_reply(port_, R"({"cmd":"present_shot_seq"})", "\"wrote\":1", 60); }
  bool grab(TvX11Image* out) {
    const unsigned long w = tv_x11_window_of(x_.name(), pid_);
    return w && tv_x11_grab(x_.name(), w, out);
  }

 private:
  const TvXServer& x_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A 640 x 480 window filled 4:3 by a picture of pw x ph texels: window pixel x samples texel
// floor(0.5 + (x + 0.5) (pw - 1) / 640), the quad's corners being texel centres. shift drops the bits
// the picture does not hold: a 1x target keeps shades finer than the 5 bits a channel of the CPU
// copy of VRAM has.
int mirror_mismatches(const TvX11Image& shown, const TestPng& picture, int shift) {
  if (shown.w != 640 || shown.h != 480 || picture.w < 1 || picture.h < 1) return -1;
  int bad = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const int sx = int(std::floor(0.5 + (x + 0.5) * (picture.w - 1) / 640.0));
      const int sy = int(std::floor(0.5 + (y + 0.5) * (picture.h - 1) / 480.0));
      const uint8_t* want = &picture.rgb[(size_t(sy) * picture.w + sx) * 3];
      const uint8_t* got = shown.at(x, y);
      bad += (got[0] >> shift != want[0] >> shift) || (got[1] >> shift != want[1] >> shift) ||
             (got[2] >> shift != want[2] >> shift);
    }
  return bad;
}

// The window grabbed from the X server after 120 VBlanks is the quad's nearest sampling of what the
// GPU displays: of the 1x display, at 2x pixel for pixel of the 2x read-back, the same with the
// render and present threads, and of a 24-bit picture (a CPU picture) byte for byte. The present's
// screenshot holds the same picture.
struct GlWindowCase {
  const char* name;
  std::vector<std::string> args;
  const char* shot;  // the debug server's picture of the display
  int shift;
};

class PsxrunGlWindow : public PsxrunWindow, public testing::WithParamInterface<GlWindowCase> {};

TEST_P(PsxrunGlWindow, PresentsTheDisplayInTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const GlWindowCase& c = GetParam();
  TvXServer x(640, 480);
  ASSERT_FALSE(x.empty()) << "Xvfb did not start";
  GlWindowRun run(x, dir_.string(), c.args);
  ASSERT_TRUE(run.reach(120));
  const std::string reply = run.ask(std::string(R"({"cmd":")") + c.shot + R"(","path":"shown.png"})");
  ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
  TvX11Image shown;
  ASSERT_TRUE(run.grab(&shown));
  const TestPng picture = test_png_load((dir_ / "shown.png").string());
  EXPECT_EQ(mirror_mismatches(shown, picture, c.shift), 0) << picture.w << "x" << picture.h;
  size_t lit = 0;
  for (uint8_t v : shown.rgb) lit += v != 0;
  EXPECT_GT(lit, shown.rgb.size() / 8) << "a black picture would match a black display";
  // The present's screenshot is the window as the X server shows it.
  ASSERT_NE(run.ask(R"({"cmd":"present_shot","path":"present.png"})").find("\"staged\":true"), std::string::npos);
  ASSERT_TRUE(run.served());
  const TestPng shot = test_png_load((dir_ / "present.png").string());
  EXPECT_EQ(shot.w, shown.w);
  EXPECT_EQ(shot.h, shown.h);
  EXPECT_TRUE(shot.rgb == shown.rgb);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PsxrunGlWindow,
    testing::Values(GlWindowCase{"OneX", {SCENE_EXE}, "screenshot_file", 3},
                    GlWindowCase{"TwoX", {"--scale", "2", SCENE_EXE}, "screenshot_hires", 0},
                    GlWindowCase{"RenderAndPresentThreads",
                                 {"--render-thread", "2", "--present-thread", SCENE_EXE},
                                 "screenshot_file",
                                 3},
                    GlWindowCase{"Picture24Bit", {IMAGE24_EXE}, "screenshot_file", 0}),
    [](const testing::TestParamInfo<GlWindowCase>& info) { return std::string(info.param.name); });

#endif

}  // namespace
