/*
 * Copies stereo eye images, or a rectangle of the presented framebuffer, into OpenXR swapchain
 * textures, and puts state checks in front of the psx_mod_openxr_* calls. Begin notes which stereo
 * set is current; end submits only if a different set has arrived since, and passes
 * openxr_copy_eye on as the copy callback. That callback first blends up to two surfaces into the
 * eye image, then blits or shades it into the target, depending on swapchain format and gamma. GL
 * objects are made on first use and live in statics until gl_openxr_free_objects. Drawing happens
 * between saving and restoring GL state, because the context is shared with the renderer.
 */
#include "render/gl/gl_openxr.h"

#include <cmath>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/pass/pass_state.h"

// psx_mod_openxr_native_surface fills in these settings and derives the enabled flag from a
// nonzero distance. While the flag is set, psx_mod_openxr_begin refuses to open a stereo frame.
int s_native_surface_enabled = 0, s_native_surface_pending = 0;
double s_native_surface_distance = 0, s_native_surface_width = 0, s_native_surface_units = 0;
// x, y, width and height within the framebuffer that openxr_copy_native reads, with y counted from
// the bottom as GL does.
int s_native_surface_rect[4] = {};
// Id of the stereo set that was current at begin, or 0 if none was valid; openxr_end_submit
// compares against it to tell a new set from a leftover one.
uint64_t s_xr_begin_pair = 0;

namespace {

// A zero name means not created yet. Uniform locations belong to one linked program, so they are
// looked up again whenever the program is rebuilt.
GLuint s_xr_color_prog = 0;
GLint s_xr_color_u_tex = -1, s_xr_color_u_uv_rect = -1, s_xr_color_u_gamma = -1, s_xr_color_u_linear = -1;
GLuint s_xr_surface_program = 0, s_xr_surface_vao = 0, s_xr_surface_vbo = 0, s_xr_surface_tex[2] = {};
GLint s_xr_surface_u_tex = -1;
GLuint s_xr_native_tex = 0;
// Size of the storage behind s_xr_native_tex, used to reallocate only when the rectangle changes
// size.
int s_xr_native_w = 0, s_xr_native_h = 0;

// One oversized triangle covers the target without a vertex buffer: vertex ids 0, 1, 2 give p =
// (0,0), (2,0), (0,2), so positions run from -1 to 3 and clipping leaves the full viewport. The
// order of u_uv_rect's y and w decides whether rows are reversed.
const char* const kColorVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)";
// Gamma comes first, on the encoded value; u_linear then applies the sRGB decoding curve. With
// gamma 1 and u_linear set, 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about 0.214. The max() keeps
// pow away from negative bases, for which its result is undefined.
const char* const kColorFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_linear;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec4 c = texture(u_tex, v_uv);
  if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
  if (u_linear != 0) {
    vec3 lo = c.rgb / 12.92;
    vec3 hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
    c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
  }
  o_color = c;
}
)";
// y is negated because the eye image it draws into stores its top row first, while GL places clip
// y = -1 at row 0.
const char* const kSurfaceVs = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
  gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
  v_uv = a_uv;
}
)";
const char* const kSurfaceFs = R"(#version 330 core
uniform sampler2D u_tex;
in vec2 v_uv;
out vec4 o_color;
void main() { o_color = texture(u_tex, v_uv); }
)";

// Each psx_mod_openxr_* entry point calls this first, with its own name as the label.
void guard(const char* label) { gl_rth_guard(label); }

PsxOpenXrStats stats() {
  PsxOpenXrStats s;
  psx_openxr_stats(&s);
  return s;
}

// Has to succeed before openxr_color_draw, which uses the program and its locations unchecked.
// After a failed build the name stays 0, so the next call tries again.
bool color_program() {
  if (s_xr_color_prog) return true;
  s_xr_color_prog = build_program_ex(kColorVs, kColorFs, 0);
  if (!s_xr_color_prog) return false;
  s_xr_color_u_tex = p_glGetUniformLocation(s_xr_color_prog, "u_tex");
  s_xr_color_u_uv_rect = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
  s_xr_color_u_gamma = p_glGetUniformLocation(s_xr_color_prog, "u_gamma");
  s_xr_color_u_linear = p_glGetUniformLocation(s_xr_color_prog, "u_linear");
  return true;
}

