// The textured program specialised for batches whose every vertex samples nearest native texels,
// with and without dither. A software rasterizer runs every branch of a shader for every fragment,
// so the general program pays for its filters, LOD and replacement modes even where no vertex uses
// them, and for dither where no vertex dithers; the variants are the same source with those paths
// compiled out, and draw the same pixels.
//
// Uniforms are still set on the general program everywhere: a flush copies them over before it
// draws, then stands the variant in for the general program until the batch is done.
#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "render/gl/gl_internal.h"

GLuint s_tex_near_prog = 0;

namespace {

PFNGLGETACTIVEUNIFORMPROC p_getActive;
PFNGLGETUNIFORMFVPROC p_getf;
PFNGLGETUNIFORMIVPROC p_geti;
PFNGLUNIFORM1FVPROC p_set1f;
PFNGLUNIFORM2FVPROC p_set2f;
PFNGLUNIFORM3FVPROC p_set3f;
PFNGLUNIFORM1IVPROC p_set1i;
PFNGLUNIFORM2IVPROC p_set2i;
PFNGLUNIFORM3IVPROC p_set3i;
PFNGLUNIFORM4IVPROC p_set4i;

struct Copied {
  GLint from, to, comps;
  bool is_float, set;
  uint32_t last[4];  // the value the variant holds, so unchanged uniforms are not set again
};
struct Variant {
  GLuint prog;
  std::vector<Copied> copied;
  GlGeoUniforms u;
};
Variant s_var[2];  // nearest; nearest without dither
Variant* s_active = nullptr;
bool s_off = false;  // tests compare against the general program

template <class F>
bool resolve(F* fn, const char* name) {
  *fn = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  return *fn != nullptr;
}

// Components and kind of a uniform type the variant can carry over; 0 for any other type.
int type_comps(GLenum type, bool* is_float) {
  *is_float = true;
  switch (type) {
    case GL_FLOAT: return 1;
    case GL_FLOAT_VEC2: return 2;
    case GL_FLOAT_VEC3: return 3;
    case GL_FLOAT_VEC4: return 4;
    default: break;
  }
  *is_float = false;
  switch (type) {
    case GL_INT:
    case GL_BOOL:
    case GL_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_INT_SAMPLER_2D: return 1;
    case GL_INT_VEC2: return 2;
    case GL_INT_VEC3: return 3;
    case GL_INT_VEC4: return 4;
    default: return 0;
  }
}

// The variant's active uniforms paired with the general program's; false when one cannot be copied.
bool pair_uniforms(GLuint prog, std::vector<Copied>& copied) {
  copied.clear();
  GLint count = 0;
  p_glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[128];
    GLsizei len = 0;
    GLint size = 0;
    GLenum type = 0;
    p_getActive(prog, (GLuint)i, (GLsizei)sizeof name, &len, &size, &type, name);
    bool is_float = false;
    const int comps = type_comps(type, &is_float);
    if (size != 1 || comps == 0) return false;
    const GLint to = p_glGetUniformLocation(prog, name), from = p_glGetUniformLocation(s_tex_prog, name);
    if (to < 0) continue;
    if (from < 0) return false;
    copied.push_back({from, to, comps, is_float, false, {}});
  }
  return true;
}

void read_value(const Copied& c, GLuint prog, GLint loc, GLfloat f[4], GLint v[4], uint32_t bits[4]) {
  if (c.is_float) {
    p_getf(prog, loc, f);
    std::memcpy(bits, f, 4 * sizeof(GLfloat));
  } else {
    p_geti(prog, loc, v);
    std::memcpy(bits, v, 4 * sizeof(GLint));
  }
}

}  // namespace

