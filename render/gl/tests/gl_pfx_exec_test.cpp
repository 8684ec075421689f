// The built-in post-processing shaders run on the GL context against C mirrors of their maths:
// the blur weights, the bloom soft knee, and FXAA keeping flat areas while blending a hard edge.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gl/gl_pfx.h"
#include "render/gl/tests/gl_test_support.h"

namespace {

// Vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), a single triangle with corners (-1,-1),
// (3,-1) and (-1,3) that covers the viewport without a vertex buffer; v_uv runs from 0 to 1 across
// the visible part.
const char kPfxTestVs[] = R"(#version 330
out vec2 v_uv;
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  v_uv = p;
}
)";

class PfxShaderTest : public GlTest {
 protected:
  // Runs one pass of a built-in preset (after `setup` sets its uniforms) over rgba float pixels of
  // w x h; gives the output read back as floats.
  std::vector<float> run(const char* preset, int pass, const std::vector<float>& in, int w, int h, GLenum out_format,
                         GLenum filter, float u0, float u1) {
    // The struct and its contents are released separately at the end: pfx_chain_free first, then
    // free.
    PfxChain* c = static_cast<PfxChain*>(std::calloc(1, sizeof(PfxChain)));
    char err[256];
    EXPECT_EQ(pfx_chain_builtin(preset, c, err, sizeof err), 1) << err;
    char* src = pfx_pass_source(&c->passes[pass]);
    const GLuint prog = build_program_ex(kPfxTestVs, src, 0);
    std::free(src);
    EXPECT_NE(prog, 0u);
    GLuint tex[3], fbo, vao;
    glGenTextures(3, tex);
    // Stands in for the mask: inputs with source PFX_SRC_MASK read 1.0 everywhere, and every other
    // source reads `in`.
    const std::vector<float> ones(size_t(w) * h * 4, 1.0f);
    for (int i = 0; i < 2; ++i) {
      glBindTexture(GL_TEXTURE_2D, tex[i]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, i == 0 ? in.data() : ones.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, tex[2]);
    // This texture is only rendered to, never sampled, so it needs no filter settings.
    glTexImage2D(GL_TEXTURE_2D, 0, out_format, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[2], 0);
    // A core profile refuses to draw without a bound vertex array, even when the shader reads no
    // attributes.
    p_glGenVertexArrays(1, &vao);
    p_glBindVertexArray(vao);
    // State left on by earlier drawing would mix, cut or drop the output pixels.
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, w, h);
    p_glUseProgram(prog);
    const PfxPass& p = c->passes[pass];
    for (int i = 0; i < p.input_count; ++i) {
      p_glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, tex[p.inputs[i].source == PFX_SRC_MASK ? 1 : 0]);
      p_glUniform1i(p_glGetUniformLocation(prog, p.inputs[i].name), i);
    }
    p_glActiveTexture(GL_TEXTURE0);
    // Uniforms are looked up by name; one the shader does not use has location -1, which GL
    // ignores.
    p_glUniform2f(p_glGetUniformLocation(prog, "u_rcp"), 1.0f / w, 1.0f / h);
    p_glUniform2f(p_glGetUniformLocation(prog, "u_size"), float(w), float(h));
    p_glUniform2i(p_glGetUniformLocation(prog, "u_org"), 0, 0);
    const char* un = p.uniforms[0].name;
    // Only the first declared uniform is set, so u1 matters only when that uniform has two
    // components.
    if (p.uniforms[0].count == 2)
      p_glUniform2f(p_glGetUniformLocation(prog, un), u0, u1);
    else
      p_glUniform1f(p_glGetUniformLocation(prog, un), u0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<float> out(size_t(w) * h * 4);
    // Rows come back in the order they were uploaded, so the same (y * w + x) * 4 index addresses
    // `in` and `out`.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
    p_glUseProgram(0);
    p_glBindVertexArray(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteVertexArrays(1, &vao);
    glDeleteTextures(3, tex);
    p_glDeleteProgram(prog);
    pfx_chain_free(c);
    std::free(c);
    return out;
  }
};

// Linear read of channel 0 of a row at texel coordinate x (clamped at the edges).
float lin_row(const std::vector<float>& px, int w, int row, float x) {
  // Texel centres lie at i + 0.5. For x = 6.9, t = 6.4, giving 0.6 of texel 6 and 0.4 of texel 7.
  // floor is needed because t goes negative at the left edge, where a plain cast would round
  // towards zero and make f negative.
  const float t = x - 0.5f;
  const int i0 = int(std::floor(t));
  const float f = t - float(i0);
  auto at = [&](int i) { return px[(size_t(row) * w + size_t(std::clamp(i, 0, w - 1))) * 4]; };
  return at(i0) * (1 - f) + at(i0 + 1) * f;
}

TEST_F(PfxShaderTest, BlurMatchesItsWeights) {
  const int w = 32, h = 2;
  std::vector<float> in(size_t(w) * h * 4, 0.0f);
  // Both rows are alike, so sampling between them cannot alter the result.
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) in[(size_t(y) * w + x) * 4] = float((x * 37) % 11) / 10.0f;
  for (float step : {1.0f, 3.0f}) {
    const std::vector<float> out = run("bloom", 1, in, w, h, GL_RGBA16F, GL_LINEAR, step, 0.0f);
    for (int x = 0; x < w; ++x) {
      const float c = x + 0.5f;
      // The weights add up to 1. At step 1 the off-centre taps fall between texels, so five linear
      // reads cover nine texels.
      const float want = lin_row(in, w, 0, c) * 0.2270270f +
                         (lin_row(in, w, 0, c + 1.3846154f * step) + lin_row(in, w, 0, c - 1.3846154f * step)) * 0.3162162f +
                         (lin_row(in, w, 0, c + 3.2307692f * step) + lin_row(in, w, 0, c - 3.2307692f * step)) * 0.0702703f;
      EXPECT_NEAR(out[size_t(x) * 4], want, 1.0 / 255) << "x " << x << " step " << step;
      // Input alpha is 0, so this 1 cannot come from the blurred pixels.
      EXPECT_FLOAT_EQ(out[size_t(x) * 4 + 3], 1.0f);
    }
  }
}