bool surface_program() {
  if (!s_xr_surface_program) {
    s_xr_surface_program = build_program_ex(kSurfaceVs, kSurfaceFs, 0);
    if (!s_xr_surface_program) return false;
    s_xr_surface_u_tex = p_glGetUniformLocation(s_xr_surface_program, "u_tex");
  }
  if (!s_xr_surface_vao) p_glGenVertexArrays(1, &s_xr_surface_vao);
  if (!s_xr_surface_vbo) p_glGenBuffers(1, &s_xr_surface_vbo);
  for (GLuint& t : s_xr_surface_tex)
    if (!t) glGenTextures(1, &t);
  return true;
}

// Blend, depth, stencil and cull (and for compositing scissor and sRGB) saved, then off.
struct Caps {
  static constexpr GLenum kAll[6] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST,
                                     GL_FRAMEBUFFER_SRGB};
  int count;
  int on[6];
  explicit Caps(int n) : count(n) {
    for (int i = 0; i < count; ++i) {
      on[i] = gl_cap_enabled(kAll[i]);
      gl_cap(kAll[i], 0);
    }
  }
  // Only switches capabilities back on, never off. Whoever enables one of them after construction
  // must disable it before calling this.
  void restore() const {
    for (int i = 0; i < count; ++i)
      if (on[i]) gl_cap(kAll[i], 1);
  }
};

// A temporary framebuffer with one colour texture; 0 when it is not complete (nothing left bound).
GLuint temp_fbo(GLenum target, GLuint texture) {
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer_raw(target, fbo);
  p_glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // On success the framebuffer stays bound to target, so callers save the old binding beforehand
  // and rebind it later. Deleting a bound framebuffer drops the binding to 0, so the failure path
  // needs that rebind too.
  if (p_glCheckFramebufferStatus(target) == GL_FRAMEBUFFER_COMPLETE) return fbo;
  p_glDeleteFramebuffers(1, &fbo);
  return 0;
}

// The current stereo set's eye image; false without one.
bool current_eye(int eye, GLuint* texture, int* w, int* h) {
  if (eye < 0 || eye > 1 || !s_stereo_valid) return false;
  const PassStereoPair& p = s_stereo_pair[s_stereo_current];
  *texture = p.tex[eye], *w = p.w[eye], *h = p.h[eye];
  return *texture && *w > 0 && *h > 0;
}

