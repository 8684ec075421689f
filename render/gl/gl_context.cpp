// Bringing the OpenGL back-end up and down: the context, the entry points resolved by name, the
// eight programs, the VRAM textures, framebuffers and vertex arrays, and the small helpers every
// other file builds with.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "common/psx_env.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "textures/gpu_fmv_hd.h"

// Start-up runs in a fixed order: context, entry points, programs, limits and scale, textures,
// target, uniforms, vertex arrays, and last s_raster_ok, which makes gl_ready true for the rest of
// the back-end. A failure after the context is current goes through fail_exit, which destroys the
// context and leaves gl_ready false. Shutdown stops the threads first, saves what the GPU alone
// holds, frees objects while the context still lives, and then zeroes the names. The build helpers
// return 0 on failure, and the callers test for that.
GlTestHooks g_gl_test_hooks = {};

// The two lists in the header are expanded with different macros: here into null pointers, and in
// resolve_entry_points into the lookups, so pointer and lookup stay in step.
#define TV_GL_DEFINE(name, type) type p_##name = nullptr;
TV_GL_REQUIRED(TV_GL_DEFINE)
TV_GL_OPTIONAL(TV_GL_DEFINE)
#undef TV_GL_DEFINE
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

SDL_Window* s_win = nullptr;
void* s_ctx = nullptr;
int s_raster_ok = 0, s_vendor_nvidia = 0, s_swap_interval = 1;
static const char* s_software_driver = nullptr;
int s_gl_max_dim = 0;
uint64_t s_vram_budget = 0;
// -1 means the environment has not been read yet.
static int s_glcap_on = -1;
// 255 means the state is not known, and gl_cap_enabled then asks the driver.
uint8_t s_glcap_stencil = 255, s_glcap_blend = 255;
GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog,
    s_stencil_prog;
GLuint s_up_tex, s_raw_tex, s_raw_fbo, s_present_tex, s_interp_tex[3];
GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;
GLenum s_last_fbo_status = 0;
uint32_t* s_conv = nullptr;
// Half a target pixel less 1/64, in VRAM units, here for scale 1; start-up computes both again for
// the chosen scales.
float s_shift_hr = 0.5f - 0.015625f, s_shift_hi = 0.5f - 0.015625f;
GlGeoUniforms s_geo_u, s_tex_u;
GlBlitUniforms s_blit_u, s_blit_hi_u;
GLint s_pack_u_hr = -1, s_pack_u_scale = -1, s_stencil_u_src = -1, s_stencil_u_off = -1;
static int s_sampler_units_once = -1;

int gl_ready() { return s_ctx && s_raster_ok; }

