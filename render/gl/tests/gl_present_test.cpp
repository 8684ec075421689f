// The VBlank presents on a hidden window: the window fit, each sampling mode of the present program
// against a C mirror of its maths, the skip rule, CPU pictures (crop, short frames, movie
// replacement), wide surfaces, stereo and split views, and the present settings.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/tests/fakes/hd_fake.h"
#include "render/gl/tests/fakes/present_fake.h"
#include "render/gl/tests/fakes/rt_fakes.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/pass/pass_state.h"
#include "render/wide/wide_state.h"
#include "testing/temp_dir.h"

namespace {

// ---- Pure maths ----------------------------------------------------------------------------------

TEST(GlPresentFit, LetterboxAndShortFrames) {
  s_aspect_num = 4, s_aspect_den = 3;
  const struct {
    int W, H, force_4_3, num, den;
    GlViewport want;
  } cases[] = {
      {1920, 1080, 0, 4, 3, {240, 0, 1440, 1080}},   // pillarbox
      {1920, 1080, 1, 16, 9, {240, 0, 1440, 1080}},  // forced 4:3 whatever the display aspect
      {1920, 1080, 0, 16, 9, {0, 0, 1920, 1080}},
      {640, 480, 0, 16, 9, {0, 60, 640, 360}},  // letterbox
      {1280, 720, 0, 4, 3, {160, 0, 960, 720}},
      {640, 480, 1, 4, 3, {0, 0, 640, 480}},
      {1280, 1024, 1, 4, 3, {0, 32, 1280, 960}},
  };
  for (const auto& c : cases) {
    // present_fit takes the aspect from these shared variables, not from an argument. The 1920 x
    // 1080 window at 4:3 gives 1080 x 4 / 3 = 1440 columns, and the 480 left over are split into
    // bars of 240.
    s_aspect_num = c.num, s_aspect_den = c.den;
    const GlViewport v = present_fit(c.W, c.H, c.force_4_3);
    EXPECT_EQ((std::array<int, 4>{v.x, v.y, v.w, v.h}), (std::array<int, 4>{c.want.x, c.want.y, c.want.w, c.want.h}))
        << c.W << "x" << c.H << " " << c.num << ":" << c.den << " force " << c.force_4_3;
  }
  // The aspect is shared by the whole process, so it goes back to 4:3 before later tests read it.
  s_aspect_num = 4, s_aspect_den = 3;
  // A 160-line picture keeps the height it would have inside 240 lines: 720 of 1080, centred.
  const GlViewport full = {240, 0, 1440, 1080};
  // The height is scaled by lines / 240 and rounded down: 191 lines give 1080 x 191 / 240 = 859,
  // and (1080 - 859) / 2 = 110 below it. From 192 lines up the picture fills the box, and so it
  // does for a line count of 0.
  const struct {
    int lines;
    GlViewport want;
  } shorts[] = {{160, {240, 180, 1440, 720}}, {191, {240, 110, 1440, 859}}, {192, full}, {240, full}, {0, full}};
  for (const auto& c : shorts) {
    const GlViewport v = present_fit_short(full, c.lines);
    EXPECT_EQ((std::array<int, 4>{v.x, v.y, v.w, v.h}), (std::array<int, 4>{c.want.x, c.want.y, c.want.w, c.want.h}))
        << c.lines;
  }
}

TEST(GlPresentFit, SplitViewLayout) {
  // Both sides are odd so that the halves cannot come out equal: the right column takes 641 - 320
  // = 321 and the top row 481 - 240 = 241, which leaves no gap at the edges. y counts from the
  // bottom as in GL, so views 0 and 1, at y = 260, are the upper ones.
  const GlViewport box = {10, 20, 641, 481};
  const struct {
    int views, i;
    GlViewport want;
  } cases[] = {
      {2, 0, {10, 20, 320, 481}},  {2, 1, {330, 20, 321, 481}},
      {4, 0, {10, 260, 320, 241}}, {4, 1, {330, 260, 321, 241}},
      {4, 2, {10, 20, 320, 240}},  {4, 3, {330, 20, 321, 240}},
      {3, 2, {170, 20, 320, 240}},  // the third view centred in the bottom half
  };
  for (const auto& c : cases) {
    const GlViewport v = present_view_rect(box, c.views, c.i);
    EXPECT_EQ((std::array<int, 4>{v.x, v.y, v.w, v.h}), (std::array<int, 4>{c.want.x, c.want.y, c.want.w, c.want.h}))
        << c.views << " views, view " << c.i;
  }
}

TEST(GlPresentSettingsMaths, AreaResolveThreshold) {
  // The resolve is chosen when source size x scale / viewport size is above 1.25 on either axis.
  // In the 640 x 150 case the columns give 640 / 640 = 1 but the rows 480 / 150 = 3.2, which is
  // enough. A viewport without width answers 0.
  const struct {
    float sw, sh;
    int vw, vh, scale, want;
  } cases[] = {
      {320, 240, 400, 300, 4, 1},    // 1280 / 400 = 3.2
      {320, 240, 1200, 900, 4, 0},   // about 1.07 on both axes
      {320, 240, 320, 240, 1, 0},    // never at 1x
      {320, 240, 640, 150, 2, 1},    // the vertical axis alone
      {320, 240, 512, 384, 2, 0},    // 1.25 exactly is not above
      {320, 240, 0, 240, 4, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(present_area_mode(c.sw, c.sh, c.vw, c.vh, c.scale), c.want) << c.vw << "x" << c.vh << " at " << c.scale;
}

TEST(GlPresentSettingsMaths, WideAspectFit) {
  // The limit in columns is max_dim / scale, so 4096 at scale 8 allows 512. A 320-column picture
  // at 16:9 needs 320 x (16 / 9) / (4 / 3) = 426 columns and keeps its aspect.
  const struct {
    int native_w, num, den, max_dim, scale, want, want_num, want_den;
  } cases[] = {
      {320, 16, 9, 4096, 8, 0, 16, 9},    // needs 426 columns, the limit is 512
      {320, 16, 9, 16384, 1, 0, 16, 9},
      {320, 32, 9, 4096, 8, 1, 511, 240},  // needs 854: 4 x 511 : 3 x 320, reduced
      {320, 4, 3, 4096, 8, 0, 4, 3},
      {600, 16, 9, 4096, 8, 1, 4, 3},      // the picture alone is as wide as the limit
      {320, 16, 9, 4096, 16, 1, 4, 3},     // 16 x 512 > 4096: a limit of one column
      {320, 16, 9, 0, 1, 0, 16, 9},        // no known limit
      {0, 16, 9, 4096, 8, 0, 16, 9},
  };
  for (const auto& c : cases) {
    // The fit rewrites the aspect through its pointers, so each case works on copies. A result of
    // 1 goes with a changed pair, a result of 0 with the pair as it was passed.
    int num = c.num, den = c.den;
    EXPECT_EQ(present_wide_aspect_fit(c.native_w, &num, &den, c.max_dim, c.scale), c.want)
        << c.native_w << " " << c.num << ":" << c.den << " limit " << c.max_dim << "/" << c.scale;
    EXPECT_EQ(num, c.want_num);
    EXPECT_EQ(den, c.want_den);
  }
  // With one half of the aspect missing there is nothing to fit, and the answer is 0 although 16:9
  // style input would fit.
  int num = 16;
  EXPECT_EQ(present_wide_aspect_fit(320, &num, nullptr, 4096, 8), 0);
}

TEST(GlPresentSettingsMaths, SetterClamps) {
  // Values close to 1 snap to exactly 1, the rest is held between 0.5 and 3, and NaN or infinity
  // falls back to 1. The snap matters to the skip rule, which must not take 1.002 for a new gamma.
  const struct {
    float in, want;
  } gammas[] = {{1.003f, 1.0f}, {0.996f, 1.0f}, {10.0f, 3.0f}, {0.1f, 0.5f}, {NAN, 1.0f}, {INFINITY, 1.0f}, {2.2f, 2.2f}};
  for (const auto& c : gammas) EXPECT_FLOAT_EQ(present_gamma_clamp(c.in), c.want) << c.in;
  gl_renderer_set_fmv_filter(2);
  gl_renderer_set_fmv_filter(4);
  EXPECT_EQ(s_fmv_filter_cfg, 2u) << "a mode above 3 is ignored";
  gl_renderer_set_fmv_filter(0);
  gl_renderer_set_display_aspect(0, 9);
  // Both halves are packed into one number for a single comparison: 4 x 10 + 3 = 43 and 16 x 10 +
  // 9 = 169. The zero numerator must leave 4:3 in force.
  EXPECT_EQ(s_aspect_num * 10 + s_aspect_den, 43);
  gl_renderer_set_display_aspect(16, 9);
  EXPECT_EQ(s_aspect_num * 10 + s_aspect_den, 169);
  gl_renderer_set_display_aspect(4, 3);
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 4, 4), 1) << "an empty image leaves no bezel";
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
}

// ---- On a hidden window --------------------------------------------------------------------------

struct Rgb {
  // The channels are signed ints, 0 to 255, so that differences against them can go below zero.
  int r, g, b;
};

// A float RGBA texture as the GPU holds it (8-bit texels), sampled as GL samples it.
struct Tex {
  int w = 0, h = 0;
  std::vector<std::array<float, 4>> px;
  // Coordinates outside the picture take the nearest edge texel, as clamp-to-edge does in GL. The
  // filters below rely on this when they reach past the border.
  std::array<float, 4> at(int x, int y) const {
    x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
    return px[(size_t)y * w + x];
  }
  std::array<float, 4> nearest(float u, float v) const {
    return at((int)std::floor(u * (float)w), (int)std::floor(v * (float)h));
  }
  // Texel centres lie at half coordinates, hence the 0.5 taken off. At u = 0.5 in a 16-wide
  // picture x is 7.5, so texels 7 and 8 are mixed half and half.
  std::array<float, 4> linear(float u, float v) const {
    const float x = u * (float)w - 0.5f, y = v * (float)h - 0.5f;
    const int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    const float fx = x - (float)x0, fy = y - (float)y0;
    std::array<float, 4> c{};
    for (int k = 0; k < 4; ++k) {
      const float top = at(x0, y0)[k] * (1 - fx) + at(x0 + 1, y0)[k] * fx;
      const float bottom = at(x0, y0 + 1)[k] * (1 - fx) + at(x0 + 1, y0 + 1)[k] * fx;
      c[k] = top * (1 - fy) + bottom * fy;
    }
    return c;
  }
};

// A smooth test picture: neighbouring texels differ by little, so the GPU's filter weights and the
// mirror's agree to well within a step.
Tex gradient(int w, int h) {
  Tex t;
  t.w = w, t.h = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The max with 1 keeps a picture one texel wide or high from dividing by zero. Red and green
      // run from 8 to 248; at 16 columns red climbs by 16 a texel.
      const int r = 8 + 240 * x / std::max(w - 1, 1), g = 8 + 240 * y / std::max(h - 1, 1);
      const int b = 40 + 150 * (x + y) / std::max(w + h - 2, 1);
      t.px.push_back({r / 255.0f, g / 255.0f, b / 255.0f, 1.0f});
    }
  return t;
}