struct Vec3 {
  double x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Rotates v by quaternion q (x, y, z, w); conjugate rotates by its inverse.
Vec3 rotate(const float q[4], Vec3 v, bool conjugate) {
  const double s = conjugate ? -1 : 1;
  const Vec3 u{s * q[0], s * q[1], s * q[2]};
  const double w = q[3];
  // Expanded form of q v q*, which avoids building a matrix: v + 2w(u x v) + 2u x (u x v). It is a
  // pure rotation only for a unit quaternion.
  const Vec3 t = cross(u, v) * 2.0;
  return v + t * w + cross(u, t);
}

Vec3 vec(const float p[3]) { return {p[0], p[1], p[2]}; }

// The six vertices (clip position, texture coordinate) of a surface seen by an eye; false to skip it.
bool surface_vertices(const PsxOpenXrSurface& s, const PsxOpenXrStats& st, int eye, float out[6][6]) {
  const PsxOpenXrEyeView& v = st.eyes[eye];
  const double l = std::tan(double(v.fov_lrud[0])), r = std::tan(double(v.fov_lrud[1]));
  const double u = std::tan(double(v.fov_lrud[2])), d = std::tan(double(v.fov_lrud[3]));
  // The projection below divides by r - l and u - d. Writing the tests as negations also rejects
  // NaN angles.
  if (!(r > l) || !(d < u)) return false;
  const Vec3 pos = vec(s.position);
  Vec3 right, up;
  // With bit 0 set the surface turns to face the viewer and its own orientation is ignored. The
  // target is the midpoint between the eyes, so both eyes see the same plane instead of one turned
  // separately for each.
  if (s.flags & 1) {
    const Vec3 head = (vec(st.eyes[0].position_m) + vec(st.eyes[1].position_m)) * 0.5;
    Vec3 f = head - pos;
    const double n2 = f.x * f.x + f.y * f.y + f.z * f.z;
    // 0.0004 is 0.02 squared: closer than 2 cm to the head, the facing direction is too poorly
    // defined to normalise.
    if (!(n2 >= 0.0004)) return false;
    f = f * (1.0 / std::sqrt(n2));
    const double h = std::sqrt(f.x * f.x + f.z * f.z);
    // right is kept horizontal so the surface never rolls. For f = (0,0,1) it is (1,0,0) and up
    // becomes (0,1,0). When f points almost straight up or down, h nears 0 and a fixed x axis
    // avoids the division.
    right = h > 0.0001 ? Vec3{f.z / h, 0, -f.x / h} : Vec3{1, 0, 0};
    up = cross(f, right);
  } else {
    right = rotate(s.orientation_xyzw, {1, 0, 0}, false);
    up = rotate(s.orientation_xyzw, {0, 1, 0}, false);
  }
  static constexpr int kCorners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 6; ++i) {
    const double cx = kCorners[i][0], cy = kCorners[i][1];
    const Vec3 offset = right * ((cx - 0.5) * s.width_m) + up * ((cy - 0.5) * s.height_m);
    const Vec3 p = rotate(v.orientation_xyzw, offset + (pos - vec(v.position_m)), true);
    // A single corner less than 2 cm in front of the eye, or behind it, drops the whole surface.
    // This keeps the w written below positive for every vertex.
    if (!std::isfinite(p.z) || p.z >= -0.02) return false;
    // Off-centre projection that leaves the divide to GL. With l = -1, r = 0.5 and p = (0, 0, -2),
    // x is (-0.5 * -2) / 1.5 = 0.667 and w is 2, giving 0.333: straight ahead lies two thirds of
    // the way from left to right.
    out[i][0] = float((2 * p.x + (l + r) * p.z) / (r - l));
    out[i][1] = float((2 * p.y + (u + d) * p.z) / (u - d));
    out[i][2] = 0;
    out[i][3] = float(-p.z);
    out[i][4] = float(cx);
    out[i][5] = float(cy);
  }
  return true;
}

}  // namespace

// Draws into whatever draw framebuffer is bound. The caller must have a successful color_program()
// and a nonzero s_present_vao, and must deal with scissor and sRGB writes itself, since Caps(4)
// leaves those two out.
int openxr_color_draw(unsigned texture, int width, int height, int flip, int linear, float gamma) {
  GLint prog = 0, vao = 0, viewport[4] = {}, unit = 0, bound = 0, min_filter = 0, mag_filter = 0;
  GLboolean mask[4] = {};
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  // Texture bindings are per unit, so unit 0 has to be active before its binding is read, and
  // again when it is put back.
  p_glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
  // Filters are stored in the texture object, which may be the renderer's own eye image, so they
  // are changed only for this draw.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const Caps caps(4);

  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glViewport(0, 0, width, height);
  p_glUseProgram(s_xr_color_prog);
  p_glUniform1i(s_xr_color_u_tex, 0);
  p_glUniform1i(s_xr_color_u_linear, linear);
  p_glUniform1f(s_xr_color_u_gamma, gamma);
  // With (0,0,1,1) the bottom of the target samples v = 1 and the top v = 0, reversing the rows;
  // (0,1,1,0) samples v = 0 at the bottom and keeps them in order.
  if (flip)
    p_glUniform4f(s_xr_color_u_uv_rect, 0, 0, 1, 1);
  else
    p_glUniform4f(s_xr_color_u_uv_rect, 0, 1, 1, 0);
  // The shader reads no attributes, but a core profile still requires a bound vertex array to
  // draw.
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  p_glBindVertexArray(GLuint(vao));
  p_glUseProgram(GLuint(prog));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  caps.restore();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  p_glActiveTexture(GLenum(unit));
  return 1;
}

