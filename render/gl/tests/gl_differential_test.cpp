// The same GPU traces through gpu_trace on the software back-end and on OpenGL at 1x, 2x and 4x must
// leave the same VRAM, compared by the trace's class:
//   exact   every word equal;
//   shaded  bit 15 equal and each 5-bit channel within the trace's bound. The software rasterizer
//           truncates its edge values, then its span values, towards the colour at the top and left
//           (and its modulation factor to a whole step): up to almost two steps off the exact value,
//           on that colour's side. GL interpolates exactly at the pixel's own coordinates and keeps
//           the top five bits of the rounded 8-bit result: under a step below the exact value;
//           dithering moves it by -4..+3 eighths of a step, and the software never dithers. Plain
//           Gouraud and modulated textures thus need 2, dithered Gouraud 3;
//   lines   each 5-bit channel within 1, except for a few pixels (line ends, half-way ties); at 1x
//           OpenGL draws a line's pixels as the software steps them, so short_lines is exact there
//           (above 1x lines are quads of the line's width, and that trace is not compared);
//   probe   textures whose texels encode their u, v (8000h | u | v << 6): the same pixels written
//           with the same bit 15, and decoded u, v within 1 (both sides sample a rotated or scaled
//           mapping at slightly different points).
// GPUREAD answers must agree too. A failing comparison writes a difference picture beside the test.
#include <gtest/gtest.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/gl/tests/gl_test_support.h"

namespace {

struct TraceRun {
  int status = -1;
  std::string out;
  std::vector<uint16_t> vram;
};

TraceRun run_trace(const std::string& script, const std::string& args, const std::string& vram_file) {
  TraceRun r;
  const std::string cmd = std::string("LSAN_OPTIONS=suppressions=") + TV_GL_LSAN_SUPP + " " + TV_GPU_TRACE + " '" +
                          script + "' --vram-out '" + vram_file + "' " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  std::ifstream in(vram_file, std::ios::binary);
  r.vram.resize(1024 * 512);
  if (!in.read((char*)r.vram.data(), (std::streamsize)(r.vram.size() * 2))) r.vram.clear();
  return r;
}

std::string gpuread_lines(const std::string& out) {
  std::istringstream in(out);
  std::string line, keep;
  while (std::getline(in, line))
    if (line.rfind("GPUREAD", 0) == 0) keep += line + "\n";
  return keep;
}

bool close_enough(uint16_t a, uint16_t b, int tol) {
  if ((a ^ b) & 0x8000) return false;
  for (int sh = 0; sh < 15; sh += 5)
    if (std::abs((int)((a >> sh) & 31) - (int)((b >> sh) & 31)) > tol) return false;
  return true;
}

bool probe_close(uint16_t a, uint16_t b) {
  if ((a == 0) != (b == 0) || ((a ^ b) & 0x8000)) return false;
  return std::abs((a & 63) - (b & 63)) <= 1 && std::abs(((a >> 6) & 63) - ((b >> 6) & 63)) <= 1;
}

void write_diff_png(const std::string& path, const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  std::vector<uint8_t> rgb(1024 * 512 * 3);
  for (size_t i = 0; i < a.size(); ++i) {
    const uint8_t grey = (uint8_t)(((a[i] & 31) + ((a[i] >> 5) & 31) + ((a[i] >> 10) & 31)) * 255 / 93 / 3);
    rgb[i * 3] = a[i] != b[i] ? 255 : grey;
    rgb[i * 3 + 1] = a[i] != b[i] ? 0 : grey;
    rgb[i * 3 + 2] = a[i] != b[i] ? 0 : grey;
  }
  stbi_write_png(path.c_str(), 1024, 512, 3, rgb.data(), 1024 * 3);
}

enum Class { kExact, kShaded, kLines, kProbe };
struct Trace {
  const char* file;
  Class cls;
  int allow;  // differing pixels tolerated (lines only)
  int tol;    // largest 5-bit channel difference (shaded and lines)
  bool only_1x = false;
};

const Trace kTraces[] = {
    {TV_GPU_FIXTURES "/blend_mask.gpu", kExact, 0, 0},
    {TV_GPU_FIXTURES "/texture_clut.gpu", kExact, 0, 0},
    {TV_GPU_FIXTURES "/lines_shading.gpu", kLines, 6, 1},
    {TV_GPU_FIXTURES "/triangles_edges.gpu", kExact, 0, 0},
    {TV_GL_TRACES "/vram_ops.gpu", kExact, 0, 0},
    {TV_GL_TRACES "/depth24.gpu", kExact, 0, 0},
    {TV_GL_TRACES "/flat_prims.gpu", kExact, 0, 0},
    {TV_GL_TRACES "/flat_state.gpu", kExact, 0, 0},
    {TV_GL_TRACES "/gouraud.gpu", kShaded, 0, 2},
    {TV_GL_TRACES "/gouraud_dither.gpu", kShaded, 0, 3},
    {TV_GL_TRACES "/lines.gpu", kLines, 48, 1},
    {TV_GL_TRACES "/tex_sprites.gpu", kExact, 0, 0},
    {TV_GL_TRACES "/tex_shaded.gpu", kShaded, 0, 2},
    {TV_GL_TRACES "/tex_mapped.gpu", kProbe, 0, 0},
    {TV_GL_TRACES "/short_lines.gpu", kExact, 0, 0, true},
};

class GlDifferential : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(GlDifferential, SameVramAsSoftware) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const Trace& t = kTraces[std::get<0>(GetParam())];
  const std::string script = t.file;
  const int scale = std::get<1>(GetParam());
  if (t.only_1x && scale != 1) GTEST_SKIP() << "compared at 1x only";
  const std::string base = ::testing::TempDir() + "gl_diff_" + std::to_string(getpid());
  const TraceRun sw = run_trace(script, "", base + "_sw.bin");
  const TraceRun gl = run_trace(script, "--renderer opengl --scale " + std::to_string(scale), base + "_gl.bin");
  ASSERT_EQ(sw.status, 0) << sw.out;
  ASSERT_EQ(gl.status, 0) << gl.out;
  ASSERT_FALSE(sw.vram.empty());
  ASSERT_FALSE(gl.vram.empty());
  EXPECT_EQ(gpuread_lines(gl.out), gpuread_lines(sw.out));
  int bad = 0, first = -1;
  for (size_t i = 0; i < sw.vram.size(); ++i) {
    const bool ok = t.cls == kExact   ? sw.vram[i] == gl.vram[i]
                    : t.cls == kProbe ? probe_close(sw.vram[i], gl.vram[i])
                                      : close_enough(sw.vram[i], gl.vram[i], t.tol);
    if (!ok && bad++ == 0) first = (int)i;
  }
  if (bad > t.allow) {
    const std::string name = script.substr(script.find_last_of('/') + 1);
    const std::string png = std::string(TV_DIFF_DIR) + "/gl_diff_" + name + "_" + std::to_string(scale) + "x.png";
    write_diff_png(png, sw.vram, gl.vram);
    ADD_FAILURE() << name << " at " << scale << "x: " << bad << " differing pixels (allowed " << t.allow
                  << "), first at (" << first % 1024 << "," << first / 1024 << ") software " << std::hex
                  << sw.vram[first] << " opengl " << gl.vram[first] << std::dec << "; difference picture " << png;
  }
  std::remove((base + "_sw.bin").c_str());
  std::remove((base + "_gl.bin").c_str());
}