void gl_drain_errors() {
  // The count is bounded because a lost context can go on reporting errors without end.
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

void gl_cap(GLenum cap, int on) {
  // The cache is on unless the variable starts with '0'.
  if (s_glcap_on < 0) s_glcap_on = !psx_env_present("PSX_GL_CAP_CACHE") || psx_env_get("PSX_GL_CAP_CACHE")[0] != '0';
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
  // The driver call is made even when nothing changes; what the cache saves is the query in
  // gl_cap_enabled. Blend and stencil test must therefore be switched through gl_cap, or the
  // remembered state goes stale.
  if (!s_glcap_on) return;
  if (cap == GL_STENCIL_TEST) s_glcap_stencil = on ? 1 : 0;
  if (cap == GL_BLEND) s_glcap_blend = on ? 1 : 0;
}

int gl_cap_enabled(GLenum cap) {
  const uint8_t known = cap == GL_STENCIL_TEST ? s_glcap_stencil : cap == GL_BLEND ? s_glcap_blend : 255;
  if (s_glcap_on > 0 && known != 255) return known;
  return glIsEnabled(cap) ? 1 : 0;
}

// A compile or link status; on failure the first 1024 bytes of the log are printed.
static bool status_ok(GLuint obj, GLenum pname, PFNGLGETSHADERIVPROC get, PFNGLGETSHADERINFOLOGPROC get_log,
                      const char* what) {
  GLint ok = 0;
  get(obj, pname, &ok);
  if (ok) return true;
  char log[1024] = {0};
  get_log(obj, sizeof log, nullptr, log);
  printf("tessivane: GL %s failed: %s\n", what, log);
  return false;
}

GLuint compile_shader(GLenum stage, const char* source) {
  GLuint sh = p_glCreateShader(stage);
  // The test hook swaps in text that cannot compile, which exercises the real failure path.
  const char* text = g_gl_test_hooks.fail_shader ? "#version 330 core\nthis does not compile" : source;
  p_glShaderSource(sh, 1, &text, nullptr);
  p_glCompileShader(sh);
  if (status_ok(sh, GL_COMPILE_STATUS, p_glGetShaderiv, p_glGetShaderInfoLog, "shader compile")) return sh;
  p_glDeleteShader(sh);
  return 0;
}

GLuint build_program_ex(const char* vs, const char* fs, int dual_source) {
  GLuint v = compile_shader(GL_VERTEX_SHADER, vs);
  // The fragment stage is tried just when the vertex stage compiled, so f being 0 covers both
  // failures.
  GLuint f = v ? compile_shader(GL_FRAGMENT_SHADER, fs) : 0;
  if (!f) {
    if (v) p_glDeleteShader(v);
    return 0;
  }
  GLuint prog = p_glCreateProgram();
  p_glAttachShader(prog, v);
  p_glAttachShader(prog, f);
  // Output locations take effect at link time, so they must be bound before it. Both outputs share
  // colour 0: index 0 is the colour and index 1 the second blend source.
  if (dual_source) {
    p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
    p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
  }
  p_glLinkProgram(prog);
  // Deleting an attached shader just marks it; it lives as long as the program needs it.
  p_glDeleteShader(v);
  p_glDeleteShader(f);
  return status_ok(prog, GL_LINK_STATUS, p_glGetProgramiv, p_glGetProgramInfoLog, "program link") ? prog : 0;
}

int make_fbo(GLuint* fbo, GLuint texture, GLuint renderbuffer) {
  p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (renderbuffer)
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
  // The status is kept in a global so that it can be looked at after the call; the test hook
  // overrides it to force the failure path. Framebuffer 0 is bound again on either result.
  s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (g_gl_test_hooks.fail_fbo) s_last_fbo_status = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
  printf("tessivane: GL FBO incomplete (0x%X)\n", (unsigned)s_last_fbo_status);
  return 0;
}

// The texture never shrinks, and each side grows by itself: 640x480 asked for 320x600 becomes
// 640x600. Growing discards the contents. A refusal returns 0 and leaves *w and *h as they were.
int stage_tex_grow(GLuint texture, int* w, int* h, int want_w, int want_h, const char* label, int* logged) {
  if (*w >= want_w && *h >= want_h) return 1;
  const int nw = want_w > *w ? want_w : *w, nh = want_h > *h ? want_h : *h;
  // A limit of 0 means none is known. The test for sizes of zero or less catches a request made
  // while the texture has no storage.
  bool refuse = (s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim)) || nw <= 0 || nh <= 0;
  if (!refuse) {
    gl_drain_errors();
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() == GL_NO_ERROR) {
      *w = nw;
      *h = nh;
      return 1;
    }
    // The failed call may have cost the texture its storage, so the old size is allocated again to
    // match *w and *h.
    if (*w > 0 && *h > 0) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_drain_errors();
  }
  // The caller's flag keeps a refusal that repeats from filling the log.
  if (!*logged) {
    printf("tessivane: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s_gl_max_dim, *w, *h);
    *logged = 1;
  }
  return 0;
}

// A 2D texture with nearest filtering and edge clamping, storage optional.
GLuint new_texture(GLint format, int w, int h, GLenum fmt, GLenum type) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // With w 0 the name gets its filters but no storage, for callers that size it later. The texture
  // stays bound to the active unit, and callers upload to it right away.
  if (w > 0) glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, fmt, type, nullptr);
  return t;
}