// Blends the surfaces into the eye texture itself, not a copy. Having no surface or no eye image
// counts as success; 0 means the program or the framebuffer could not be made.
int openxr_surface_draw(int eye) {
  PsxOpenXrSurface surfaces[2];
  int present[2];
  for (int i = 0; i < 2; ++i) present[i] = psx_openxr_surface_get(i, &surfaces[i]);
  if (!present[0] && !present[1]) return 1;
  GLuint eye_tex = 0;
  int eye_w = 0, eye_h = 0;
  if (!current_eye(eye, &eye_tex, &eye_w, &eye_h)) return 1;
  const PsxOpenXrStats st = stats();

  GLint prog = 0, vao = 0, array_buffer = 0, unit = 0, bound = 0, draw_fbo = 0, viewport[4] = {};
  GLint blend_src_rgb = 0, blend_dst_rgb = 0, blend_src_a = 0, blend_dst_a = 0, eq_rgb = 0, eq_a = 0;
  GLint align = 0, unpack_pbo = 0, row = 0, skip_rows = 0, skip_px = 0;
  GLboolean mask[4] = {};
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  p_glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_a);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_a);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq_rgb);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eq_a);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_pbo);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
  glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_px);
  const Caps caps(6);

  int result = 0;
  GLuint fbo = 0;
  if (surface_program() && (fbo = temp_fbo(GL_DRAW_FRAMEBUFFER, eye_tex)) != 0) {
    result = 1;
    glViewport(0, 0, eye_w, eye_h);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_cap(GL_BLEND, 1);
    // Colour uses ordinary alpha blending, but alpha uses GL_ONE so that an opaque image stays
    // opaque: source alpha 0.5 over 1 gives 0.5 + 0.5 = 1, where GL_SRC_ALPHA would give 0.75.
    p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glUseProgram(s_xr_surface_program);
    p_glUniform1i(s_xr_surface_u_tex, 0);
    p_glBindVertexArray(s_xr_surface_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
    // The attribute pointer captures the buffer bound at this moment, so the vertex buffer is
    // bound first. The stride of 24 is six floats; texture coordinates start after four of them,
    // at byte 16.
    p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
    p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
    p_glEnableVertexAttribArray(0);
    p_glEnableVertexAttribArray(1);
    // With an unpack buffer bound, glTexImage2D would treat the pixel pointer as an offset into
    // it. Leftover row length or skips would likewise misread the tightly packed pixels.
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // There is no depth test, so surface 1 covers surface 0 where they overlap, whatever their
    // distances.
    for (int i = 0; i < 2; ++i) {
      float vertices[6][6];
      if (!present[i] || !surface_vertices(surfaces[i], st, eye, vertices)) continue;
      glBindTexture(GL_TEXTURE_2D, s_xr_surface_tex[i]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(surfaces[i].width), GLsizei(surfaces[i].height), 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, surfaces[i].pixels);
      // The default minifying filter expects mipmaps; without this the single-level texture would
      // be incomplete and not sample its pixels.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      p_glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
      glDrawArrays(GL_TRIANGLES, 0, 6);
    }
  }

  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
  if (fbo) p_glDeleteFramebuffers(1, &fbo);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  p_glBlendFuncSeparate(GLenum(blend_src_rgb), GLenum(blend_dst_rgb), GLenum(blend_src_a), GLenum(blend_dst_a));
  p_glBlendEquationSeparate(GLenum(eq_rgb), GLenum(eq_a));
  // Blending was enabled after Caps recorded its state, and restore() would not turn it off again
  // for a caller that had it off.
  gl_cap(GL_BLEND, 0);
  caps.restore();
  p_glBindVertexArray(GLuint(vao));
  p_glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_buffer));
  p_glUseProgram(GLuint(prog));
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  p_glActiveTexture(GLenum(unit));
  glPixelStorei(GL_UNPACK_ALIGNMENT, align);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_px);
  p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack_pbo));
  return result;
}