// The texels are whole steps of 1 / 255, so rounding gives back the exact bytes and both sides of
// the comparison start from the same picture. The sub-image call names no texture and so relies on
// new_texture leaving its own bound. The caller deletes it.
GLuint upload(const Tex& t) {
  std::vector<uint8_t> bytes;
  for (const auto& p : t.px)
    for (int k = 0; k < 4; ++k) bytes.push_back((uint8_t)std::lround(p[k] * 255.0f));
  GLuint tex = new_texture(GL_RGBA8, t.w, t.h, GL_RGBA, GL_UNSIGNED_BYTE);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.w, t.h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  return tex;
}

// Fixture for the tests that draw. It puts the shared present settings and the fakes into a known
// state, sizes the window to 640 x 480 and hooks a readback onto the presents, so a test can
// present and then look at the window through Shown and Black. Back serves the tests that draw
// without a swap.
class GlPresentTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before a window that may not exist is touched.
    if (IsSkipped()) return;
    Resize(640, 480);
    rt_fake_reset();
    present_fake_reset();
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_note_present_depth24(0);
    gl_renderer_set_fmv_chroma_smoothing(0);
    gl_renderer_set_fmv_filter(0);
    // Drops the picture the skip rule and the hold remember, so the first present of a test is
    // drawn whatever the test before it showed.
    present_forget(0);
    g_gl_swap_readback = &readback_;
  }
  void TearDown() override {
    // The hook points into this fixture, so it must be gone before the fixture and its pixel
    // buffer are destroyed.
    g_gl_swap_readback = nullptr;
    g_hd_fake_movie = nullptr;
    gl_renderer_set_bezel(nullptr, 0, 0);
    present_fake_reset();
    rt_fake_reset();
    gl_test_wide_reset();
    Resize(64, 64);
  }
  // The window at a new size; one swap lets its buffers take it.
  static void Resize(int w, int h) {
    SDL_SetWindowSize(s_win, w, h);
    // SDL may apply a new size later than the call that asks for it; the sync waits for it, so the
    // swap and the present after it see the new size.
    SDL_SyncWindow(s_win);
    SDL_GL_SwapWindow(s_win);
  }
  // The window as the last swap left it: colour at (x, y) from the top-left corner.
  Rgb Shown(int x, int y) const {
    // The readback holds the bottom row first, so y is turned over: in a window 480 high, y = 0
    // reads row 479. Rows are as wide as the last readback, not as the buffer's largest size.
    const uint8_t* p = &pixels_[((size_t)(readback_.height - 1 - y) * readback_.width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  bool Black(int x0, int y0, int x1, int y1) const {  // inclusive, top-left origin
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const Rgb c = Shown(x, y);
        if (c.r || c.g || c.b) return false;
      }
    return true;
  }
  // What the back buffer holds now (bottom row first).
  static std::vector<uint8_t> Back(int x, int y, int w, int h) {
    // Coordinates count from the bottom-left corner here, unlike Shown. Call it before the swap,
    // since GL does not keep the back buffer's contents across one.
    std::vector<uint8_t> out((size_t)w * h * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return out;
  }
  // Room for 1280 x 1024. HoldLastAndBlank presents at 1920 x 1080 too, which is larger, but looks
  // at pixels only after the window has gone to 1280 x 1024.
  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(1280 * 1024 * 4);
  // Must stay declared after pixels_: members are initialised in the order of their declaration,
  // and this one takes the buffer's address and size.
  GlSwapReadback readback_ = {pixels_.data(), (int32_t)pixels_.size(), 0, 0, 0};
};

// The fragment maths of the present program, in double precision.
struct Mirror {
  // Borrowed; the texture must outlive the mirror. The fields below stand for the program's
  // inputs, and a test has to fill them with the same values it gives the program, or the two
  // pictures differ for no fault of the shader.
  const Tex* t;
  int sharp = 0, linear = 0, chroma = 0, scanline = 0;
  float gamma = 1, uv[4] = {0, 0, 1, 1}, size[2] = {0, 0}, sharp_scale[2] = {1, 1};
  float strength = 0, lines = 0, scan_scale = 0;

  std::array<float, 4> tex(float u, float v) const { return linear ? t->linear(u, v) : t->nearest(u, v); }
  float clampu(float u, int axis) const {
    // The rectangle may run backwards, as it does when the picture is flipped, so the bounds are
    // sorted first; std::clamp is undefined when its low bound exceeds its high one.
    const float a = uv[axis], b = uv[axis + 2];
    return std::clamp(u, std::min(a, b), std::max(a, b));
  }
  std::array<float, 4> sample(float u, float v) const {
    // Sharp bilinear: the inner part of a texel shows its plain colour and only a narrow rim is
    // blended. At scale 2.5 the band is 0.5 - 0.5 / 2.5 = 0.3, so an offset of 0.2 from the centre
    // snaps to the centre, while 0.4 becomes (0.4 - 0.3) x 2.5 = 0.25. At scale 1 the band is
    // empty and this is ordinary bilinear.
    if (sharp == 1) {
      float o[2];
      const float in[2] = {u, v};
      for (int k = 0; k < 2; ++k) {
        const float scale = std::max(sharp_scale[k], 1.0f), texel = in[k] * size[k], tf = std::floor(texel);
        const float cd = texel - tf - 0.5f, band = 0.5f - 0.5f / scale;
        o[k] = clampu((tf + (cd - std::clamp(cd, -band, band)) * scale + 0.5f) / size[k], k);
      }
      return tex(o[0], o[1]);
    }
    // Catmull-Rom over 4 x 4 texels in nine fetches: the two middle weights are merged, and a
    // bilinear fetch placed between their texels returns both in the right ratio. This holds only
    // with linear filtering. At f = 0.5 the weights are -0.0625, 0.5625, 0.5625 and -0.0625, so
    // the merged fetch lies halfway and counts 1.125.
    if (sharp == 2) {
      float pos[2][3], wt[2][3];
      const float in[2] = {u, v};
      for (int k = 0; k < 2; ++k) {
        const float sp = in[k] * size[k], t1 = std::floor(sp - 0.5f) + 0.5f, f = sp - t1;
        const float w0 = f * (-0.5f + f * (1 - 0.5f * f)), w1 = 1 + f * f * (-2.5f + 1.5f * f);
        const float w2 = f * (0.5f + f * (2 - 1.5f * f)), w3 = f * f * (-0.5f + 0.5f * f);
        pos[k][0] = (t1 - 1) / size[k], pos[k][1] = (t1 + w2 / (w1 + w2)) / size[k], pos[k][2] = (t1 + 2) / size[k];
        wt[k][0] = w0, wt[k][1] = w1 + w2, wt[k][2] = w3;
      }
      std::array<float, 4> sum{};
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          const auto c = tex(pos[0][i], pos[1][j]);
          for (int k = 0; k < 4; ++k) sum[k] += c[k] * wt[0][i] * wt[1][j];
        }
      return sum;
    }
    // Averages the source area under a pixel. fp is its width in texels, covered by one tap for
    // about two texels, at least 1 and at most 8. For 48 texels shown in 10 pixels fp is 4.8,
    // which gives 3 taps 1.6 texels apart at -1.6, 0 and +1.6 around the centre.
    if (sharp == 3) {
      float fp[2], st[2], base[2];
      int n[2];
      const float in[2] = {u, v};
      for (int k = 0; k < 2; ++k) {
        fp[k] = 1.0f / std::max(sharp_scale[k], 1e-6f);
        n[k] = (int)std::clamp(std::ceil(fp[k] * 0.5f), 1.0f, 8.0f);
        st[k] = fp[k] / (float)n[k];
        base[k] = in[k] * size[k] - 0.5f * fp[k] + 0.5f * st[k];
      }
      std::array<float, 4> sum{};
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) {
          const auto c = tex(clampu((base[0] + (float)i * st[0]) / size[0], 0),
                             clampu((base[1] + (float)j * st[1]) / size[1], 1));
          for (int k = 0; k < 4; ++k) sum[k] += c[k] / (float)(n[0] * n[1]);
        }
      return sum;
    }
    return tex(u, v);
  }
  // The order of the stages is part of the result: sampling, chroma smoothing, scanlines, then
  // gamma. Gamma is not linear, so darkening the lines after it would give other colours.
  Rgb at(float u, float v) const {
    auto c = sample(u, v);
    // Brightness stays that of the sampled pixel; only the two colour differences are averaged
    // over the 3 x 3 texels around it. The weights are 4 in the middle, 2 at the sides and 1 at
    // the corners, 16 in all, which is the divisor below.
    if (chroma) {
      const float cx = (std::floor(u * size[0]) + 0.5f) / size[0], cy = (std::floor(v * size[1]) + 0.5f) / size[1];
      float cb = 0, cr = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          const auto n = tex(clampu(cx + (float)i / size[0], 0), clampu(cy + (float)j / size[1], 1));
          const float w = (float)((2 - std::abs(i)) * (2 - std::abs(j)));
          cb += w * (-0.168736f * n[0] - 0.331264f * n[1] + 0.5f * n[2]);
          cr += w * (0.5f * n[0] - 0.418688f * n[1] - 0.081312f * n[2]);
        }
      cb /= 16, cr /= 16;
      const float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
      c = {std::clamp(y + 1.402f * cr, 0.0f, 1.0f), std::clamp(y - 0.344136f * cb - 0.714136f * cr, 0.0f, 1.0f),
           std::clamp(y + 1.772f * cb, 0.0f, 1.0f), c[3]};
    }
    if (scanline) {
      // The effect fades in with the size of a source line: nothing at one pixel a line or less,
      // full strength from two. In the sampling test 30 / 12 = 2.5 pixels a line open the gate
      // fully.
      const float gate = std::clamp(scan_scale - 1.0f, 0.0f, 1.0f);
      // p is the position inside the line. The sine is 1 in its middle, which keeps full
      // brightness, and 0 at its edges, where a strength of 0.6 leaves 0.4 of the colour.
      const float p = v * lines - std::floor(v * lines);
      for (int k = 0; k < 3; ++k) c[k] *= 1.0f - strength * gate * (1.0f - std::sin(3.14159265f * p));
    }
    if (gamma > 0 && gamma != 1)
      for (int k = 0; k < 3; ++k) c[k] = std::pow(std::max(c[k], 0.0f), 1.0f / gamma);
    return {(int)std::lround(std::clamp(c[0], 0.0f, 1.0f) * 255), (int)std::lround(std::clamp(c[1], 0.0f, 1.0f) * 255),
            (int)std::lround(std::clamp(c[2], 0.0f, 1.0f) * 255)};
  }
};

