// CPU uploads in one pass where the driver lets a shader write the stencil value: colour and
// stencil bit 0 (the mask bit) come from the same fragment, instead of one pass for texels without
// the mask bit and another for those with it. A software rasterizer pays per fragment drawn, so
// this halves the cost of a full-VRAM upload; the pixels and stencil are the same either way.
#include <SDL3/SDL.h>

#include "render/gl/gl_internal.h"

namespace {

const char* const kUploadExportFs = R"(#version 330 core
#extension GL_ARB_shader_stencil_export : require
uniform sampler2D u_src;
uniform int u_src_div;
out vec4 frag;
void main() {
  vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div, 0);
  bool m = c.a >= 0.5;
  frag = vec4(c.rgb, m ? 1.0 : 0.0);
  gl_FragStencilRefARB = m ? 1 : 0;
}
)";

GLuint s_prog = 0;
GLint s_u_src = -1, s_u_div = -1, s_u_shift = -1;
bool s_off = false;  // tests compare against the two-pass form

}  // namespace

void upload_export_build() {
  s_prog = 0;
  if (!SDL_GL_ExtensionSupported("GL_ARB_shader_stencil_export")) return;
  s_prog = build_program_ex(kBlitVs, kUploadExportFs, 0);
  if (!s_prog) return;
  s_u_src = p_glGetUniformLocation(s_prog, "u_src");
  s_u_div = p_glGetUniformLocation(s_prog, "u_src_div");
  s_u_shift = p_glGetUniformLocation(s_prog, "u_shift");
}

void upload_export_disable(bool off) { s_off = off; }

bool upload_export_begin(int scale) {
  if (!s_prog || s_off) return false;
  p_glUseProgram(s_prog);
  p_glUniform1i(s_u_src, 0);
  p_glUniform1i(s_u_div, scale);
  p_glUniform1f(s_u_shift, s_shift_hr);
  return true;
}

void upload_export_draw() {
  gl_cap(GL_STENCIL_TEST, 1);
  glStencilMask(1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glStencilFunc(GL_ALWAYS, 0, 255);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}
