// Post-processing over presented pictures on a hidden window: the order of the stages on real and
// generated frames, the smallest rectangle that runs, a pass that does not compile, the reuse rule
// of generated frames and live uniforms.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "render/gl/gl_postfx.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/tests/fakes/present_fake.h"
#include "render/gl/tests/fakes/rt_fakes.h"
#include "render/gl/tests/gl_test_support.h"
#include "testing/temp_dir.h"

namespace {

const char kGreyFs[] =
    "void main() {\n"
    "  float l = dot(texture(u_src, v_uv).rgb, vec3(0.299, 0.587, 0.114));\n"
    "  o = vec4(l, l, l, 1.0);\n"
    "}\n";

class GlPostfxTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    Resize(800, 480);
    rt_fake_reset();
    present_fake_reset();
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_scanlines(0, 0.5f);
    g_gl_swap_readback = &readback_;
  }
  void TearDown() override {
    g_gl_swap_readback = nullptr;
    gl_renderer_set_post_shader(nullptr);
    gl_renderer_set_post_aa(0);
    gl_renderer_set_bloom(0.0f);
    present_fake_reset();
    rt_fake_reset();
    SDL_SetWindowSize(s_win, 64, 64);
    SDL_SyncWindow(s_win);
  }
  static void Resize(int w, int h) {
    SDL_SetWindowSize(s_win, w, h);
    SDL_SyncWindow(s_win);
    SDL_GL_SwapWindow(s_win);
  }
  // A preset file and its shader files in the scratch folder; gives the preset's path.
  std::string Preset(const std::string& text, const std::vector<std::pair<std::string, std::string>>& shaders) {
    for (const auto& [name, body] : shaders) std::ofstream(dir_.file(name)) << body;
    const std::string path = dir_.file("p" + std::to_string(++presets_) + ".pfx");
    std::ofstream(path) << text;
    return path;
  }
  static std::vector<int> LastStages() {
    int s[4];
    const int n = postfx_last_stages(s);
    return std::vector<int>(s, s + n);
  }
  // The colour at (x, y) from the top-left corner after the last swap.
  const uint8_t* Shown(int x, int y) const {
    return &pixels_[((size_t)(readback_.height - 1 - y) * readback_.width + x) * 4];
  }
  void Scene() {
    for (int i = 0; i < 12; ++i)
      gl_.fill_rect(i * 26, (i * 37) % 200, 40, 30, (uint16_t)((0x1F << (5 * (i % 3))) | (i * 0x0421 & 0x7FFF)));
  }
  TvTempDir dir_{"tv_postfx"};
  int presets_ = 0;
  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(1280 * 1024 * 4);
  GlSwapReadback readback_ = {pixels_.data(), (int32_t)pixels_.size(), 0, 0, 0};
};

TEST_F(GlPostfxTest, RealFramesRunTheUserPresetThenFxaaGeneratedFramesNoFxaa) {
  const std::string path = Preset("pfx 1\npass grey\nshader grey.glsl\ninput u_src source\n", {{"grey.glsl", kGreyFs}});
  testing::internal::CaptureStdout();
  gl_renderer_set_post_shader(path.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tessivane: post shader '" + path + "' (1 passes)"), std::string::npos) << out;
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  gl_renderer_set_post_aa(1);
  const uint64_t aa_before = gl_renderer_post_aa_passes();
  Scene();
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(LastStages(), (std::vector<int>{1, 2}));
  EXPECT_EQ(gl_renderer_post_aa_passes(), aa_before + 1);
  ASSERT_EQ(readback_.width, 800);
  int coloured = 0, grey_seen = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 800; ++x) {
      const uint8_t* p = Shown(x, y);
      if (x < 80 || x >= 720) {
        coloured += p[0] || p[1] || p[2];  // the bars stay black
        continue;
      }
      coloured += std::abs(p[0] - p[1]) > 1 || std::abs(p[1] - p[2]) > 1;
      grey_seen += p[0] > 8;
    }
  EXPECT_EQ(coloured, 0);
  EXPECT_GT(grey_seen, 1000);
  postfx_present(0, 0, 80, 0, 640, 480);
  EXPECT_EQ(LastStages(), (std::vector<int>{1}));
  EXPECT_EQ(gl_renderer_post_aa_passes(), aa_before + 1);
}