// Every pixel of viewport (vx, vy, vw, vh) against the mirror; the largest channel difference.
int worst_difference(const std::vector<uint8_t>& back, const Mirror& m, int vw, int vh) {
  int worst = 0;
  for (int py = 0; py < vh; ++py)
    for (int px = 0; px < vw; ++px) {
      const float fx = ((float)px + 0.5f) / (float)vw, fy = ((float)py + 0.5f) / (float)vh;
      // v runs from uv[3] to uv[1] because row 0 of the read-back is the bottom of the viewport,
      // while uv[1] belongs to its top. fx and fy are taken at pixel centres, where GL evaluates
      // them.
      const float u = m.uv[0] + (m.uv[2] - m.uv[0]) * fx, v = m.uv[3] + (m.uv[1] - m.uv[3]) * fy;
      const Rgb want = m.at(u, v);
      const uint8_t* got = &back[((size_t)py * vw + px) * 4];
      worst = std::max({worst, std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
    }
  return worst;
}

TEST_F(GlPresentTest, EachSamplingModeMatchesItsMaths) {
  const Tex t = gradient(16, 12);
  const GLuint tex = upload(t);
  // A viewport off the origin shows up a shader or a read that forgets the offset, and 40 / 16 =
  // 30 / 12 = 2.5 is no whole scale, so pixels fall at varied places inside the texels.
  const int vx = 7, vy = 5, vw = 40, vh = 30;
  const struct {
    const char* name;
    int sharp, linear, chroma, scanline;
    float gamma;
  } cases[] = {
      {"nearest", 0, 0, 0, 0, 1},    {"bilinear", 0, 1, 0, 0, 1},        {"sharp bilinear", 1, 1, 0, 0, 1},
      {"bicubic", 2, 1, 0, 0, 1},    {"chroma smoothing", 0, 1, 1, 0, 1}, {"scanlines", 0, 0, 0, 1, 1},
      {"gamma", 0, 1, 0, 0, 2.2f},   {"bicubic, scanlines and gamma", 2, 1, 0, 1, 1.8f},
  };
  for (const auto& c : cases) {
    // The sharp mode, scanlines and chroma are set again for each case, off as well as on, so
    // nothing carries over from the case before.
    gl_renderer_set_scanlines(c.scanline, 0.6f);
    present_program_begin(tex, c.linear, c.gamma, vx, vy, vw, vh);
    present_set_sharp(c.sharp, t.w, t.h, vw, vh);
    present_set_scanline(t.h, vh, (float)t.h);
    present_chroma(c.chroma, t.w, t.h);
    // The corners lie on the centres of the edge texels. The mirror is given the same four values,
    // since it clamps to them in some of its modes.
    const float uv[4] = {0.5f / t.w, 0.5f / t.h, 1 - 0.5f / t.w, 1 - 0.5f / t.h};
    present_uv_rect(uv[0], uv[1], uv[2], uv[3]);
    present_program_draw();
    Mirror m{&t, c.sharp, c.linear, c.chroma, c.scanline, c.gamma};
    std::copy(uv, uv + 4, m.uv);
    m.size[0] = (float)t.w, m.size[1] = (float)t.h;
    m.sharp_scale[0] = (float)vw / t.w, m.sharp_scale[1] = (float)vh / t.h;
    m.strength = 0.6f, m.lines = (float)t.h, m.scan_scale = (float)vh / t.h;
    // One step of 255 is allowed for rounding, in the GPU's filter weights and in the 8-bit
    // result.
    EXPECT_LE(worst_difference(Back(vx, vy, vw, vh), m, vw, vh), 1) << c.name;
  }
  gl_renderer_set_scanlines(0, 0.5f);
  glDeleteTextures(1, &tex);
}

// The quad of a source at internal scale 4 shown small resolves the area under each pixel; shown at
// about its size it samples plainly. Rows shown top first in VRAM layout, bottom first otherwise.
TEST_F(GlPresentTest, QuadAreaResolveAndLayouts) {
  const Tex t = gradient(64, 48);  // 16 x 12 source units at scale 4
  const GLuint tex = upload(t);
  const struct {
    const char* name;
    int vw, vh, vram_layout, area;
  } cases[] = {{"area resolve", 10, 9, 1, 1}, {"plain", 60, 45, 1, 0}, {"bottom row first", 60, 45, 0, 0}};
  for (const auto& c : cases) {
    // Shows 12 x 10 units from (2, 1) of the 16 x 12 source. At scale 4 that is 48 x 40 texels: in
    // 10 x 9 pixels it shrinks 4.8 times and is resolved, in 60 x 45 it grows and is sampled
    // plainly.
    present_target_quad(tex, 2, 1, 12, 10, 1, 16, 12, 3, 4, c.vw, c.vh, c.vram_layout, 0, 4);
    Mirror m{&t, c.area ? 3 : 0, 1};
    // Half a texel at scale 4 is 0.125 source units. Each side moves in by that much, so s0 is
    // 2.125 / 16 and s1 is 13.875 / 16, and the filter takes nothing from beyond the rectangle at
    // its corners.
    const float half = 0.5f / 4, s0 = (2 + half) / 16, s1 = (14 - half) / 16, t0 = (1 + half) / 12, t1 = (11 - half) / 12;
    const float uv_vram[4] = {s0, t0, s1, t1}, uv_flip[4] = {s0, t1, s1, t0};
    std::copy(c.vram_layout ? uv_vram : uv_flip, (c.vram_layout ? uv_vram : uv_flip) + 4, m.uv);
    m.size[0] = 64, m.size[1] = 48;
    m.sharp_scale[0] = (float)c.vw / (12 * 4), m.sharp_scale[1] = (float)c.vh / (10 * 4);
    EXPECT_LE(worst_difference(Back(3, 4, c.vw, c.vh), m, c.vw, c.vh), 1) << c.name;
  }
  glDeleteTextures(1, &tex);
}

// A 320 x 240 display in a 640 x 480 window: the picture the window shows is the nearest sampling of
// the target's display read-back through the quad's corners.
TEST_F(GlPresentTest, VramPresentShowsTheNearestSamplingOfTheDisplay) {
  // The rectangles overlap in a diagonal and end inside the display at column 380 and row 250.
  // Their many edges make a sampling position that is off by one column or row visible.
  for (int i = 0; i < 24; ++i) gl_.fill_rect(64 + i * 13, 32 + i * 9, 17, 11, (uint16_t)(0x1234 * (i + 1) & 0x7FFF));
  std::vector<uint32_t> display(320 * 240);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_read_display_hires(64, 32, 320, 240, display.data(), display.size(), &w, &h), 320 * 240);
  ASSERT_EQ(gl_renderer_present_vram(64, 32, 320, 240, 0, 1), 1);
  ASSERT_EQ(readback_.width, 640);
  int mismatches = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      // Corners at texel centres: pixel x samples source column floor(0.5 + (x + 0.5) * 319 / 640).
      const int sx = (int)std::floor(0.5 + (x + 0.5) * 319.0 / 640.0), sy = (int)std::floor(0.5 + (y + 0.5) * 239.0 / 480.0);
      // At the last pixel, x = 639, the formula above gives 0.5 + 318.75, so column 319, and the
      // lookup stays inside the row.
      const uint32_t want = display[(size_t)sy * 320 + sx];
      const Rgb got = Shown(x, y);
      const bool bad = got.r != (int)(want >> 16 & 255) || got.g != (int)(want >> 8 & 255) || got.b != (int)(want & 255);
      // Stops reporting after five pixels, since one wrong offset would otherwise print thousands
      // of lines; the count still takes in all of them.
      if (bad && mismatches < 5)
        ADD_FAILURE() << x << "," << y << " shows " << got.r << " " << got.g << " " << got.b << " want " << std::hex << want;
      mismatches += bad;
    }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(GlPresentTest, LetterboxBarsAreBlackAndTheBezelFillsThem) {
  gl_.fill_rect(0, 0, 320, 240, 0x7FFF);
  Resize(640, 360);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  ASSERT_EQ(readback_.width, 640);
  // 4:3 at 360 lines is 480 wide, which leaves 80 columns at either side.
  EXPECT_TRUE(Black(0, 0, 79, 359));
  EXPECT_TRUE(Black(560, 0, 639, 359));
  EXPECT_EQ(Shown(320, 180).r, 248);  // white in the target's k x 8 basis
  const uint8_t bezel[2 * 2 * 4] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  ASSERT_EQ(gl_renderer_set_bezel(bezel, 2, 2), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 1);
  // Without this the skip rule could take the unchanged rectangle for the picture already on
  // screen; the test needs a draw to see the bezel.
  present_forget(0);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(Shown(10, 10).b, 255);
  EXPECT_EQ(Shown(320, 180).r, 248) << "the picture goes over the bezel";
}

// Two presents follow each change, which tells causes apart: 1 means a single draw used it up, as
// with a dirty tile, and 2 that it goes on asking, as with vsync ownership or the run of forced
// draws after an invalidation.
TEST_F(GlPresentTest, SkipRule) {
  const struct {
    const char* name;
    std::function<void()> change;
    int presents_drawn;  // of the two presents after the change
  } cases[] = {
      {"nothing changed", [] {}, 0},
      {"a tile of the rectangle drawn", [this] { gl_.fill_rect(300, 200, 4, 4, 0x001F); }, 1},
      {"a tile outside drawn", [this] { gl_.fill_rect(600, 400, 4, 4, 0x001F); }, 0},
      {"the on-screen display needs a present", [] { g_rt_fake_needs_present = 1; }, 2},
      {"vsync owns the cadence", [] { g_present_fake_vsync_owns = 1; }, 2},
      {"a gamma change", [] { gl_renderer_set_post_gamma(1.4f); }, 2},
      {"the gamma it has", [] { gl_renderer_set_post_gamma(1.002f); }, 0},
      {"invalidation", [] { gl_renderer_invalidate_present(); }, 2},
      {"a screenshot request", [] { g_present_fake_shot = "/nonexistent/shot.png"; }, 1},
  };
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  for (const auto& c : cases) {
    ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);  // settles
    c.change();
    const uint64_t swaps = s_probe_swap, skips = s_probe_skip, read = readback_.swaps;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(s_probe_swap - swaps, (uint64_t)c.presents_drawn) << c.name;
    EXPECT_EQ(s_probe_skip - skips, (uint64_t)(2 - c.presents_drawn)) << c.name;
    EXPECT_EQ(readback_.swaps - read, (uint64_t)c.presents_drawn) << c.name << ": a skipped present never swaps";
    g_rt_fake_needs_present = g_present_fake_vsync_owns = 0;
    g_present_fake_shot.clear();
    gl_renderer_set_post_gamma(1.0f);
    // Must follow the gamma reset, which is itself a change and asks for further draws. Those left
    // over would otherwise be counted in the next case, which may expect none.
    present_forget(0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  }
  // Another rectangle is another picture, and a resized window has lost the one it had.
  uint64_t swaps = s_probe_swap;
  ASSERT_EQ(gl_renderer_present_vram(8, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(s_probe_swap, swaps + 1);
  Resize(800, 600);
  swaps = s_probe_swap;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(gl_renderer_present_vram(8, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(s_probe_swap, swaps + 1);
}

TEST_F(GlPresentTest, CpuPictureCropShortFramesAndRefusals) {
  std::vector<uint32_t> pic(320 * 160, 0xFF00FF00u);  // opaque green, B, G, R, A bytes
  for (int y = 0; y < 160; ++y)
    for (int x = 256; x < 320; ++x) pic[(size_t)y * 320 + x] = 0xFFFF0000u;  // red right quarter
  const uint64_t swaps = s_probe_swap;
  gl_renderer_present(nullptr, 320, 160, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  gl_renderer_present(pic.data(), 0, 160, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  gl_renderer_present(pic.data(), 320, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(s_probe_swap, swaps) << "nothing is uploaded or swapped for a missing or empty picture";
  // 160 lines in 480: 320 high, 80 black lines above and below; the right quarter cropped away.
  gl_renderer_present(pic.data(), 320, 160, 0, 1, 256, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(s_probe_swap, swaps + 1);
  EXPECT_TRUE(Black(0, 0, 639, 79));
  EXPECT_TRUE(Black(0, 400, 639, 479));
  // Both probes lie 4 pixels inside opposite corners of the picture, which covers columns 0 to 511
  // and rows 80 to 399, so edge filtering does not reach them.
  EXPECT_EQ(Shown(4, 84).g, 255);
  EXPECT_EQ(Shown(508, 396).g, 255);
  EXPECT_TRUE(Black(513, 80, 639, 399)) << "the view narrows to 256 of 320 columns from the left";
  EXPECT_EQ(s_last_present_path, 2);
}

TEST_F(GlPresentTest, MovieFramesAreReplacedOnlyFor24BitPictures) {
  std::vector<uint32_t> pic(64 * 48, 0xFF0000FFu);  // blue
  const uint8_t rgba[4 * 2 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                   255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  const FmvHdFrame movie = {rgba, 4, 2, 1};
  // The fake keeps a pointer to this local frame, and TearDown clears it again.
  g_hd_fake_movie = &movie;
  const int lookups = g_hd_fake_movie_lookups;
  gl_renderer_present(pic.data(), 64, 48, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_hd_fake_movie_lookups, lookups) << "a 15-bit picture is not looked up";
  EXPECT_EQ(Shown(320, 240).b, 255);
  // The depth note alone decides whether the movie is looked up: picture and size are the same as
  // in the present before.
  gl_renderer_note_present_depth24(1);
  gl_renderer_present(pic.data(), 64, 48, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_hd_fake_movie_lookups, lookups + 1);
  // 2:1 in 640 x 480: 640 x 320 from line 80.
  EXPECT_TRUE(Black(0, 0, 639, 79));
  EXPECT_EQ(Shown(320, 240).r, 255);
  EXPECT_EQ(Shown(320, 240).b, 0);
}

TEST_F(GlPresentTest, WideSurfacePresentsByItsBase) {
  // The surface is 53 + 320 + 53 = 426 columns, the 4:3 picture with a margin at either side.
  ASSERT_EQ(gl_test_wide_current(426, 53, 0), 1);
  EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 0) << "no wide surface has that base";
  gl_.fill_rect(0, 0, 320, 240, 0x001F);
  gl_renderer_set_display_aspect(16, 9);
  ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  // The present copied the 4:3 picture into the surface's centre, which now needs its stencil.
  uint8_t centre[4] = {};
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[0]);
  glReadPixels(53 + 10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  EXPECT_GT(centre[0], 200);
  // The copied columns are kept as a half-open range: 53 up to 53 + 320 = 373.
  EXPECT_EQ(s_wst_x0[0], 53);
  EXPECT_EQ(s_wst_x1[0], 373);
  EXPECT_EQ(s_last_present_path, 1);
  EXPECT_EQ(s_last_dw, 426);
  // 16:9 in 640 x 480: 640 x 360 from line 60.
  EXPECT_TRUE(Black(0, 0, 639, 59));
  const uint64_t skips = s_probe_skip;
  ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  EXPECT_EQ(s_probe_skip, skips + 1);
  gl_renderer_set_display_aspect(4, 3);
}

// Two local views side by side in an 8:3 box, three with the third centred in the bottom half.
TEST_F(GlPresentTest, StereoAndSplitViews) {
  const uint32_t colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};  // RGBA bytes: red, green, blue
  GLuint tex[4];
  for (int i = 0; i < 4; ++i) {
    std::vector<uint32_t> px(320 * 240, colours[i]);
    tex[i] = new_texture(GL_RGBA8, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  }
  // The pair is filled in by hand in slot 1, which s_stereo_current must name below. Its rectangle
  // has to equal the one presented later, or the plain present is used.
  PassStereoPair& p = s_stereo_pair[1];
  p = {};
  // Sizes are in scaled pixels although the textures are plain 320 x 240. Each texture is one flat
  // colour, so the probes depend only on where a view lands.
  for (int i = 0; i < 4; ++i) p.tex[i] = tex[i], p.w[i] = 320 * s_hr_scale, p.h[i] = 240 * s_hr_scale;
  p.x = 0, p.y = 0, p.width = 320, p.height = 240, p.stamp = 0;
  s_stereo_valid = 1, s_stereo_current = 1;
  const struct {
    int mode, views;
    std::vector<std::pair<std::array<int, 2>, Rgb>> probes;  // window point, colour
  } cases[] = {
      {2, 2, {{{160, 240}, {255, 0, 0}}, {{480, 240}, {0, 255, 0}}, {{320, 60}, {0, 0, 0}}}},
      {4, 3, {{{100, 100}, {255, 0, 0}}, {{540, 100}, {0, 255, 0}}, {{320, 360}, {0, 0, 255}}, {{100, 360}, {0, 0, 0}}}},
  };
  for (const auto& c : cases) {
    s_stereo_mode = c.mode, p.views = c.views;
    const uint64_t stereo = s_stereo_presents;
    ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(s_stereo_presents, stereo + 1) << c.mode;
    EXPECT_EQ(s_last_present_path, 5);
    for (const auto& [at, want] : c.probes) {
      const Rgb got = Shown(at[0], at[1]);
      EXPECT_EQ((std::array<int, 3>{got.r, got.g, got.b}), (std::array<int, 3>{want.r, want.g, want.b}))
          << "mode " << c.mode << " at " << at[0] << "," << at[1];
    }
  }
  // A pair for another size, or one that cannot be shown, leaves the plain present.
  gl_renderer_pass_force_refuse(1);
  const uint64_t stereo = s_stereo_presents;
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  // The refusal is lifted first, so that the next present can fall back only because its width of
  // 256 does not match the pair's 320.
  gl_renderer_pass_force_refuse(0);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 256, 240, 0, 0), 1);
  EXPECT_EQ(s_stereo_presents, stereo);
  glDeleteTextures(4, tex);
}

TEST_F(GlPresentTest, CaptureRefusesUnlessTheWholePictureFits) {
  gl_.fill_rect(0, 0, 16, 8, 0x7C00);
  std::vector<uint32_t> out(16 * 8, 0x12345678u);
  const struct {
    int bytes, x, w, want;
  } cases[] = {
      {16 * 8 * 4 - 4, 0, 16, 0},  // one row fits, the picture does not
      {16 * 8 * 4, 0, 16, 16 * 8},
      {16 * 8 * 4, 1020, 8, 64},  // past column 1024: the software read, which wraps
      {16 * 8 * 4, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Refilled for each case, so a refused capture is compared with the marker and not with pixels
    // from an earlier one.
    std::fill(out.begin(), out.end(), 0x12345678u);
    EXPECT_EQ(gl_renderer_capture_display_hires(out.data(), c.bytes, c.x, 0, c.w, 8), c.want) << c.bytes << " " << c.x;
    if (!c.want) {
      EXPECT_EQ(out[0], 0x12345678u) << "nothing is read before the room is known";
    }
  }
  EXPECT_EQ(gl_renderer_capture_display_hires(nullptr, 4096, 0, 0, 4, 4), 0);
}

TEST_F(GlPresentTest, DisplayReadBackBoundsAndStride) {
  std::vector<uint32_t> out(64 * 64, 0);
  const struct {
    int x, w, stride_px, max, want;
  } cases[] = {
      {1000, 40, 40, 64 * 64, 0},   // past column 1024
      {0, 8, 8, 64, 64},
      {0, 8, 7, 64, 0},             // a stride shorter than a row
      {0, 8, 16, 8 * 16, 64},       // rows 16 apart: the last ends at 7 x 16 + 8
      {0, 8, 16, 8 * 8, 0},         // w x h fits, the strided rows do not
  };
  // The room needed is (h - 1) x stride + w, not h x stride: 7 x 16 + 8 = 120 pixels for the
  // fourth case, which 128 hold and 64 do not. The stride is passed in bytes.
  for (const auto& c : cases)
    EXPECT_EQ(gl_read_display_argb(c.x, 0, c.w, 8, out.data(), c.stride_px * 4, c.max, nullptr, nullptr), c.want)
        << c.x << " " << c.w << " stride " << c.stride_px << " max " << c.max;
  EXPECT_EQ(gl_read_display_argb(0, 0, 8, 8, out.data(), 33, 64, nullptr, nullptr), 0) << "not a whole word";
}

// ---- On-screen images, screenshots, hold and the present ring ----

TEST(GlPresentOsd, LayoutScaleMarginAndStrip) {
  // In order: message, volume, bottom strip, an image over the whole window, badge. The scale is
  // the height / 480 rounded down, between 1 and 8. The strip does not follow that cap: at 4320
  // lines it is 50 x 4320 / 480 = 450 high, where scale 8 would give 400.
  const int w[5] = {100, 30, 64, 7, 20}, h[5] = {20, 40, 50, 9, 10};
  const struct {
    int W, H;
    float slide;
    std::array<OsdRect, 5> want;
  } cases[] = {
      // Scale 1 and margin 8 below 480 lines; the strip is 50 x 400 / 480 lines high.
      {640, 400, 0.5f, {{{8, 8, 100, 20}, {602, 180, 30, 40}, {0, 379, 640, 41}, {0, 0, 640, 400}, {612, 8, 20, 10}}}},
      // 1080 lines: scale 2, margin 16; the strip hidden.
      {1920, 1080, 0.0f,
       {{{16, 16, 200, 40}, {1844, 500, 60, 80}, {0, 1080, 1920, 112}, {0, 0, 1920, 1080}, {1864, 16, 40, 20}}}},
      // 4320 lines: scale 9 is capped to 8, margin 64; the strip fully up.
      {7680, 4320, 1.0f,
       {{{64, 64, 800, 160}, {7376, 2000, 240, 320}, {0, 3870, 7680, 450}, {0, 0, 7680, 4320}, {7456, 64, 160, 80}}}},
      // Too narrow for the volume and the badge at the right, too low to centre the volume.
      {24, 30, 1.0f, {{{8, 8, 100, 20}, {8, 8, 30, 40}, {0, -20, 24, 50}, {0, 0, 24, 30}, {8, 8, 20, 10}}}},
  };
  for (const auto& c : cases) {
    OsdRect at[5];
    osd_layout(c.W, c.H, w, h, c.slide, at);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ((std::array<int, 4>{at[i].x, at[i].y, at[i].w, at[i].h}),
                (std::array<int, 4>{c.want[i].x, c.want[i].y, c.want[i].w, c.want[i].h}))
          << c.W << "x" << c.H << " image " << i;
  }
}

TEST_F(GlPresentTest, OnScreenImagesGoOverThePictureAndTheHostDrawsLast) {
  gl_.fill_rect(0, 0, 320, 240, 0x03E0);
  // With scale 1 and margin 8 the message covers columns 8 to 11 and rows 8 to 9, so (9, 9) is
  // inside it and (12, 9) just past it. The badge ends 8 from the right edge, at columns 629 to
  // 631.
  g_rt_fake_images[0] = {std::vector<uint32_t>(4 * 2, 0xFFFF0000u), 4, 2};  // red message
  g_rt_fake_images[4] = {std::vector<uint32_t>(3 * 3, 0xFF0000FFu), 3, 3};  // blue badge
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(Shown(9, 9).r, 255);
  EXPECT_EQ(Shown(12, 9).g, 248) << "the picture beside the message";
  EXPECT_EQ(Shown(630, 9).b, 255);
  EXPECT_EQ(g_present_fake_hud, (std::vector<std::pair<int, int>>{{640, 480}}));
  EXPECT_EQ(g_present_fake_overlay, (std::vector<std::pair<int, int>>{{640, 480}}));
  // The hold image is taken before the on-screen images go over the picture.
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  // With the images gone, only the held copy can colour (9, 9). Red there would mean that the
  // message had been copied along with the picture.
  g_rt_fake_images[0] = {};
  g_rt_fake_images[4] = {};
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  EXPECT_EQ(Shown(9, 9).g, 248);
}

TEST_F(GlPresentTest, AnImageIsSqueezedIntoTheWindowOrLeftOut) {
  std::vector<uint32_t> img(8, 0xFFFF0000u);  // left half red, right half green
  for (int i = 4; i < 8; ++i) img[(size_t)i] = 0xFF00FF00u;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 640, 480);
  // Starts from black, so that the count of lit pixels at the end takes in the images alone.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  gl_draw_osd_image(img.data(), 8, 1, 80, 10, 600, 0, 640, 480);  // 40 columns left
  // The image lies at the top of the window, which is row 479 for a read that counts from the
  // bottom.
  std::vector<uint8_t> row = Back(600, 479, 40, 1);
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[19 * 4], 255) << "the red half fills the left 20 columns";
  EXPECT_EQ(row[20 * 4 + 1], 255);
  EXPECT_EQ(row[39 * 4 + 1], 255) << "the whole image, not cropped";
  gl_draw_osd_image(img.data(), 8, 1, 80, 10, 650, 100, 640, 480);
  gl_draw_osd_image(img.data(), 8, 1, 80, 10, 0, 480, 640, 480);
  const std::vector<uint8_t> all = Back(0, 0, 640, 480);
  int lit = 0;
  for (size_t i = 0; i < all.size(); i += 4) lit += all[i] || all[i + 1] || all[i + 2];
  EXPECT_EQ(lit, 40 * 10) << "images starting past the right or bottom edge are not drawn";
}

TEST_F(GlPresentTest, ScreenshotsArePublishedAndFailuresReported) {
  TvTempDir dir("gl_present_shot");
  gl_.fill_rect(0, 0, 320, 240, 0x001F);
  // A symlink at the path is replaced, never written through.
  const std::string target = dir.file("target.png"), link = dir.file("link.png");
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const struct {
    std::string path;
    int ok;
  } cases[] = {{dir.file("shot.png"), 1}, {link, 1}, {dir.file("missing/folder/x.png"), 0}};
  for (const auto& c : cases) {
    g_present_fake_shot = c.path;
    g_present_fake_shots_done.clear();
    // The request must be served by a drawn present, so the unchanged picture is forgotten before
    // each case.
    present_forget(0);
    const uint64_t swaps = s_probe_swap;
    ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(s_probe_swap, swaps + 1) << "the present goes on";
    EXPECT_EQ(g_present_fake_shots_done, std::vector<int>{c.ok}) << c.path;
    if (!c.ok) continue;
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load(c.path.c_str(), &w, &h, &n, 3);
    ASSERT_TRUE(px) << c.path;
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(px[(240 * 640 + 320) * 3], 248) << "rows top first, the picture as shown";
    stbi_image_free(px);
  }
  struct stat st;
  // lstat does not follow links, so a regular file here proves that the link itself was replaced;
  // the text read below shows that its old target was left untouched.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::ifstream kept(target);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(GlPresentTest, HoldLastAndBlank) {
  present_forget(0);
  uint64_t swaps = s_probe_swap;
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing presented yet";
  EXPECT_EQ(s_probe_swap, swaps);
  // A 1920 x 1080 window copy shown in 1280 x 1024: 1280 x 720 with 152 black lines above and below.
  gl_.fill_rect(0, 0, 320, 240, 0x7FFF);
  // At 1920 x 1080 the 4:3 picture has bars of 240 columns. Shown 1280 wide, the copy shrinks to
  // two thirds, and the bars become the 160 columns checked below.
  Resize(1920, 1080);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
  Resize(1280, 1024);
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  ASSERT_EQ(readback_.height, 1024);
  EXPECT_TRUE(Black(0, 0, 1279, 151));
  EXPECT_TRUE(Black(0, 872, 1279, 1023));
  EXPECT_TRUE(Black(0, 152, 159, 871)) << "the copy's pillar bars, scaled";
  EXPECT_EQ(Shown(640, 512).r, 248);
  // A gamma change empties the hold; a blank present leaves a black one.
  Resize(640, 480);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
  // The held copy was made with the old gamma, so it is dropped and not shown again, and the hold
  // answers 0 until something new is presented.
  gl_renderer_set_post_gamma(1.3f);
  EXPECT_EQ(gl_renderer_present_hold_last(), 0);
  gl_renderer_set_post_gamma(1.0f);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
  gl_renderer_present_blank();
  EXPECT_EQ(s_last_present_path, 3);
  swaps = s_probe_swap;
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  // A hold swaps even though the picture is the one already shown; the skip rule does not apply to
  // it.
  EXPECT_EQ(s_probe_swap, swaps + 1);
  EXPECT_TRUE(Black(0, 0, 639, 479));
}

TEST_F(GlPresentTest, RingReadsAndTheDirtyTest) {
  const uint64_t base = gl_renderer_pres_total();
  // Writes far more entries than the ring keeps, with the index in src[0] so that a read can be
  // traced to its write. 4096 stay, so the oldest is 10000 - 4096 = 5904 and entry 5000 is gone.
  for (int i = 0; i < 10000; ++i) pres_record(i % 4, i, 0, 8, 8, GlViewport{0, 0, 640, 480});
  ASSERT_EQ(gl_renderer_pres_total(), base + 10000);
  GlPresentEntry e{};
  EXPECT_EQ(gl_renderer_pres_get(base + 5000, &e), 0) << "overwritten";
  EXPECT_EQ(gl_renderer_pres_get(base + 10000, &e), 0) << "not written yet";
  ASSERT_EQ(gl_renderer_pres_get(base + 9999, &e), 1);
  EXPECT_EQ(e.src[0], 9999);
  EXPECT_EQ(e.kind, 3);
  EXPECT_EQ(e.view[2], 640);
  ASSERT_EQ(gl_renderer_pres_get(base + 10000 - 4096, &e), 1) << "the oldest kept";
  EXPECT_EQ(e.src[0], 10000 - 4096);

  // A tile is 16 x 16 pixels, one bit a column and one word a row. Columns 8 to 16 reach tile 1
  // with their last pixel only, which must be enough; rows 0 to 31 end just before tile row 2.
  const struct {
    int column, row;  // the only dirty tile
    int x, y, w, h, want;
  } cases[] = {
      {0, 0, 0, 0, 0, 16, 0},     // empty
      {0, 0, -20, 0, 30, 16, 1},  // columns -20..9: tile column 0
      {1, 0, -20, 0, 30, 16, 0},  // ... and nothing of column 1
      {1, 0, 8, 0, 9, 1, 1},
      {63, 31, 1000, 500, 100, 100, 1},  // clipped to VRAM
      {5, 2, 0, 0, 1024, 32, 0},
  };
  for (const auto& c : cases) {
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), 0ull);
    s_present_dirty[c.row] = 1ull << c.column;
    EXPECT_EQ(gl_renderer_present_rect_dirty(c.x, c.y, c.w, c.h), c.want) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST_F(GlPresentTest, ProbeCountersAreHandedOutAndZeroed) {
  gl_renderer_present_probe_reset();
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  // The same picture with nothing drawn in between is skipped, which gives the one skip beside the
  // one swap.
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  gl_.fill_rect(0, 0, 4, 4, 0x1234);
  gl_renderer_invalidate_present();
  // The starting values differ from the expected ones, so an output that is not written fails.
  uint64_t skips = 9, swaps = 9, marks = 0;
  int forced = -1;
  gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
  EXPECT_EQ(skips, 1u);
  EXPECT_EQ(swaps, 1u);
  EXPECT_GE(marks, 1u);
  EXPECT_EQ(forced, 8);
  // Outputs that are not wanted may be null. The first take has zeroed the counters, so the second
  // finds nothing.
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
  EXPECT_EQ(skips + swaps, 0u);
}

}  // namespace