static bool resolve_entry_points() {
  bool ok = true;
  auto get = [](const char* name) -> SDL_FunctionPointer {
    // The test hook makes one named function look missing.
    if (g_gl_test_hooks.missing_proc && !strcmp(g_gl_test_hooks.missing_proc, name)) return nullptr;
    return SDL_GL_GetProcAddress(name);
  };
#define TV_GL_RESOLVE(name, type)                   \
  p_##name = reinterpret_cast<type>(get(#name));    \
  if (!p_##name) ok = false;
  // The lookup goes on after a missing function, so the remaining pointers are still set; a
  // missing optional one stays null and must be tested before use.
  TV_GL_REQUIRED(TV_GL_RESOLVE)
#undef TV_GL_RESOLVE
#define TV_GL_RESOLVE_OPT(name, type) p_##name = reinterpret_cast<type>(get(#name));
  TV_GL_OPTIONAL(TV_GL_RESOLVE_OPT)
#undef TV_GL_RESOLVE_OPT
  // Binding framebuffer 0 lands on the present thread's slot while that thread runs.
  if (p_glBindFramebuffer && p_glBindFramebuffer != gl_bind_fb_redirect) {
    // The real function is kept aside before the redirect takes its place. The test above stops
    // the raw pointer from ever holding the redirect itself.
    p_glBindFramebuffer_raw = p_glBindFramebuffer;
    p_glBindFramebuffer = gl_bind_fb_redirect;
  }
  return ok;
}

// Looks the named uniforms of a program up into their cached locations.
static void locate(GLuint prog, std::initializer_list<std::pair<GLint*, const char*>> uniforms) {
  // A name the linked program does not use gives -1, which the uniform calls ignore.
  for (const auto& [loc, name] : uniforms) *loc = p_glGetUniformLocation(prog, name);
}

static void geo_uniforms(GLuint prog, GlGeoUniforms* u) {
  locate(prog, {{&u->bcls, "u_bcls"}, {&u->badd, "u_badd"}, {&u->xoff, "u_xoff"}, {&u->xhalf, "u_xhalf"},
                {&u->xscale, "u_xscale"}, {&u->xcenter, "u_xcenter"}, {&u->shift, "u_shift"}, {&u->zbias, "u_zbias"}});
  u->accurate = u->dither = u->skip_field = -1;
}

static void blit_uniforms(GLuint prog, GlBlitUniforms* u) {
  locate(prog, {{&u->src, "u_src"}, {&u->stp_pass, "u_stp_pass"}, {&u->maskset, "u_maskset"}, {&u->src_div, "u_src_div"},
                {&u->src_off, "u_src_off"}, {&u->shift, "u_shift"}, {&u->xoff, "u_xoff"}, {&u->xhalf, "u_xhalf"}});
}

// Attribute i takes location i, with its size in floats and its offset in bytes. The buffer must
// be bound while the pointers are set, since that is when the array records it; it can be unbound
// afterwards.
static void vertex_array(GLuint* vao, GLuint* vbo, int stride, const int* sizes, const int* offsets, int n) {
  p_glGenVertexArrays(1, vao);
  p_glBindVertexArray(*vao);
  if (vbo) {
    p_glGenBuffers(1, vbo);
    p_glBindBuffer(GL_ARRAY_BUFFER, *vbo);
  }
  for (int i = 0; i < n; ++i) {
    p_glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, stride, (const void*)(intptr_t)offsets[i]);
    p_glEnableVertexAttribArray(i);
  }
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Returns 0 so the init function can return it directly. Destroying the context releases the GL
// objects made so far, and the null s_ctx tells later calls there is nothing to use.
static int fail_exit() {
  printf("tessivane: GL pipeline init failed — falling back to software renderer\n");
  present_free_objects();
  SDL_GL_DestroyContext((SDL_GLContext)s_ctx);
  s_ctx = nullptr;
  s_raster_ok = 0;
  return 0;
}

static int read_max_dim() {
  GLint tex = 0, rb = 0, vp[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
  gl_drain_errors();
  int lim = 0;
  // The smallest limit that is above zero wins, and the environment can lower it but not raise it:
  // 16384, 16384 and 32768x32768 with PSX_GL_MAX_DIM=8192 give 8192. If nothing is known the
  // result is 0, read elsewhere as no limit.
  for (GLint v : {tex, rb, vp[0], vp[1]})
    if (v > 0 && (lim == 0 || v < lim)) lim = v;
  const int env = psx_env_int("PSX_GL_MAX_DIM", 0, -2147483647, 2147483647);
  if (env > 0 && (lim == 0 || env < lim)) lim = env;
  return lim;
}

static int hires_window_env() {
  // -1 leaves the choice to gl_choose_scale; a value starting with 0 or 1 forces it.
  if (!psx_env_present("PSX_GL_HIRES_WINDOW")) return -1;
  const char c = psx_env_get("PSX_GL_HIRES_WINDOW")[0];
  return c == '0' ? 0 : c == '1' ? 1 : -1;
}

int gl_renderer_init_context(SDL_Window* window) {
  // 1. Context.
  s_win = window;
  s_present_w = s_present_h = 0;
  s_last_present_path = -1;
  // These attributes must be set before the context is created to have any effect on it.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  s_ctx = window ? SDL_GL_CreateContext(window) : nullptr;
  // A new context starts with its own state, so what was remembered from an earlier one is
  // forgotten.
  s_glcap_stencil = s_glcap_blend = 255;
  if (!s_ctx) {
    printf("tessivane: GL context creation failed (%s)\n", SDL_GetError());
    return 0;
  }
  if (!SDL_GL_MakeCurrent(window, (SDL_GLContext)s_ctx)) {
    printf("tessivane: MakeCurrent failed (%s)\n", SDL_GetError());
    SDL_GL_DestroyContext((SDL_GLContext)s_ctx);
    s_ctx = nullptr;
    return 0;
  }
  // 2. Swap interval; a refused adaptive interval becomes 1.
  if (!SDL_GL_SetSwapInterval(s_swap_interval) && s_swap_interval < 0) {
    SDL_GL_SetSwapInterval(1);
    s_swap_interval = 1;
  }
  // 3. Strings.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  const char* version = (const char*)glGetString(GL_VERSION);
  const char* renderer = (const char*)glGetString(GL_RENDERER);
  const char* vendor = (const char*)glGetString(GL_VENDOR);
  printf("tessivane: OpenGL context created (%s; %s)\n", version ? version : "?", renderer ? renderer : "?");
  s_vendor_nvidia = vendor && strstr(vendor, "NVIDIA") ? 1 : 0;
  s_software_driver = gl_software_driver_name(renderer);
  // 4-5. Entry points.
  if (!resolve_entry_points()) return fail_exit();
  // 6. Presentation and interpolation programs.
  s_present_tex = new_texture(0, 0, 0, 0, 0);
  s_present_prog = build_program_ex(kPresentVs, kPresentFs, 0);
  s_interp_prog = s_present_prog ? build_program_ex(kPresentVs, kInterpFs, 0) : 0;
  if (!s_present_prog || !s_interp_prog) return fail_exit();
  p_glGenVertexArrays(1, &s_present_vao);
  present_locate_uniforms();
  for (GLuint& t : s_interp_tex) t = new_texture(0, 0, 0, 0, 0);
  // 7-9. Limits, budget, scale.
  s_gl_max_dim = read_max_dim();
  s_vram_budget = gl_parse_budget(psx_env_present("PSX_GL_VRAM_BUDGET_MB") ? psx_env_get("PSX_GL_VRAM_BUDGET_MB") : nullptr);
  // The wanted scale is weighed against the size limit and the memory budget before any surface is
  // allocated. The two scales it yields size the target and set the pixel shifts below.
  const GlScaleChoice choice = gl_choose_scale(s_req_scale, s_gl_max_dim, s_vram_budget, hires_window_env());
  s_hr_scale = choice.hr_scale;
  s_out_scale = choice.out_scale;
  s_scale_clamp_reason = choice.reason;
  s_hiw = choice.hiw;
  s_scale_alloc_retries = 0;
  // 10. The primitive, blit, pack and stencil programs; the conversion buffer.
  s_geo_prog = build_program_ex(kGeoVs, kGeoFs, 0);
  // Each build depends on the one before, so testing the last program covers the whole chain. The
  // textured program alone uses the second blend source.
  s_tex_prog = s_geo_prog ? build_program_ex(kTexVs, kTexFs, 1) : 0;
  s_blit_prog = s_tex_prog ? build_program_ex(kBlitVs, kBlitFs, 0) : 0;
  s_blit_hi_prog = s_blit_prog ? build_program_ex(kBlitHiVs, kBlitFs, 0) : 0;
  s_pack_prog = s_blit_hi_prog ? build_program_ex(kFullscreenVs, kPackFs, 0) : 0;
  s_stencil_prog = s_pack_prog ? build_program_ex(kFullscreenVs, kStencilFs, 0) : 0;
  if (!s_stencil_prog) return fail_exit();
  prog_variants_reset();
  tex_nearest_build();
  geo_variants_build();
  upload_export_build();
  // Room for all of VRAM at 4 bytes a pixel, the largest rectangle flush_cpu_upload can convert at
  // once.
  s_conv = (uint32_t*)malloc((size_t)1024 * 512 * 4);
  if (!s_conv) return fail_exit();
  // 11. Upload staging and raw word textures, touched once before the first real upload.
  p_glActiveTexture(GL_TEXTURE0);
  s_up_tex = new_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
  const uint32_t zero = 0;
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
  s_raw_tex = new_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
  glFinish();
  // 12. The target and the raw framebuffer.
  if (!gl_alloc_target()) return fail_exit();
  // This framebuffer lets pack_flush draw words into the raw texture and read_back read them out.
  if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return fail_exit();
  // 13. Uniforms.
  geo_uniforms(s_tex_prog, &s_tex_u);
  GLint u_vram = p_glGetUniformLocation(s_tex_prog, "u_vram"), u_pal = p_glGetUniformLocation(s_tex_prog, "u_palette"),
        u_hd = p_glGetUniformLocation(s_tex_prog, "u_hd_texture");
  if (s_sampler_units_once < 0)
    s_sampler_units_once = !psx_env_present("PSX_GL_SAMPLER_UNITS_ONCE") ||
                           strcmp(psx_env_get("PSX_GL_SAMPLER_UNITS_ONCE"), "0") != 0;
  p_glUseProgram(s_tex_prog);
  if (s_sampler_units_once) {
    // The samplers get fixed units: VRAM words on 0, the palette on 1, HD images on 2, the unit
    // hd_cache_insert also uploads on. The program must be in use while they are set.
    p_glUniform1i(u_vram, 0);
    p_glUniform1i(u_pal, 1);
    p_glUniform1i(u_hd, 2);
  }
  geo_uniforms(s_geo_prog, &s_geo_u);
  blit_uniforms(s_blit_prog, &s_blit_u);
  blit_uniforms(s_blit_hi_prog, &s_blit_hi_u);
  locate(s_pack_prog, {{&s_pack_u_hr, "u_hr"}, {&s_pack_u_scale, "u_scale"}});
  locate(s_stencil_prog, {{&s_stencil_u_src, "u_src"}, {&s_stencil_u_off, "u_off"}});
  // At scale 4 the shift is 0.125 - 0.015625 = 0.109375 of a VRAM pixel.
  s_shift_hr = 0.5f / (float)s_hr_scale - 0.015625f;
  s_shift_hi = 0.5f / (float)s_out_scale - 0.015625f;
  geo_apply_uniforms();
  // Both programs start with a neutral horizontal mapping: scale 1, no offset, and 512 as half the
  // VRAM width.
  for (const auto& [prog, u] : {std::pair{s_geo_prog, &s_geo_u}, std::pair{s_tex_prog, &s_tex_u}}) {
    p_glUseProgram(prog);
    p_glUniform1f(u->xscale, 1.0f);
    p_glUniform1f(u->xcenter, 0.0f);
    p_glUniform1f(u->shift, s_shift_hr);
    p_glUniform1f(u->xoff, 0.0f);
    p_glUniform1f(u->xhalf, 512.0f);
  }
  p_glUseProgram(s_blit_prog);
  p_glUniform1f(s_blit_u.shift, s_shift_hr);
  p_glUseProgram(0);
  // 14. Vertex arrays; the target starts cleared.
  const int geo_sizes[] = {2, 4}, geo_offs[] = {0, 8};
  vertex_array(&s_geo_vao, &s_geo_vbo, 24, geo_sizes, geo_offs, 2);
  // The 14 attributes add up to 27 floats, which is the 108-byte stride, and each offset is the
  // running sum before it. A change to the vertex layout has to change sizes, offsets and stride
  // together.
  const int tex_sizes[] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1, 1, 4, 1, 1};
  const int tex_offs[] = {0, 8, 16, 32, 40, 48, 52, 56, 72, 76, 80, 84, 100, 104};
  vertex_array(&s_tex_vao, &s_tex_vbo, 108, tex_sizes, tex_offs, 14);
  const int blit_sizes[] = {2}, blit_offs[] = {0};
  vertex_array(&s_blit_vao, &s_blit_vbo, 8, blit_sizes, blit_offs, 1);
  vertex_array(&s_empty_vao, nullptr, 0, nullptr, nullptr, 0);
  clear_colour_stencil(s_hr_fbo);
  gl_cap(GL_BLEND, 0);
  // 15. Coherence start state: the first flush uploads the whole CPU copy.
  coh_reset();
  s_alloc_scale = 0;
  // Set once programs, target and the first upload are in place, since gl_ready lets the other
  // files draw from here on. The dynamic resolution set-up that follows may fail without failing
  // the start.
  s_raster_ok = 1;
  // Dynamic resolution needs a scale above 1 and is left out with the windowed high-resolution
  // mode or the dual CPU authority.
  if (s_dyn_on && !s_hiw && !s_cpu_auth_dual && s_hr_scale > 1) {
    if (dyn_resources()) {
      s_alloc_scale = s_hr_scale;
      printf("tessivane: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
             s_hr_scale, s_hr_scale);
    } else {
      printf("tessivane: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n", s_hr_scale);
    }
  }
  gl_perf_setup();
  // 16. Ready.
  if (s_cpu_auth_dual)
    printf("tessivane: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO readback)\n",
           s_out_scale, s_hiw ? " windowed" : "");
  else
    printf("tessivane: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
           "copy/upload)\n",
           s_out_scale, s_hiw ? " windowed" : "");
  printf("tessivane: GL textured batching = %s\n", gl_batch_policy_name());
  // The environment can turn this on but not off, so a setting pushed earlier by the host
  // survives.
  if (psx_env_present("PSX_GL_TEXWIN_BATCH") && psx_env_get("PSX_GL_TEXWIN_BATCH")[0] != '0') s_twin_batching = 1;
  return 1;
}

const char* gl_renderer_software_driver() { return s_ctx ? s_software_driver : nullptr; }

void gl_renderer_shutdown() {
  gl_renderer_render_thread_stop();  // before any GL object goes
  if (gl_renderer_present_thread_active()) pt_end();
  gpu_fmv_hd_shutdown();
  psx_openxr_shutdown();  // frees the headset surface copies
  if (s_ctx) {
    // The context is still usable here, so pixels that exist just on the GPU can be read back into
    // the CPU copy before they are lost.
    ensure_cpu();
    gl_openxr_free_objects();
    gl_renderer_clear_hd_texture_cache();
    // The range is the largest that call accepts; bank 0 has no texture to free.
    gl_renderer_forget_texture_bank_range(1, 65535);
    wide_shutdown();
    hiw_free_all();
    present_free_objects();
    postfx_free_objects();
    dyn_free_objects();
    interp_free_objects();
    pass_free_objects();
    if (s_raw_pbo) p_glDeleteBuffers(1, &s_raw_pbo);
    SDL_GL_DestroyContext((SDL_GLContext)s_ctx);
    s_ctx = nullptr;
  }
  s_raw_pbo = 0;
  // Freed outside the context block because a failed start can leave the buffer behind with no
  // context.
  free(s_conv);
  s_conv = nullptr;
  s_raster_ok = 0;
  s_present_prog = s_interp_prog = s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog =
      s_stencil_prog = 0;
  s_up_tex = s_raw_tex = s_raw_fbo = s_present_tex = 0;
  for (GLuint& t : s_interp_tex) t = 0;
  s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = s_present_vao = 0;
  hr_free_target();
  dyn_free_objects();
  dyn_reset_stats();
  interp_reset();
  s_d24_skip_fb = {};
  s_depth24_skip_up = 0;
  gl_batches_reset();
}

// Null tells the caller that OpenGL is not usable. Otherwise the table depends on whether the
// render thread is on, so a pointer fetched before that changes is out of date.
const GpuBackend* gl_backend_get() { return !gl_ready() ? nullptr : s_rth_on ? &GL_RT_BACKEND : &GL_BACKEND; }