TEST_F(PfxShaderTest, BrightPassSoftKnee) {
  // The knee spans 0.4 to 0.7 (threshold 0.55 ± 0.15); the levels fall below, inside, at the top
  // of and above it.
  const float levels[] = {0.0f, 0.3f, 0.45f, 0.55f, 0.62f, 0.7f, 0.9f, 1.0f};
  const int w = 8, h = 1;
  std::vector<float> in(size_t(w) * 4, 0.0f);
  for (int x = 0; x < w; ++x) in[size_t(x) * 4 + 1] = levels[x];  // green carries the level
  const float thr = 0.55f;
  const std::vector<float> out = run("bloom", 0, in, w, h, GL_RGBA16F, GL_NEAREST, thr, 0.0f);
  for (int x = 0; x < w; ++x) {
    const float l = levels[x], k = 0.15f;
    // At level 0.55, s = 0.15 and becomes 0.0225 / 0.6 = 0.0375, so some light passes at the
    // threshold itself. At 0.7 the curve reaches 0.15, equal to l - thr, and the straight line
    // takes over from there.
    float s = std::clamp(l - thr + k, 0.0f, 2 * k);
    s = s * s / (4 * k + 0.00001f);
    // The lower bound on the divisor keeps level 0 from dividing zero by zero.
    const float want = l * std::max(s, l - thr) / std::max(l, 0.0001f);
    EXPECT_NEAR(out[size_t(x) * 4 + 1], want, 1.0 / 255) << "level " << l;
    EXPECT_NEAR(out[size_t(x) * 4], 0.0f, 1e-6);
  }
}

TEST_F(PfxShaderTest, FxaaKeepsFlatAreasAndBlendsAHardEdge) {
  const int w = 16, h = 16;
  std::vector<float> in(size_t(w) * h * 4, 0.0f);
  // A flat grey left half; a white right half that steps down a row every 4 columns (a stair).
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Columns 8 to 11 turn white at row 6, columns 12 to 15 at row 7.
      const bool white = x >= 8 && y >= (x - 8) / 4 + 6;
      for (int ch = 0; ch < 3; ++ch) in[(size_t(y) * w + x) * 4 + ch] = white ? 1.0f : 0.25f;
      in[(size_t(y) * w + x) * 4 + 3] = 1.0f;
    }
  for (float quality : {0.0f, 1.0f}) {
    const std::vector<float> out = run(quality > 0.5f ? "fxaa_hq" : "fxaa", 0, in, w, h, GL_RGBA8, GL_LINEAR, quality, 0);
    int changed = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t(y) * w + x) * 4;
        // Leaves out a band around the edge where blending is allowed: columns 7 and 8 from row 4
        // down, and elsewhere on the right the rows from 4 until two past the start of white.
        const bool flat = x < 7 || y < 4 || (x >= 9 && y >= (x - 8) / 4 + 8);
        if (flat) {
          EXPECT_NEAR(out[i], in[i], 1.0 / 255) << x << "," << y;
        }
        // The margin exceeds 8-bit rounding, so a shader that merely copied its input would count
        // no changes and fail below.
        if (std::fabs(out[i] - in[i]) > 2.0 / 255) ++changed;
      }
    EXPECT_GT(changed, 0) << "quality " << quality;
  }
}

}  // namespace