TEST_F(GlPostfxTest, EightByEightRunsSevenDoesNot) {
  gl_renderer_set_post_aa(2);
  const struct {
    int x, y, w, h;
    size_t stages;
  } cases[] = {
      {10, 10, 8, 8, 1}, {10, 10, 7, 40, 0}, {10, 10, 40, 7, 0}, {-2, 0, 10, 8, 1}, {-3, 0, 10, 8, 0},
      {795, 0, 40, 40, 0},  // five columns left inside the window
      {792, 472, 40, 40, 1},
  };
  for (const auto& c : cases) {
    postfx_present(1, 1, c.x, c.y, c.w, c.h);
    EXPECT_EQ(LastStages().size(), c.stages) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST_F(GlPostfxTest, APassThatDoesNotCompileIsReportedOnceAndFxaaStillRuns) {
  const std::string path = Preset(
      "pfx 1\npass a\nshader a.glsl\ninput u_src source\nscale 0.5\npass b\nshader b.glsl\ninput u_a previous\n",
      {{"a.glsl", kGreyFs}, {"b.glsl", "void main() { o = nonsense; }\n"}});
  gl_renderer_set_post_shader(path.c_str());
  gl_renderer_set_post_aa(1);
  testing::internal::CaptureStdout();
  postfx_present(1, 1, 80, 0, 640, 480);
  const std::vector<int> first = LastStages();
  postfx_present(1, 1, 80, 0, 640, 480);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, (std::vector<int>{2}));
  EXPECT_EQ(LastStages(), (std::vector<int>{2}));
  const std::string line = "pass 'b' did not compile; effect off\n";
  const size_t at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
  char json[2048];
  ASSERT_GT(gl_renderer_post_shader_debug(json, sizeof json), 0);
  EXPECT_NE(std::string(json).find("\"status\":\"pass 'b' did not compile\""), std::string::npos) << json;
}

TEST_F(GlPostfxTest, ReusePassesSkipOnlyAtTheSizeTheyWereMadeAt) {
  const std::string path =
      Preset("pfx 1\npass a\nshader a.glsl\ninput u_src source\nscale 0.5\ngenerated reuse\n"
             "pass b\nshader b.glsl\ninput u_a previous\n",
             {{"a.glsl", kGreyFs}, {"b.glsl", "void main() { o = texture(u_a, v_uv); }\n"}});
  gl_renderer_set_post_shader(path.c_str());
  const auto reused = [] {
    PfxBloomStats s{};
    gl_renderer_bloom_debug(0, &s, -1.0f, 0.0f);
    return s.reused;
  };
  const uint64_t r0 = reused();
  postfx_present(1, 1, 0, 0, 640, 480);
  postfx_present(1, 1, 0, 0, 640, 480);
  EXPECT_EQ(reused(), r0);  // real frames always run
  postfx_present(0, 0, 0, 0, 640, 480);
  EXPECT_EQ(reused(), r0 + 1);
  postfx_present(0, 0, 0, 0, 320, 240);  // another size: the pass runs and is made anew
  EXPECT_EQ(reused(), r0 + 1);
  postfx_present(0, 0, 0, 0, 320, 240);
  EXPECT_EQ(reused(), r0 + 2);
  EXPECT_EQ(LastStages(), (std::vector<int>{1}));
}

TEST_F(GlPostfxTest, LiveUniformsOverrideByNameWithThePresetsValueCount) {
  const std::string path = Preset("pfx 1\npass k\nshader k.glsl\nuniform u_live_k 0.25\n",
                                  {{"k.glsl", "void main() { o = vec4(u_live_k, 0.0, 0.0, 1.0); }\n"}});
  gl_renderer_set_post_shader(path.c_str());
  const auto red = [] {
    postfx_present(1, 1, 0, 0, 64, 64);
    uint8_t px[4] = {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return int(px[0]);
  };
  EXPECT_NEAR(red(), 64, 1);
  psx_host_set_post_uniform("u_live_k", 0.75f, 1.0f, 1.0f, 1.0f);
  gl_drain_errors();
  EXPECT_NEAR(red(), 191, 1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));  // sent as one float
}

TEST_F(GlPostfxTest, BloomBrightensAroundAnAdditiveLightNotAnOpaqueOne) {
  Resize(640, 480);
  gl_renderer_set_bloom(1.0f);
  ASSERT_EQ(s_bcls_on, 1);  // the scene marks its light sources
  gl_.fill_rect(0, 0, 320, 240, 0);
  const auto quad = [&](int x, int y, int size, uint16_t colour, int additive) {
    gl_.set_semi_transparency(additive, 1);
    gl_.draw_flat_triangle(x, y, x + size, y, x, y + size, colour);
    gl_.draw_flat_triangle(x + size, y, x + size, y + size, x, y + size, colour);
  };
  // Two dim additive areas, each with a white square in the middle: additive on the left, opaque on
  // the right.
  quad(20, 60, 100, 0x2108, 1);
  quad(180, 60, 100, 0x2108, 1);
  quad(60, 100, 20, 0x7FFF, 1);
  quad(220, 100, 20, 0x7FFF, 0);
  gl_.set_semi_transparency(0, 0);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(LastStages(), (std::vector<int>{0}));
  // Window pixels are two console pixels; sample 2 console pixels right of each square.
  const uint8_t* lit = Shown(82 * 2, 110 * 2);
  const uint8_t* dark = Shown(242 * 2, 110 * 2);
  const uint8_t* far = Shown(30 * 2, 70 * 2);
  EXPECT_GT(lit[0], dark[0] + 12) << int(lit[0]) << " vs " << int(dark[0]);
  EXPECT_NEAR(dark[0], far[0], 3);
  s_bcls_on = 0;
}

TEST_F(GlPostfxTest, AWidePresentMasksItsCentreFromTheHighResolutionTarget) {
  Resize(640, 480);
  const std::string path = Preset("pfx 1\npass m\nshader m.glsl\ninput u_m mask\n",
                                  {{"m.glsl", "void main() { float m = texture(u_m, v_uv).r; o = vec4(m, m, m, 1.0); }\n"}});
  gl_renderer_set_post_shader(path.c_str());
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  ASSERT_EQ(s_bcls_on, 1);
  // An additive square in the 4:3 picture at VRAM x 0..319: the fast path draws the centre into the
  // high-resolution target only, so the wide surface's own depth-stencil never sees it.
  gl_.fill_rect(0, 0, 320, 240, 0);
  gl_.set_semi_transparency(1, 1);
  gl_.draw_flat_triangle(100, 100, 140, 100, 100, 140, 0x7FFF);
  gl_.draw_flat_triangle(140, 100, 140, 140, 100, 140, 0x7FFF);
  gl_.set_semi_transparency(0, 0);
  ASSERT_EQ(gl_test_wide_current(426, 53, 0), 1);
  s_wide_fast = 1;
  ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  // The centre spans window x 80..560 (1.5 window pixels a console pixel), the lines 2 each.
  const uint8_t* in = Shown(80 + 120 * 3 / 2, 240);
  const uint8_t* out = Shown(80 + 200 * 3 / 2, 240);
  EXPECT_GT(in[0], 200) << "the square's stencil mark reaches the mask";
  EXPECT_LT(out[0], 20);
  // Without the fast path the centre is in the wide surface itself: the main source alone.
  s_wide_fast = 0;
  s_force_present_remaining = 1;
  ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  EXPECT_LT(Shown(80 + 120 * 3 / 2, 240)[0], 20);
  s_wide_fast = 1;
  gl_test_wide_reset();
}

}  // namespace