static GLuint build_variant(const char* defines, Variant* out) {
  std::string fs(kTexFs);
  const size_t eol = fs.find('\n');
  if (eol == std::string::npos) return 0;
  fs.insert(eol + 1, defines);
  const GLuint prog = build_program_ex(kTexVs, fs.c_str(), 1);
  if (!prog) return 0;
  if (!pair_uniforms(prog, out->copied)) {
    if (p_glDeleteProgram) p_glDeleteProgram(prog);
    return 0;
  }
  GlGeoUniforms& u = out->u;
  for (const auto& [loc, name] :
       {std::pair{&u.bcls, "u_bcls"}, std::pair{&u.badd, "u_badd"}, std::pair{&u.xoff, "u_xoff"},
        std::pair{&u.xhalf, "u_xhalf"}, std::pair{&u.xscale, "u_xscale"}, std::pair{&u.xcenter, "u_xcenter"},
        std::pair{&u.shift, "u_shift"}, std::pair{&u.zbias, "u_zbias"}, std::pair{&u.accurate, "u_accurate"},
        std::pair{&u.dither, "u_dither"}, std::pair{&u.skip_field, "u_skip_field"}})
    *loc = p_glGetUniformLocation(prog, name);
  out->prog = prog;
  return prog;
}

void tex_nearest_build() {
  s_tex_near_prog = 0;
  s_active = nullptr;
  for (Variant& v : s_var) v.prog = 0;
  if (!s_tex_prog) return;
  const bool ok = resolve(&p_getActive, "glGetActiveUniform") && resolve(&p_getf, "glGetUniformfv") &&
                  resolve(&p_geti, "glGetUniformiv") && resolve(&p_set1f, "glUniform1fv") &&
                  resolve(&p_set2f, "glUniform2fv") && resolve(&p_set3f, "glUniform3fv") &&
                  resolve(&p_set1i, "glUniform1iv") && resolve(&p_set2i, "glUniform2iv") &&
                  resolve(&p_set3i, "glUniform3iv") && resolve(&p_set4i, "glUniform4iv");
  if (!ok) return;
  s_tex_near_prog = build_variant("#define TV_TEX_NEAREST 1\n", &s_var[0]);
  if (s_tex_near_prog) build_variant("#define TV_TEX_NEAREST 1\n#define TV_TEX_NO_DITHER 1\n", &s_var[1]);
}

void tex_nearest_disable(bool off) { s_off = off; }

void tex_nearest_enter(bool dithers) {
  Variant& var = s_var[dithers ? 0 : 1];
  if (!var.prog || s_active || s_off) return;
  p_glUseProgram(var.prog);
  for (Copied& c : var.copied) {
    GLfloat f[4] = {};
    GLint v[4] = {};
    uint32_t bits[4];
    read_value(c, s_tex_prog, c.from, f, v, bits);
    if (c.set && std::memcmp(bits, c.last, sizeof bits) == 0) continue;
    std::memcpy(c.last, bits, sizeof bits);
    c.set = true;
    if (c.is_float) {
      if (c.comps == 1) p_set1f(c.to, 1, f);
      else if (c.comps == 2) p_set2f(c.to, 1, f);
      else if (c.comps == 3) p_set3f(c.to, 1, f);
      else p_glUniform4fv(c.to, 1, f);
    } else {
      if (c.comps == 1) p_set1i(c.to, 1, v);
      else if (c.comps == 2) p_set2i(c.to, 1, v);
      else if (c.comps == 3) p_set3i(c.to, 1, v);
      else p_set4i(c.to, 1, v);
    }
  }
  // Cached locations of s_tex_u that the general program resolves lazily stay the variant's own.
  std::swap(s_tex_prog, var.prog);
  std::swap(s_tex_u, var.u);
  s_active = &var;
}

void tex_nearest_leave() {
  if (!s_active) return;
  Variant& var = *s_active;
  // The flush sets some uniforms on the variant itself: remember what it holds now.
  for (Copied& c : var.copied) {
    GLfloat f[4] = {};
    GLint v[4] = {};
    read_value(c, s_tex_prog, c.to, f, v, c.last);
  }
  std::swap(s_tex_prog, var.prog);
  std::swap(s_tex_u, var.u);
  s_active = nullptr;
}
