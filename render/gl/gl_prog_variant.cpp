// Compiled-out copies of the primitive programs. A software rasterizer runs every branch of a shader
// for every fragment, so a program pays for paths no vertex of a batch takes; a variant is the same
// source with such paths compiled out, and draws the same pixels.
//
// Uniforms are still set on the general program everywhere: entering a variant copies them over
// before the batch draws, then stands the variant in for the general program (its name and cached
// locations) until the batch is done.
#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "render/gl/gl_internal.h"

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
  GLuint* base;  // the general program's name, swapped while the variant stands in
  GlGeoUniforms* base_u;
  std::vector<Copied> copied;
  GlGeoUniforms u;
  bool active;
};
constexpr int kMaxVariants = 12;
Variant s_var[kMaxVariants];
int s_nvar = 0;
bool s_resolved = false;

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
bool pair_uniforms(GLuint prog, GLuint base, std::vector<Copied>& copied) {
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
    const GLint to = p_glGetUniformLocation(prog, name), from = p_glGetUniformLocation(base, name);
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

bool base_busy(const GLuint* base) {
  for (int i = 0; i < s_nvar; ++i)
    if (s_var[i].active && s_var[i].base == base) return true;
  return false;
}

}  // namespace

void prog_variants_reset() {
  for (Variant& v : s_var) v = Variant{};
  s_nvar = 0;
  s_resolved = resolve(&p_getActive, "glGetActiveUniform") && resolve(&p_getf, "glGetUniformfv") &&
               resolve(&p_geti, "glGetUniformiv") && resolve(&p_set1f, "glUniform1fv") &&
               resolve(&p_set2f, "glUniform2fv") && resolve(&p_set3f, "glUniform3fv") &&
               resolve(&p_set1i, "glUniform1iv") && resolve(&p_set2i, "glUniform2iv") &&
               resolve(&p_set3i, "glUniform3iv") && resolve(&p_set4i, "glUniform4iv");
}

int prog_variant_build(GLuint* base, GlGeoUniforms* base_u, const char* vs, const char* fs_source, int dual_source,
                       const char* defines) {
  if (!s_resolved || !*base || s_nvar == kMaxVariants) return -1;
  std::string fs(fs_source);
  const size_t eol = fs.find('\n');
  if (eol == std::string::npos) return -1;
  fs.insert(eol + 1, defines);
  const GLuint prog = build_program_ex(vs, fs.c_str(), dual_source);
  if (!prog) return -1;
  Variant& out = s_var[s_nvar];
  if (!pair_uniforms(prog, *base, out.copied)) {
    if (p_glDeleteProgram) p_glDeleteProgram(prog);
    return -1;
  }
  GlGeoUniforms& u = out.u;
  for (const auto& [loc, name] :
       {std::pair{&u.bcls, "u_bcls"}, std::pair{&u.badd, "u_badd"}, std::pair{&u.xoff, "u_xoff"},
        std::pair{&u.xhalf, "u_xhalf"}, std::pair{&u.xscale, "u_xscale"}, std::pair{&u.xcenter, "u_xcenter"},
        std::pair{&u.shift, "u_shift"}, std::pair{&u.zbias, "u_zbias"}, std::pair{&u.accurate, "u_accurate"},
        std::pair{&u.dither, "u_dither"}, std::pair{&u.skip_field, "u_skip_field"}})
    *loc = p_glGetUniformLocation(prog, name);
  out.prog = prog;
  out.base = base;
  out.base_u = base_u;
  return s_nvar++;
}

bool prog_variant_enter(int id) {
  if (id < 0 || id >= s_nvar) return false;
  Variant& var = s_var[id];
  if (base_busy(var.base)) return false;
  p_glUseProgram(var.prog);
  for (Copied& c : var.copied) {
    GLfloat f[4] = {};
    GLint v[4] = {};
    uint32_t bits[4];
    read_value(c, *var.base, c.from, f, v, bits);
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
  // Cached locations the general program resolves lazily stay the variant's own.
  std::swap(*var.base, var.prog);
  std::swap(*var.base_u, var.u);
  var.active = true;
  return true;
}

void prog_variant_leave(int id) {
  if (id < 0 || id >= s_nvar || !s_var[id].active) return;
  Variant& var = s_var[id];
  // The flush sets some uniforms on the variant itself: remember what it holds now.
  for (Copied& c : var.copied) {
    GLfloat f[4] = {};
    GLint v[4] = {};
    read_value(c, *var.base, c.to, f, v, c.last);
  }
  std::swap(*var.base, var.prog);
  std::swap(*var.base_u, var.u);
  var.active = false;
}

GLuint prog_variant_prog(int id) {
  if (id < 0 || id >= s_nvar) return 0;
  return s_var[id].active ? *s_var[id].base : s_var[id].prog;
}

// ---- The geometry program's variants -----------------------------------------------------------

namespace {

// By (no dither, no colour perspective, plain); 0 is the general program itself.
int s_geo_var[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
int s_geo_active = -1;
bool s_geo_off = false;

}  // namespace

void geo_variants_build() {
  s_geo_active = -1;
  s_geo_var[0] = -1;
  for (int i = 1; i < 8; ++i) {
    std::string defines;
    if (i & 1) defines += "#define TV_GEO_NO_DITHER 1\n";
    if (i & 2) defines += "#define TV_GEO_NO_CP 1\n";
    if (i & 4) defines += "#define TV_GEO_PLAIN 1\n";
    s_geo_var[i] = prog_variant_build(&s_geo_prog, &s_geo_u, kGeoVs, kGeoFs, 0, defines.c_str());
  }
}

void geo_variant_disable(bool off) { s_geo_off = off; }

bool geo_variant_enter(bool dithers, bool cp) {
  // The bloom-class passes and field skip are the same for every vertex: uniforms read at flush.
  const bool plain = !s_bcls_on && s_skip_field < 0;
  const int id = s_geo_var[(dithers ? 0 : 1) | (cp ? 0 : 2) | (plain ? 4 : 0)];
  if (s_geo_active >= 0 || s_geo_off || !prog_variant_enter(id)) return false;
  s_geo_active = id;
  return true;
}

void geo_variant_leave() {
  prog_variant_leave(s_geo_active);
  s_geo_active = -1;
}
