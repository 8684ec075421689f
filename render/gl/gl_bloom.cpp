// Bloom classes of untextured drawing: stencil bit 2 marks the pixels post-processing treats as
// light sources. A clear pass takes the mark off what an opaque draw covers; a mark pass sets it
// where the geometry program keeps the fragment (PGXP-3D, or an additive blend).
#include "render/gl/gl_bloom.h"

#include <cmath>

void bcls_begin(int textured, int additive) {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  gl_cap(GL_BLEND, 0);
  gl_cap(GL_STENCIL_TEST, 1);
  glStencilMask(2);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  if (!textured) p_glUniform1i(s_geo_u.badd, additive);
}

void bcls_end_geo(int semi, int set, int check) {
  p_glUniform1i(s_geo_u.bcls, 0);
  p_glUniform1i(s_geo_u.badd, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (semi < 0) gl_cap(GL_BLEND, 0);
  else apply_psx_blend(semi);
  mask_stencil_ex(set, check);
}

void geo_bloom_passes(GLenum mode, int count, int semi, int set, int check, int b3d, int line) {
  if (!s_bcls_on || s_fg_drawing || count <= 0) return;
  const bool opaque = semi < 0;
  const bool clear = opaque && !b3d, mark = !opaque || b3d || line;
  if (clear) {
    bcls_begin(0, 0);
    glStencilFunc(GL_ALWAYS, 0, 255);
    p_glUniform1i(s_geo_u.bcls, 2);
    glDrawArrays(mode, 0, count);
  }
  if (mark) {
    bcls_begin(0, semi == 1 || semi == 3);
    glStencilFunc(GL_ALWAYS, 2, 255);
    p_glUniform1i(s_geo_u.bcls, 1);
    glDrawArrays(mode, 0, count);
  }
  bcls_end_geo(semi, set, check);
}

// The vertex stage's reading of the alpha word: a depth above 0.5 makes the vertex PGXP-3D.
int geo_words_b3d(const float* words, int count) {
  for (int i = 0; i < count; ++i) {
    const float a = words[i * 6 + 5];
    if (a < -1.5f) return 1;  // the far form: depths past 65535
    if (a < 0.0f) continue;   // a depth-clear vertex
    float code = std::floor(a / 2.0f);
    if (code >= 131072.0f) code -= 131072.0f;
    if (code >= 65536.0f) code -= 65536.0f;
    if (code > 0.5f) return 1;
  }
  return 0;
}
