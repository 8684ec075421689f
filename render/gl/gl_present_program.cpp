// The present program's use: one textured quad into a window viewport (every picture that reaches
// the window goes through it), its sharpening and scanline uniforms, and the bezel behind
// letterboxed pictures.
#include <initializer_list>
#include <utility>

#include "render/gl/gl_present_internal.h"

// Draws a texture into a window viewport through the present program, with optional effects
// switched per draw. present_locate_uniforms fills s_present_u, the table the setters share, where
// -1 makes a setter skip its uniform. A draw has a fixed order: present_program_begin binds the
// target, texture and program and turns the effects off, the setters write their uniforms, and
// present_program_draw draws and unbinds. Uniform calls act on the program in use, so a setter
// called outside that span would not reach this one.
GlPresentUniforms s_present_u = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

void present_locate_uniforms() {
  GlPresentUniforms& u = s_present_u;
  const std::initializer_list<std::pair<GLint*, const char*>> names = {
      {&u.tex, "u_tex"},         {&u.uv_rect, "u_uv_rect"},     {&u.tex_size, "u_tex_size"},
      {&u.sharp_scale, "u_sharp_scale"}, {&u.sharp, "u_sharp"}, {&u.gamma, "u_gamma"},
      {&u.chroma, "u_chroma"},   {&u.scanline, "u_scanline"},   {&u.scan_strength, "u_scanline_strength"},
      {&u.scan_lines, "u_scanline_lines"}, {&u.scan_scale, "u_scanline_scale"}};
  // Without a program every location becomes -1, so locations of an earlier program cannot linger.
  for (const auto& [loc, name] : names) *loc = s_present_prog ? p_glGetUniformLocation(s_present_prog, name) : -1;
}

namespace {

void set_i(GLint loc, int v) {
  if (loc >= 0) p_glUniform1i(loc, v);
}
void set_f(GLint loc, float v) {
  if (loc >= 0) p_glUniform1f(loc, v);
}
void set_2f(GLint loc, float a, float b) {
  if (loc >= 0) p_glUniform2f(loc, a, b);
}

}  // namespace

// Uniform values stay in a program between draws, so sharpening, chroma and scanlines are reset
// here and do not leak in from the previous picture. The UV rectangle is not reset: the caller
// sets it before drawing.
void present_program_begin(GLuint texture, int linear, float gamma, int vx, int vy, int vw, int vh) {
  const GlPresentUniforms& u = s_present_u;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The raster may leave its tests on; the picture replaces whatever is under it.
  glDisable(GL_SCISSOR_TEST);
  gl_cap(GL_BLEND, 0);
  gl_cap(GL_STENCIL_TEST, 0);
  glDisable(GL_DEPTH_TEST);
  glViewport(vx, vy, vw, vh);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLint f = linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
  p_glUseProgram(s_present_prog);
  set_i(u.tex, 0);
  set_f(u.gamma, gamma);
  set_i(u.sharp, 0);
  set_i(u.chroma, 0);
  set_i(u.scanline, 0);
}

void present_uv_rect(float s0, float t0, float s1, float t1) {
  if (s_present_u.uv_rect >= 0) p_glUniform4f(s_present_u.uv_rect, s0, t0, s1, t1);
}

void present_chroma(int on, int tex_w, int tex_h) {
  set_i(s_present_u.chroma, on);
  if (on) set_2f(s_present_u.tex_size, (float)tex_w, (float)tex_h);
}

void present_program_draw() {
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

int present_area_mode(float sw, float sh, int vw, int vh, int scale) {
  if (scale <= 1 || vw <= 0 || vh <= 0 || sw <= 0 || sh <= 0) return 0;
  return sw * (float)scale / (float)vw > 1.25f || sh * (float)scale / (float)vh > 1.25f;
}

void present_set_sharp(int mode, int tex_w, int tex_h, int view_w, int view_h) {
  const GlPresentUniforms& u = s_present_u;
  if (u.sharp < 0) return;
  if (tex_w < 1 || tex_h < 1 || mode < 1) return set_i(u.sharp, 0);
  set_i(u.sharp, mode);
  set_2f(u.tex_size, (float)tex_w, (float)tex_h);
  set_2f(u.sharp_scale, (float)view_w / (float)tex_w, (float)view_h / (float)tex_h);
}

void present_set_scanline(int src_lines, int view_h, float lines) {
  const GlPresentUniforms& u = s_present_u;
  if (u.scanline < 0) return;
  if (!s_scanline_on || lines <= 0 || src_lines < 1 || view_h < 1) return set_i(u.scanline, 0);
  set_i(u.scanline, 1);
  set_f(u.scan_strength, s_scanline_strength);
  set_f(u.scan_lines, lines);
  // Window pixels per source line: 960 over 240 lines gives 4.
  set_f(u.scan_scale, (float)view_h / (float)src_lines);
}

void present_target_quad(GLuint texture, float sx, float sy, float sw, float sh, int linear, float tex_w, float tex_h,
                         int vx, int vy, int vw, int vh, int vram_layout, int apply_gamma, int scale) {
  const GlPresentUniforms& u = s_present_u;
  const int area = present_area_mode(sw, sh, vw, vh, scale);
  present_program_begin(texture, linear || area, apply_gamma ? s_present_gamma : 1.0f, vx, vy, vw, vh);
  if (area) {
    // present_set_sharp would divide by the whole texture, while this ratio covers the drawn part
    // alone: 960 pixels for 320 columns at scale 4 give 0.75.
    set_i(u.sharp, 3);
    set_2f(u.tex_size, tex_w * (float)scale, tex_h * (float)scale);
    set_2f(u.sharp_scale, (float)vw / (sw * (float)scale), (float)vh / (sh * (float)scale));
  }
  if (vram_layout) present_set_scanline((int)sh, vh, tex_h);
  // Half a texel in: at an internal scale that is half a target texel, in source units.
  const float half = scale > 1 ? 0.5f / (float)scale : 0.5f;
  // Ending on texel centres keeps linear filtering from mixing in neighbours outside the
  // rectangle. With sx 0, sw 320 and scale 4 the span is 0.125 to 319.875 before the division.
  const float s0 = (sx + half) / tex_w, s1 = (sx + sw - half) / tex_w;
  const float t0 = (sy + half) / tex_h, t1 = (sy + sh - half) / tex_h;
  // With vram_layout the row at sy comes out on top; otherwise t runs backwards, which flips the
  // picture.
  if (vram_layout)
    present_uv_rect(s0, t0, s1, t1);
  else
    present_uv_rect(s0, t1, s1, t0);
  present_program_draw();
}

void present_bezel(int win_w, int win_h) {
  if (!s_bezel_tex || !s_present_prog) return;
  // Blending is off, so this overwrites the whole window and the picture has to be drawn after it.
  // Gamma 1 keeps the gamma setting off the bezel.
  present_program_begin(s_bezel_tex, 1, 1.0f, 0, 0, win_w, win_h);
  present_uv_rect(0.0f, 0.0f, 1.0f, 1.0f);  // the image's first row at the top
  present_program_draw();
}