INSTANTIATE_TEST_SUITE_P(Traces, GlDifferential,
                         ::testing::Combine(::testing::Range(0, (int)(sizeof kTraces / sizeof kTraces[0])),
                                            ::testing::Values(1, 2, 4)),
                         [](const auto& info) {
                           std::string s = kTraces[std::get<0>(info.param)].file;
                           s = s.substr(s.find_last_of('/') + 1);
                           s = s.substr(0, s.find('.'));
                           return s + "_" + std::to_string(std::get<1>(info.param)) + "x";
                         });

// The render thread runs the same GL code on the same records: VRAM, GPUREAD answers and the
// coherence events equal direct GL word for word.
class GlRenderThreadEquivalence : public GlDifferential {};

TEST_P(GlRenderThreadEquivalence, SameAsDirectGl) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const std::string script = kTraces[std::get<0>(GetParam())].file;
  const std::string scale = " --scale " + std::to_string(std::get<1>(GetParam()));
  const std::string base = ::testing::TempDir() + "gl_rt_" + std::to_string(getpid());
  const TraceRun direct = run_trace(script, "--renderer opengl" + scale, base + "_direct.bin");
  const TraceRun rt = run_trace(script, "--renderer opengl --render-thread 2" + scale, base + "_rt.bin");
  ASSERT_EQ(direct.status, 0) << direct.out;
  ASSERT_EQ(rt.status, 0) << rt.out;
  ASSERT_FALSE(direct.vram.empty());
  EXPECT_TRUE(direct.vram == rt.vram) << script;
  EXPECT_EQ(gpuread_lines(rt.out), gpuread_lines(direct.out));
  auto coherence = [](const std::string& out) {
    const size_t at = out.find("COHERENCE EVENTS ");
    return at == std::string::npos ? std::string("none") : out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_EQ(coherence(rt.out), coherence(direct.out));
  EXPECT_NE(rt.out.find("RENDER_THREAD {\"active\":1"), std::string::npos) << rt.out;
  std::remove((base + "_direct.bin").c_str());
  std::remove((base + "_rt.bin").c_str());
}

INSTANTIATE_TEST_SUITE_P(Traces, GlRenderThreadEquivalence,
                         ::testing::Combine(::testing::Range(0, (int)(sizeof kTraces / sizeof kTraces[0])),
                                            ::testing::Values(1, 2)),
                         [](const auto& info) {
                           std::string s = kTraces[std::get<0>(info.param)].file;
                           s = s.substr(s.find_last_of('/') + 1);
                           s = s.substr(0, s.find('.'));
                           return s + "_" + std::to_string(std::get<1>(info.param)) + "x";
                         });

}  // namespace