int openxr_copy_eye(int eye, unsigned texture, int width, int height) {
  GLuint eye_tex = 0;
  int eye_w = 0, eye_h = 0;
  if (!current_eye(eye, &eye_tex, &eye_w, &eye_h)) return 0;
  // Runs before this function saves its own bindings, and must come before the copy so that the
  // surfaces are part of it.
  if (!openxr_surface_draw(eye)) return 0;
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  GLint read_fbo = 0, draw_fbo = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  const PsxOpenXrStats st = stats();

  int result = 0;
  GLuint read = 0;
  const GLuint draw = temp_fbo(GL_DRAW_FRAMEBUFFER, texture);
  if (draw) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    read = temp_fbo(GL_READ_FRAMEBUFFER, eye_tex);
    // An sRGB target holds encoded values just like the eye image, so with sRGB writes disabled
    // and no gamma a plain blit is enough.
    if (read && st.swapchain_format == GL_SRGB8_ALPHA8 && s_present_gamma == 1.0f) {
      // Rows reversed: the eye image holds VRAM rows top-down.
      p_glBlitFramebuffer(0, eye_h, eye_w, 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      result = 1;
    } else if (read && s_present_vao && color_program()) {
      // Same row reversal through the shader. Targets in another format get decoded linear values,
      // while sRGB ones take the encoded result as it is.
      result = openxr_color_draw(eye_tex, width, height, 1, st.swapchain_format != GL_SRGB8_ALPHA8, s_present_gamma);
    }
    glFlush();
  }
  // Rebinding precedes deletion, as deleting a framebuffer that is still bound would reset the
  // binding to 0.
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  if (read) p_glDeleteFramebuffers(1, &read);
  if (draw) p_glDeleteFramebuffers(1, &draw);
  return result;
}

int openxr_copy_native(void*, unsigned texture, int width, int height) {
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  const PsxOpenXrStats st = stats();
  GLint read_fbo = 0, draw_fbo = 0, read_buffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  glGetIntegerv(GL_READ_BUFFER, &read_buffer);

  int result = 0;
  const GLuint draw = temp_fbo(GL_DRAW_FRAMEBUFFER, texture);
  if (draw) {
    glDisable(GL_SCISSOR_TEST);
    const bool present_thread = gl_renderer_present_thread_active() != 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL_COLOR_ATTACHMENT0 is valid only on a framebuffer object, so with the present thread
    // active the non-raw bind of 0 has to lead to one; otherwise the window's back buffer is read.
    glReadBuffer(present_thread ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Clears errors raised earlier, so that the glGetError below reports on this copy alone.
    gl_drain_errors();
    const int* r = s_native_surface_rect;
    bool drawn = true;
    if (st.swapchain_format == GL_SRGB8_ALPHA8) {
      // The rectangle becomes corner coordinates: {100, 50, 640, 480} reads from (100, 50) to
      // (740, 530). Both sides are bottom-up, so no rows are reversed.
      p_glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
      GLint unit = 0, bound = 0;
      glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
      p_glActiveTexture(GL_TEXTURE0);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      if (!s_xr_native_tex) glGenTextures(1, &s_xr_native_tex);
      glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
      if (s_xr_native_w != r[2] || s_xr_native_h != r[3]) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r[2], r[3], 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_xr_native_w = r[2], s_xr_native_h = r[3];
      }
      // The shader cannot sample a framebuffer directly, so the rectangle goes through this
      // texture first.
      glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r[0], r[1], r[2], r[3]);
      glBindTexture(GL_TEXTURE_2D, GLuint(bound));
      p_glActiveTexture(GLenum(unit));
      drawn = s_present_vao && color_program() && openxr_color_draw(s_xr_native_tex, width, height, 0, 1, 1.0f);
    }
    glFlush();
    result = drawn && glGetError() == GL_NO_ERROR ? 1 : 0;
  }
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
  // The read buffer is state of the bound framebuffer, so it is restored only after the caller's
  // framebuffer is bound again.
  glReadBuffer(GLenum(read_buffer));
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  if (draw) p_glDeleteFramebuffers(1, &draw);
  return result;
}

// Needs the owning GL context to be current. Zeroing the names lets the lazy creation above start
// afresh.
void gl_openxr_free_objects() {
  if (s_xr_color_prog && p_glDeleteProgram) p_glDeleteProgram(s_xr_color_prog);
  if (s_xr_surface_program && p_glDeleteProgram) p_glDeleteProgram(s_xr_surface_program);
  if (s_xr_surface_vao) p_glDeleteVertexArrays(1, &s_xr_surface_vao);
  if (s_xr_surface_vbo) p_glDeleteBuffers(1, &s_xr_surface_vbo);
  glDeleteTextures(2, s_xr_surface_tex);
  if (s_xr_native_tex) glDeleteTextures(1, &s_xr_native_tex);
  s_xr_color_prog = s_xr_surface_program = s_xr_surface_vao = s_xr_surface_vbo = s_xr_native_tex = 0;
  s_xr_surface_tex[0] = s_xr_surface_tex[1] = 0;
  // If the old size survived, a new texture of equal size would skip glTexImage2D and be copied
  // into without storage.
  s_xr_native_w = s_xr_native_h = 0;
}

// Decides whether the frame carries an image. If begin noted set 7 and 7 is still current, the
// answer is 0; once set 8 is current, its id and guest cycle are passed on and the answer is 1.
int openxr_end_submit(int submit) {
  if (!submit || !s_stereo_valid || s_pass_active) return 0;
  GlStereoDiag set{};
  gl_renderer_stereo_diag(&set);
  if (set.pair_id == s_xr_begin_pair) return 0;
  psx_openxr_pair_metadata(set.pair_id, set.guest_cycle);
  return 1;
}

// Refused while a frame is open or a pass is active, so the session is not switched underneath
// either.
int psx_mod_openxr_enable(int on) {
  guard("openxr_enable");
  if (stats().frame_open || s_pass_active) return 0;
  return psx_openxr_enable(on);
}

void psx_mod_openxr_recenter() {
  guard("openxr_recenter");
  psx_openxr_recenter();
}

int psx_mod_openxr_quad() {
  guard("openxr_quad");
  return s_pass_active ? 0 : psx_openxr_quad();
}

int psx_mod_openxr_surface(const PsxOpenXrSurface* surface) {
  guard("openxr_surface");
  return s_pass_active ? 0 : psx_openxr_surface(surface);
}

int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter) {
  guard("openxr_native_surface");
  const PsxOpenXrStats st = stats();
  if (st.frame_open || s_pass_active || !st.compiled) return 0;
  if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_meter)) return 0;
  // Distance 0 means off and skips the range checks, though all three values must still be finite.
  // Otherwise distance must be 0.25 to 20, width above 0 and up to 10, and units 1 to 65536; a
  // rejected call leaves the previous settings untouched.
  if (distance_m != 0 && (distance_m < 0.25 || distance_m > 20 || !(width_m > 0) || width_m > 10 ||
                          units_per_meter < 1 || units_per_meter > 65536))
    return 0;
  s_native_surface_pending = 0;
  s_native_surface_width = width_m;
  s_native_surface_distance = distance_m;
  s_native_surface_units = units_per_meter;
  s_native_surface_enabled = distance_m != 0;
  return 1;
}

// Accepts sizes from 1x1 to 1024x512 and fails while the native surface is enabled, during a pass,
// or when stereo is unavailable.
int psx_mod_openxr_begin(int width, int height, double units_per_meter) {
  guard("openxr_begin");
  if (s_native_surface_enabled || s_pass_active || gl_renderer_stereo_unavailable() || height < 1 || height > 512 ||
      width < 1 || width > 1024)
    return 0;
  GlStereoDiag set{};
  gl_renderer_stereo_diag(&set);
  // Has to be noted before the frame is drawn, since end relies on it to recognise a set produced
  // in between.
  s_xr_begin_pair = s_stereo_valid ? set.pair_id : 0;
  return psx_openxr_begin(width, height, units_per_meter);
}

int psx_mod_openxr_view(int index) {
  guard("openxr_view");
  return psx_openxr_view(index);
}

int psx_mod_openxr_input(PsxOpenXrInput* out) {
  guard("openxr_input");
  return s_pass_active ? 0 : psx_openxr_input(out);
}

int psx_mod_openxr_hands(PsxOpenXrHands* out) {
  guard("openxr_hands");
  return psx_openxr_hands(out);
}

int psx_mod_openxr_end(int submit) {
  guard("openxr_end");
  // The submit decision, including its metadata call, is evaluated before psx_openxr_end runs.
  // That call is made even when the decision is 0, so the end request still goes through without
  // an image.
  return psx_openxr_end(openxr_end_submit(submit), openxr_copy_eye, nullptr, nullptr);
}
