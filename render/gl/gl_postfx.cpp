// Post-processing: after a picture is drawn into the window, up to three chains of full-screen passes
// run over the presented rectangle: the built-in bloom, the user's preset file and FXAA (or FXAA HQ).
// Chains are parsed lazily (gl_pfx.cpp); each pass's program is built at its first run and its target
// is reallocated only when the rectangle changes. Generated frames skip the passes marked "reuse" and
// keep their output from the last real frame.
#include "render/gl/gl_postfx.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json_text.h"
#include "common/psx_env.h"
#include "render/gl/gl_pfx.h"
#include "render/gl/gl_present_internal.h"
#include "runtime/core/gte.h"

namespace {

// Per-pass uniform location slots.
enum : int { kLocRcp, kLocSize, kLocOrg, kLocUvRect, kLocSampler0, kLocUniform0 = kLocSampler0 + 4,
             // The gaps of 4 and 8 equal PFX_MAX_INPUTS and PFX_MAX_UNIFORMS, and pass_program
             // fills them with loops of the same fixed lengths; raising a limit in the header
             // needs changes in both places.
             kLocTime = kLocUniform0 + 8, kLocProj, kLocCount };

// One effect's chain with its GL objects, the arrays indexed by pass. The last pass draws into the
// window and so gets no out_tex. Sizes sit next to the objects so that run_stage can tell when the
// rectangle has changed.
struct PfxStage {
  PfxChain chain;
  // failed is sticky: postfx_present skips the stage until stage_reset clears it, which keeps a
  // broken preset from being parsed and reported again on each frame.
  int32_t loaded, failed;
  uint64_t start;
  GLuint prog[PFX_MAX_PASSES];
  GLint loc[PFX_MAX_PASSES][kLocCount];
  GLuint out_tex[PFX_MAX_PASSES], out_fbo[PFX_MAX_PASSES];
  GLuint down_tex[PFX_MAX_PASSES], down_fbo[PFX_MAX_PASSES];
  int32_t down_w[PFX_MAX_PASSES], down_h[PFX_MAX_PASSES];
  int32_t out_w[PFX_MAX_PASSES], out_h[PFX_MAX_PASSES];
  GLuint hist_tex[PFX_MAX_PASSES], hist_fbo[PFX_MAX_PASSES];
  int32_t hist_w[PFX_MAX_PASSES], hist_h[PFX_MAX_PASSES];
  int32_t wants_history[PFX_MAX_PASSES];
};

struct PfxLiveUniform {
  char name[32];
  float v[4];
};

// The order is the running order: a stage's source is the window as the previous one left it, so
// FXAA smooths the picture after bloom and the user's preset.
enum : int { kStageBloom, kStageUser, kStageFxaa, kStageFxaaHq, kStages };
const char* const kBuiltinName[kStages] = {"bloom", nullptr, "fxaa", "fxaa_hq"};

PfxStage s_pfx[kStages];
GLuint s_post_copy_tex = 0, s_post_copy_fbo = 0;
int s_post_copy_w = 0, s_post_copy_h = 0;
GLuint s_mask_tex = 0, s_mask_fbo = 0, s_depth_tex = 0, s_depth_fbo = 0;
// The ok flags mean the map holds usable content; it survives from call to call, so a present
// without a rebuild can use the earlier map.
int s_mask_ok = 0, s_depth_ok = 0, s_mask_w = 0, s_mask_h = 0, s_depth_w = 0, s_depth_h = 0;
int s_mask_src_valid = 0, s_mask_ctr_valid = 0;

// A noted scene source: texel rectangle, framebuffer, its depth-stencil renderbuffer, texture size,
// and for the centre region its horizontal span as fractions of the window rectangle.
struct PfxSource {
  int rect[4];
  GLuint fbo, rb;
  int tw, th;
  float x0, x1;
};
PfxSource s_mask_src = {}, s_mask_ctr = {};
// Per scene source (0 main, 1 centre): key renderbuffer, texture, framebuffer, width, height.
struct PfxSurface {
  GLuint rb, tex, fbo;
  int w, h;
};
PfxSurface s_smask[2] = {}, s_sdepth[2] = {};
GLuint s_mask_prog = 0, s_mask_map_prog = 0, s_depth_map_prog = 0;
int s_mask_progs_failed = 0, s_depth_prog_failed = 0;
GLint s_mask_u_v = -1;
struct MapUniforms {
  GLint s, src, dst;
};
MapUniforms s_mask_map_u = {-1, -1, -1}, s_depth_map_u = {-1, -1, -1};

// Values set by name at run time, which override preset uniforms of that name in any stage.
// Entries are added or changed, not removed, and access goes through LiveLock.
PfxLiveUniform s_pfx_live[16];
int s_pfx_nlive = 0;
std::atomic_flag s_pfx_live_lock = ATOMIC_FLAG_INIT;

float s_bloom = 0.0f, s_bloom_thr = 0.55f;
int s_post_aa = 0;
char s_pfx_user_path[1024];
char s_pfx_user_status[192];
int s_pfx_user_env = 0;
uint64_t s_bloom_passes = 0, s_paa_passes = 0, s_pfx_reused = 0;
int s_pfx_depth_on = 0;
int s_last_stages[kStages], s_last_nstages = 0;

// A spin lock, so hold it just for a short copy; taking it twice on one thread would spin forever.
struct LiveLock {
  LiveLock() {
    while (s_pfx_live_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~LiveLock() { s_pfx_live_lock.clear(std::memory_order_release); }
};

// The live value of a name, copied under the lock.
bool live_value(const char* name, float* v) {
  LiveLock lock;
  for (int i = 0; i < s_pfx_nlive; ++i)
    if (std::strcmp(s_pfx_live[i].name, name) == 0) {
      std::memcpy(v, s_pfx_live[i].v, sizeof s_pfx_live[i].v);
      return true;
    }
  // v is untouched here, so the caller keeps the preset's own values.
  return false;
}

void delete_tex_fbo(GLuint* tex, GLuint* fbo) {
  if (s_ctx) {
    if (*tex) glDeleteTextures(1, tex);
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
  }
  *tex = *fbo = 0;
}

// Every GL object of a stage goes; the parsed chain stays.
void stage_free_objects(PfxStage& st) {
  for (int i = 0; i < PFX_MAX_PASSES; ++i) {
    if (st.prog[i] && s_ctx && p_glDeleteProgram) p_glDeleteProgram(st.prog[i]);
    st.prog[i] = 0;
    delete_tex_fbo(&st.out_tex[i], &st.out_fbo[i]);
    delete_tex_fbo(&st.down_tex[i], &st.down_fbo[i]);
    delete_tex_fbo(&st.hist_tex[i], &st.hist_fbo[i]);
    st.out_w[i] = st.out_h[i] = st.down_w[i] = st.down_h[i] = st.hist_w[i] = st.hist_h[i] = 0;
  }
}

// Puts the stage back to unparsed, failure flag included, so the next load starts afresh; clearing
// start makes u_time begin again from 0.
void stage_reset(PfxStage& st) {
  stage_free_objects(st);
  pfx_chain_free(&st.chain);
  std::memset(st.wants_history, 0, sizeof st.wants_history);
  st.loaded = st.failed = 0;
  st.start = 0;
}

bool stage_uses_mask(int i) { return s_pfx[i].loaded && s_pfx[i].chain.uses_mask; }
bool stage_uses_depth(int i) { return s_pfx[i].loaded && s_pfx[i].chain.uses_depth; }

// Works out which scene data the enabled effects need. Preset and FXAA needs count once their
// chain is parsed, while bloom asks for the mask by its strength alone.
void pfx_mask_wanted_update() {
  const bool user = s_pfx_user_path[0] != '\0';
  gte_postfx_projection_enable(s_bloom > 0 || user || s_post_aa == 1 || s_post_aa == 2);
  const int mask = s_bloom > 0 || (user && stage_uses_mask(kStageUser)) ||
                   (s_post_aa == 1 && stage_uses_mask(kStageFxaa)) ||
                   (s_post_aa == 2 && stage_uses_mask(kStageFxaaHq));
  s_pfx_depth_on = (s_bloom > 0 && stage_uses_depth(kStageBloom)) || (user && stage_uses_depth(kStageUser)) ||
                   (s_post_aa == 1 && stage_uses_depth(kStageFxaa)) ||
                   (s_post_aa == 2 && stage_uses_depth(kStageFxaaHq));
  if (mask != s_bcls_on) {
    s_bcls_on = mask;
    pgxp_update_wanted();
  }
}

// Parses one stage's chain; gives 1 on success. A failure sets st.failed, so the message is
// printed once, and for the user's preset it also goes into the status text.
int pfx_stage_load(int stage) {
  PfxStage& st = s_pfx[stage];
  char err[256] = {};
  int ok;
  if (stage == kStageUser) {
    ok = pfx_chain_load_file(s_pfx_user_path, &st.chain, err, sizeof err);
    if (!ok) {
      std::printf("tessivane: post effect '%s' not loaded: %s\n", s_pfx_user_path, err);
      // The 12 characters before the message, 179 of the message and the NUL make exactly the 192
      // bytes of the buffer.
      std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: %.179s", err);
    }
  } else {
    ok = pfx_chain_builtin(kBuiltinName[stage], &st.chain, err, sizeof err);
    if (!ok) std::printf("tessivane: post effect 'built-in' not loaded: %s\n", err);
  }
  if (!ok) {
    st.failed = 1;
    return 0;
  }
  st.loaded = 1;
  for (int i = 0; i < st.chain.pass_count; ++i) {
    const PfxPass& p = st.chain.passes[i];
    st.wants_history[i] = 0;
    for (int k = 0; k < p.input_count; ++k)
      if (p.inputs[k].source == PFX_SRC_HISTORY) st.wants_history[i] = 1;
  }
  if (stage == kStageUser) {
    std::printf("tessivane: post shader '%s' (%d passes%s)\n", s_pfx_user_path, st.chain.pass_count,
                st.chain.uses_mask ? ", mask" : "");
    std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "parsed: %d passes", st.chain.pass_count);
  }
  return 1;
}


// The pass's program, built at its first run. 0 when it does not build.
GLuint pass_program(PfxStage& st, int i) {
  if (st.prog[i]) return st.prog[i];
  const PfxPass& p = st.chain.passes[i];
  char* src = pfx_pass_source(&p);
  const GLuint prog = src ? build_program_ex(kPresentVs, src, 0) : 0;
  std::free(src);
  if (!prog) return 0;
  st.prog[i] = prog;
  GLint* loc = st.loc[i];
  loc[kLocRcp] = p_glGetUniformLocation(prog, "u_rcp");
  loc[kLocSize] = p_glGetUniformLocation(prog, "u_size");
  loc[kLocOrg] = p_glGetUniformLocation(prog, "u_org");
  loc[kLocUvRect] = p_glGetUniformLocation(prog, "u_uv_rect");
  // Unused slots get -1, the value GL itself gives for a uniform the linker dropped, and run_stage
  // skips both alike.
  for (int k = 0; k < 4; ++k)
    loc[kLocSampler0 + k] = k < p.input_count ? p_glGetUniformLocation(prog, p.inputs[k].name) : -1;
  for (int k = 0; k < 8; ++k)
    loc[kLocUniform0 + k] = k < p.uniform_count ? p_glGetUniformLocation(prog, p.uniforms[k].name) : -1;
  loc[kLocTime] = p_glGetUniformLocation(prog, "u_time");
  loc[kLocProj] = p_glGetUniformLocation(prog, "u_proj");
  return prog;
}

// A framebuffer with tex as its only colour attachment, created when missing.
void attach_fbo(GLuint* fbo, GLuint tex) {
  if (!*fbo) p_glGenFramebuffers(1, fbo);
  // The framebuffer stays bound on return; the history clear in run_stage relies on that.
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
}

// The window rectangle of the default framebuffer blitted into fbo's (0, 0, dw, dh).
void blit_window_rect(GLuint fbo, int x, int y, int w, int h, int dw, int dh, GLenum filter) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, fbo);
  p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, filter);
}

// The console's projection as (fov, centre x, centre y, aspect) of the rectangle.
void proj_uniform(float aspect, float out[4]) {
  GtePostfxProjection pr{};
  // Defaults for when no projection can be read: a centred 320 by 240 screen, the offsets in 16.16
  // fixed point.
  int32_t h = 256, ofx = 160 * 65536, ofy = 120 * 65536;
  if (gte_postfx_projection_read(&pr)) h = int32_t(pr.h), ofx = pr.ofx, ofy = pr.ofy;
  // h 256 gives 240 / 256 = 0.9375, which is also the fallback for h 0. An ofx of 200 with aspect
  // 4/3 gives 0.5 + 40 / 320 = 0.625. ofy counts down from the top, so it is flipped: 60 gives
  // 0.75.
  out[0] = h > 0 ? 240.0f / float(h) : 0.9375f;
  out[1] = 0.5f + (float(ofx) / 65536.0f - 160.0f) / (240.0f * aspect);
  out[2] = ofy > 0 ? 1.0f - (float(ofy) / 65536.0f) / 240.0f : 0.5f;
  out[3] = aspect;
}

const char kMaskFs[] = R"(#version 330 core
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Window pixel f of the map reads source texel (sx, sy); the source's rows run top-down. Depth maps
// turn the stored depth into a console screen depth, 0 for the background and 2D draws.
#define TV_PFX_MAP_FS(VALUE)                                                                        \
  "#version 330 core\n"                                                                            \
  "uniform sampler2D u_s;\n"                                                                       \
  "uniform ivec4 u_src;\n"                                                                         \
  "uniform ivec4 u_dst;\n"                                                                         \
  "out vec4 o;\n"                                                                                  \
  "void main() {\n"                                                                                \
  "  vec2 f = gl_FragCoord.xy;\n"                                                                  \
  "  int sx = u_src.x + int(floor((f.x - float(u_dst.x)) * float(u_src.z - u_src.x) / float(u_dst.y)));\n" \
  "  int sy = u_src.y + int(floor((float(u_dst.z) - f.y) * float(u_src.w - u_src.y) / float(u_dst.z)));\n" \
  "  sx = clamp(sx, u_src.x, max(u_src.x, u_src.z - 1));\n"                                         \
  "  sy = clamp(sy, u_src.y, max(u_src.y, u_src.w - 1));\n"                                         \
  "  float d = texelFetch(u_s, ivec2(sx, sy), 0).r;\n"                                             \
  "  o = vec4(" VALUE ");\n"                                                                       \
  "}\n"

// The mask passes its texel through unchanged. u_dst holds first column, width and height. With a
// 480-row map over source rows 0..240, the bottom pixel at 0.5 reads row floor(479.5 * 240 / 480)
// = 239, which turns the picture upright in GL's bottom-up window.
const char kMaskMapFs[] = TV_PFX_MAP_FS("d");
const char kDepthMapFs[] =
    TV_PFX_MAP_FS("d >= 0.999999 || abs(d - 0.5) < 0.000001 ? 0.0 : 256.0 / max(1.0 - d, 0.000001) - 256.0");
#undef TV_PFX_MAP_FS

MapUniforms map_uniforms(GLuint prog) {
  return {p_glGetUniformLocation(prog, "u_s"), p_glGetUniformLocation(prog, "u_src"),
          p_glGetUniformLocation(prog, "u_dst")};
}

// A failed build is remembered until postfx_free_objects, so the shaders are not compiled again at
// each present. The depth map has its own flag, so either map works without the other.
bool mask_programs() {
  if (s_mask_prog && s_mask_map_prog) return true;
  if (s_mask_progs_failed) return false;
  if (!s_mask_prog) s_mask_prog = build_program_ex(kPresentVs, kMaskFs, 0);
  if (!s_mask_map_prog) s_mask_map_prog = build_program_ex(kPresentVs, kMaskMapFs, 0);
  if (!s_mask_prog || !s_mask_map_prog) {
    s_mask_progs_failed = 1;
    return false;
  }
  s_mask_u_v = p_glGetUniformLocation(s_mask_prog, "u_v");
  s_mask_map_u = map_uniforms(s_mask_map_prog);
  return true;
}

bool depth_program() {
  if (s_depth_map_prog) return true;
  if (s_depth_prog_failed) return false;
  s_depth_map_prog = build_program_ex(kPresentVs, kDepthMapFs, 0);
  if (!s_depth_map_prog) {
    s_depth_prog_failed = 1;
    return false;
  }
  s_depth_map_u = map_uniforms(s_depth_map_prog);
  return true;
}

void draw_triangle() {
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

// 1 exactly where the scene's stencil holds the bloom-source bit, over the source's texel rectangle.
void pfx_surf_mask(int i, const PfxSource& src) {
  PfxSurface& sf = s_smask[i];
  // The scene's renderbuffer is attached directly, so the stencil is read without a copy. A
  // different renderbuffer or size calls for a new attachment and a texture of matching size.
  if (sf.rb != src.rb || sf.w != src.tw || sf.h != src.th || !sf.fbo) {
    pfx_tex_alloc(&sf.tex, src.tw, src.th, -1, 1);
    if (!sf.fbo) p_glGenFramebuffers(1, &sf.fbo);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, sf.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sf.tex, 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, src.rb);
    sf.rb = src.rb, sf.w = src.tw, sf.h = src.th;
  }
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, sf.fbo);
  glViewport(src.rect[0], src.rect[1], src.rect[2] - src.rect[0], src.rect[3] - src.rect[1]);
  p_glUseProgram(s_mask_prog);
  // Two draws: the first writes 0 over the whole rectangle with the stencil test off, as
  // postfx_present left it; the second writes 1 where the test passes.
  p_glUniform1f(s_mask_u_v, 0.0f);
  draw_triangle();
  gl_cap(GL_STENCIL_TEST, 1);
  // The renderbuffer is still the scene's, so stencil writes are masked off; the full mask is put
  // back below.
  glStencilMask(0);
  // Compares bit value 2 alone: a stencil of 3 passes, 1 does not.
  glStencilFunc(GL_EQUAL, 2, 2);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  p_glUniform1f(s_mask_u_v, 1.0f);
  draw_triangle();
  gl_cap(GL_STENCIL_TEST, 0);
  glStencilMask(0xFF);
}

// The scene's depth buffer copied into a texture the map can read.
void pfx_surf_depth(int i, const PfxSource& src) {
  PfxSurface& sf = s_sdepth[i];
  if (sf.rb != src.rb || sf.w != src.tw || sf.h != src.th || !sf.fbo) {
    if (!sf.tex) glGenTextures(1, &sf.tex);
    glBindTexture(GL_TEXTURE_2D, sf.tex);
    // GL allows a depth blit only between matching depth formats and with GL_NEAREST, so this
    // format has to agree with the scene's renderbuffer.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, src.tw, src.th, 0, GL_DEPTH_STENCIL,
                 GL_UNSIGNED_INT_24_8, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (!sf.fbo) p_glGenFramebuffers(1, &sf.fbo);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, sf.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, sf.tex, 0);
    sf.rb = src.rb, sf.w = src.tw, sf.h = src.th;
  }
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, src.fbo);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, sf.fbo);
  p_glBlitFramebuffer(0, 0, src.tw, src.th, 0, 0, src.tw, src.th, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
}

// Draws surface texture tex over map columns x0..x1 of a map of height h.
void pfx_map(GLuint prog, const MapUniforms& u, GLuint map_fbo, GLuint tex, const int* rect, int x0, int x1, int h) {
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, map_fbo);
  // The viewport limits the draw to these columns, which lets the centre overlay the main source
  // without touching the sides.
  glViewport(x0, 0, x1 - x0, h);
  p_glUseProgram(prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  p_glUniform1i(u.s, 0);
  p_glUniform4i(u.src, rect[0], rect[1], rect[2], rect[3]);
  p_glUniform4i(u.dst, x0, x1 - x0, h, 0);
  draw_triangle();
}

// The map texture at the clipped size; false when it was (re)made (its content is gone).
bool map_target(GLuint* tex, GLuint* fbo, int format, int* mw, int* mh, int w, int h) {
  if (*tex && *mw == w && *mh == h) return true;
  pfx_tex_alloc(tex, w, h, format, 1);
  attach_fbo(fbo, *tex);
  *mw = w, *mh = h;
  return false;
}

// Mask (depth false) or depth map of this call. Gives whether the map may be read.
bool build_map(bool depth, int rebuild, int w, int h) {
  if (depth ? !depth_program() : !mask_programs()) return false;
  GLuint* tex = depth ? &s_depth_tex : &s_mask_tex;
  GLuint* fbo = depth ? &s_depth_fbo : &s_mask_fbo;
  int* ok = depth ? &s_depth_ok : &s_mask_ok;
  // A remade map has lost its content, so ok drops to 0 until a rebuild with a noted source fills
  // it.
  if (!map_target(tex, fbo, depth ? -2 : -1, depth ? &s_depth_w : &s_mask_w, depth ? &s_depth_h : &s_mask_h, w, h))
    *ok = 0;
  if (rebuild && s_mask_src_valid) {
    const PfxSource* srcs[2] = {&s_mask_src, s_mask_ctr_valid ? &s_mask_ctr : nullptr};
    for (int i = 0; i < 2; ++i)
      if (srcs[i]) depth ? pfx_surf_depth(i, *srcs[i]) : pfx_surf_mask(i, *srcs[i]);
    for (int i = 0; i < 2; ++i) {
      if (!srcs[i]) continue;
      // Source 0 covers the full width, source 1 its own span: with w 1280 and fractions 0.125 and
      // 0.875, columns 160 up to 1120. The centre is drawn second, so it wins where they overlap.
      const int x0 = i ? int(std::lround(w * srcs[i]->x0)) : 0, x1 = i ? int(std::lround(w * srcs[i]->x1)) : w;
      if (x1 <= x0) continue;
      const GLuint surf = depth ? s_sdepth[i].tex : s_smask[i].tex;
      pfx_map(depth ? s_depth_map_prog : s_mask_map_prog, depth ? s_depth_map_u : s_mask_map_u, *fbo, surf,
              srcs[i]->rect, x0, x1, h);
    }
    *ok = 1;
  }
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  return *ok != 0;
}

bool stage_wanted(int i, int real) {
  switch (i) {
    case kStageBloom: return s_bloom > 0;
    case kStageUser: return s_pfx_user_path[0] != '\0';
    // Both FXAA stages sit out generated frames; bloom and the preset run on those too.
    case kStageFxaa: return s_post_aa == 1 && real;
    default: return s_post_aa == 2 && real;
  }
}

// Runs one loaded stage; false when a pass failed to build (the stage is then off).
bool run_stage(int si, int real, int x, int y, int w, int h) {
  PfxStage& st = s_pfx[si];
  PfxChain& c = st.chain;
  // Bloom's settings are written into the chain on each run, so a new strength needs no parsing. A
  // live value of the same name still replaces them below.
  if (si == kStageBloom) {
    for (int i = 0; i < c.pass_count; ++i)
      for (int k = 0; k < c.passes[i].uniform_count; ++k) {
        PfxUniform& u = c.passes[i].uniforms[k];
        if (std::strcmp(u.name, "u_strength") == 0) u.count = 1, u.v[0] = s_bloom;
        if (std::strcmp(u.name, "u_thr") == 0) u.count = 1, u.v[0] = s_bloom_thr;
      }
  }
  if (!st.start) st.start = SDL_GetPerformanceCounter();
  const double t = double(SDL_GetPerformanceCounter() - st.start) / double(SDL_GetPerformanceFrequency());
  float proj[4];
  proj_uniform(float(w) / float(h), proj);
  // The window copy is made at most once per stage, when a pass first asks for it. Passes before
  // the last draw elsewhere, so the picture is still unchanged at that point.
  bool copied = false;
  for (int i = 0; i < c.pass_count; ++i) {
    const PfxPass& p = c.passes[i];
    const bool last = i == c.pass_count - 1;
    const GLuint prog = pass_program(st, i);
    if (!prog) {
      std::printf("tessivane: post effect '%s' pass '%s' did not compile; effect off\n", c.name, p.name);
      if (si == kStageUser)
        std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "pass '%s' did not compile", p.name);
      // The window has not been drawn to by this stage yet, as that is left to the last pass, so
      // the picture stays as it was.
      st.failed = 1;
      return false;
    }
    // Sizes round down but not below 1: width 1278 at scale 0.25 gives 319. The last pass ignores
    // scale because it draws straight into the rectangle.
    const int ow = last ? w : std::max(1, int(float(w) * p.scale));
    const int oh = last ? h : std::max(1, int(float(h) * p.scale));
    if (!last) {
      // A generated frame keeps the pass's output from before, provided the target exists at the
      // current size; otherwise the pass runs regardless of its mark.
      if (!real && p.generated == 1 && st.out_fbo[i] && st.out_w[i] == ow && st.out_h[i] == oh) {
        ++s_pfx_reused;
        continue;
      }
      if (st.out_w[i] != ow || st.out_h[i] != oh || !st.out_tex[i]) {
        pfx_tex_alloc(&st.out_tex[i], ow, oh, p.format, p.filter);
        attach_fbo(&st.out_fbo[i], st.out_tex[i]);
        st.out_w[i] = ow, st.out_h[i] = oh;
      }
    }
    for (int k = 0; k < p.input_count; ++k) {
      const int src = p.inputs[k].source;
      GLuint tex = 0;
      if (src == PFX_SRC_SOURCE) {
        if (!copied) {
          if (s_post_copy_w != w || s_post_copy_h != h || !s_post_copy_tex) {
            pfx_tex_alloc(&s_post_copy_tex, w, h, 0, 0);
            attach_fbo(&s_post_copy_fbo, s_post_copy_tex);
            s_post_copy_w = w, s_post_copy_h = h;
          }
          blit_window_rect(s_post_copy_fbo, x, y, w, h, w, h, GL_NEAREST);
          copied = true;
        }
        tex = s_post_copy_tex;
      } else if (src == PFX_SRC_SOURCE_DOWN) {
        if (st.down_w[i] != ow || st.down_h[i] != oh || !st.down_tex[i]) {
          pfx_tex_alloc(&st.down_tex[i], ow, oh, 0, 0);
          attach_fbo(&st.down_fbo[i], st.down_tex[i]);
          st.down_w[i] = ow, st.down_h[i] = oh;
        }
        blit_window_rect(st.down_fbo[i], x, y, w, h, ow, oh, GL_LINEAR);
        tex = st.down_tex[i];
      } else if (src == PFX_SRC_MASK) {
        tex = s_mask_tex;
      } else if (src == PFX_SRC_DEPTH) {
        tex = s_depth_tex;
      } else if (src == PFX_SRC_HISTORY) {
        tex = st.hist_tex[i];
      } else if (src >= 0 && src < PFX_MAX_PASSES) {
        tex = st.out_tex[src];
      }
      p_glActiveTexture(GL_TEXTURE0 + k);
      glBindTexture(GL_TEXTURE_2D, tex);
    }
    if (st.wants_history[i] && (st.hist_w[i] != ow || st.hist_h[i] != oh || !st.hist_tex[i])) {
      pfx_tex_alloc(&st.hist_tex[i], ow, oh, p.format, p.filter);
      attach_fbo(&st.hist_fbo[i], st.hist_tex[i]);
      st.hist_w[i] = ow, st.hist_h[i] = oh;
      // New texture storage has undefined content, so it is cleared to zero. glClear honours the
      // scissor test, which postfx_present has switched off, and the previous clear colour is put
      // back.
      GLfloat saved[4];
      glGetFloatv(GL_COLOR_CLEAR_VALUE, saved);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glClearColor(saved[0], saved[1], saved[2], saved[3]);
    }
    if (last) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glViewport(x, y, w, h);
    } else {
      p_glBindFramebuffer_raw(GL_FRAMEBUFFER, st.out_fbo[i]);
      glViewport(0, 0, ow, oh);
    }
    p_glUseProgram(prog);
    const GLint* loc = st.loc[i];
    for (int k = 0; k < p.input_count; ++k)
      if (loc[kLocSampler0 + k] >= 0) p_glUniform1i(loc[kLocSampler0 + k], k);
    if (loc[kLocRcp] >= 0) p_glUniform2f(loc[kLocRcp], 1.0f / float(ow), 1.0f / float(oh));
    if (loc[kLocSize] >= 0) p_glUniform2f(loc[kLocSize], float(ow), float(oh));
    // Origin of the output within its framebuffer: the last pass starts at (x, y) in the window,
    // the others at 0.
    if (loc[kLocOrg] >= 0) p_glUniform2i(loc[kLocOrg], last ? x : 0, last ? y : 0);
    if (loc[kLocProj] >= 0) p_glUniform4f(loc[kLocProj], proj[0], proj[1], proj[2], proj[3]);
    if (loc[kLocTime] >= 0) p_glUniform1f(loc[kLocTime], float(t));
    for (int k = 0; k < p.uniform_count; ++k) {
      const GLint l = loc[kLocUniform0 + k];
      if (l < 0) continue;
      const PfxUniform& u = p.uniforms[k];
      // A live value replaces the numbers but not the count: for a preset uniform of 2 values,
      // just the first two of the four are sent. The chain itself is not altered.
      float v[4] = {u.v[0], u.v[1], u.v[2], u.v[3]};
      live_value(u.name, v);
      switch (u.count) {
        case 1: p_glUniform1f(l, v[0]); break;
        case 2: p_glUniform2f(l, v[0], v[1]); break;
        case 3: p_glUniform3f(l, v[0], v[1], v[2]); break;
        default: p_glUniform4f(l, v[0], v[1], v[2], v[3]); break;
      }
    }
    if (loc[kLocUvRect] >= 0) p_glUniform4f(loc[kLocUvRect], 0.0f, 1.0f, 1.0f, 0.0f);
    if (p.blend == 1) {
      gl_cap(GL_BLEND, 1);
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      // Screen blend: src + dst * (1 - src), so 0.5 over 0.5 gives 0.75. The alpha factors leave
      // the window's alpha as it was.
      p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
    }
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (p.blend == 1) gl_cap(GL_BLEND, 0);
    // Only real frames update the history, so a generated frame reads the last real output without
    // replacing it. The last pass has no texture of its own and is copied back from the window.
    if (real && st.wants_history[i]) {
      if (last)
        blit_window_rect(st.hist_fbo[i], x, y, w, h, ow, oh, GL_NEAREST);
      else {
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, st.out_fbo[i]);
        p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, st.hist_fbo[i]);
        p_glBlitFramebuffer(0, 0, ow, oh, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
    }
  }
  // Unbinding keeps these textures from still being bound as inputs when they are drawn into
  // later. Counting down leaves unit 0 active.
  for (int k = 3; k >= 0; --k) {
    p_glActiveTexture(GL_TEXTURE0 + k);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  return true;
}

}  // namespace

// Looks at settings alone; a stage that failed to load or compile still counts as active.
int postfx_active() { return s_bloom > 0 || s_pfx_user_path[0] != '\0' || s_post_aa == 1 || s_post_aa == 2; }

// Formats 0 and 1 are the preset formats, -1 and -2 the one-channel mask and depth maps. An
// existing name is kept and gets new storage, so earlier content is lost. The filters use no
// mipmaps because level 0 is the only one allocated.
void pfx_tex_alloc(GLuint* tex, int w, int h, int format, int nearest) {
  if (!*tex) glGenTextures(1, tex);
  glBindTexture(GL_TEXTURE_2D, *tex);
  switch (format) {
    case 1: glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr); break;
    case -2: glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, w, h, 0, GL_RED, GL_FLOAT, nullptr); break;
    case -1: glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr); break;
    default: glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); break;
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Converts a rectangle in an lw by lh space to texels of tex, whose real size is queried. With lw
// 1024 and a 4096-wide texture, x 320 and w 320 give 1280 and 2560. Edges are rounded one by one,
// so adjoining rectangles stay adjoined. lw and lh must not be 0.
void pfx_rect_px(GLuint tex, int x, int y, int w, int h, int* rect, int lw, int lh, int* tw_out, int* th_out) {
  GLint tw = 0, th = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  const auto map = [](int v, int t, int l) { return int(std::lround(double(v) * t / l)); };
  rect[0] = map(x, tw, lw), rect[1] = map(y, th, lh);
  rect[2] = map(x + w, tw, lw), rect[3] = map(y + h, th, lh);
  if (tw_out) *tw_out = tw;
  if (th_out) *th_out = th;
}

namespace {

// Fills one source with the scene's own depth-stencil (the high-resolution target's, a window
// tile's or a wide target's); false when the framebuffer has none.
bool note_into(PfxSource& s, GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh) {
  if ((!s_bcls_on && !s_pfx_depth_on) || !fbo || !tex || lw <= 0 || lh <= 0) return false;
  GLint type = GL_NONE, rb = 0;
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, fbo);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  // Other attachment types leave rb at 0 and are refused, since pfx_surf_mask attaches the object
  // as a renderbuffer.
  if (type == GL_RENDERBUFFER)
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &rb);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!rb) return false;
  s.fbo = fbo, s.rb = GLuint(rb);
  pfx_rect_px(tex, x, y, w, h, s.rect, lw, lh, &s.tw, &s.th);
  return true;
}

}  // namespace

void postfx_note_source(GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh) {
  // Call order: this first, then postfx_note_center if there is one, then postfx_present, which
  // uses up both. Noting a main source drops an older centre.
  s_mask_src_valid = s_mask_ctr_valid = 0;
  if (!note_into(s_mask_src, fbo, tex, x, y, w, h, lw, lh)) return;
  s_mask_src.x0 = 0.0f, s_mask_src.x1 = 1.0f;
  s_mask_src_valid = 1;
}

void postfx_note_center(GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh, float x0, float x1) {
  s_mask_ctr_valid = 0;
  // The centre only adds to a main source of the same present.
  if (!s_mask_src_valid || !note_into(s_mask_ctr, fbo, tex, x, y, w, h, lw, lh)) return;
  s_mask_ctr.x0 = x0, s_mask_ctr.x1 = x1;
  s_mask_ctr_valid = 1;
}

// Clips the rectangle to the window, runs the wanted stages in order, then puts back the blend,
// stencil, depth, scissor and viewport state. rebuild asks for new maps from the noted source;
// real is 0 for generated frames.
void postfx_present(int rebuild, int real, int x, int y, int w, int h) {
  s_last_nstages = 0;
  if (!s_ctx) {
    s_mask_src_valid = 0;
    return;
  }
  int W, H;
  present_window_size(&W, &H);
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  if (x + w > W) w = W - x;
  if (y + h > H) h = H - y;
  // Rectangles under 8 pixels either way are skipped; the noted source is still dropped so that a
  // later call cannot use a stale one.
  if (w <= 7 || h <= 7) {
    s_mask_src_valid = 0;
    return;
  }
  const int blend = gl_cap_enabled(GL_BLEND), stencil = gl_cap_enabled(GL_STENCIL_TEST);
  const GLboolean depth = glIsEnabled(GL_DEPTH_TEST), scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  gl_cap(GL_BLEND, 0);
  gl_cap(GL_STENCIL_TEST, 0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  // -1 means not tried yet in this call, 0 not available, 1 ready; the stages share one build of
  // each map.
  int mask_state = -1, depth_state = -1;
  for (int si = 0; si < kStages; ++si) {
    if (!stage_wanted(si, real)) continue;
    PfxStage& st = s_pfx[si];
    if (st.failed) continue;
    if (!st.loaded && !pfx_stage_load(si)) continue;
    // The window-size maps come from the noted source's scene, once per call; without them these
    // stages wait.
    if (st.chain.uses_mask && mask_state < 0) mask_state = build_map(false, rebuild, w, h);
    if (st.chain.uses_depth && depth_state < 0) depth_state = build_map(true, rebuild, w, h);
    if ((st.chain.uses_mask && !mask_state) || (st.chain.uses_depth && !depth_state)) continue;
    if (!run_stage(si, real, x, y, w, h)) continue;
    if (si == kStageBloom) ++s_bloom_passes;
    if (si == kStageFxaa || si == kStageFxaaHq) ++s_paa_passes;
    s_last_stages[s_last_nstages++] = si;
  }
  s_mask_src_valid = s_mask_ctr_valid = 0;
  gl_cap(GL_BLEND, blend);
  gl_cap(GL_STENCIL_TEST, stencil);
  if (depth) glEnable(GL_DEPTH_TEST);
  if (scissor) glEnable(GL_SCISSOR_TEST);
  glViewport(vp[0], vp[1], vp[2], vp[3]);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glActiveTexture(GL_TEXTURE0);
}

int postfx_last_stages(int* out) {
  for (int i = 0; i < s_last_nstages; ++i) out[i] = s_last_stages[i];
  return s_last_nstages;
}

// Drops the GL objects but keeps settings and parsed chains, so the next present builds them
// again. Shader failures of the map programs are forgotten, those of stages are not.
void postfx_free_objects() {
  for (PfxStage& st : s_pfx) stage_free_objects(st);
  delete_tex_fbo(&s_post_copy_tex, &s_post_copy_fbo);
  delete_tex_fbo(&s_mask_tex, &s_mask_fbo);
  delete_tex_fbo(&s_depth_tex, &s_depth_fbo);
  for (int i = 0; i < 2; ++i) {
    delete_tex_fbo(&s_smask[i].tex, &s_smask[i].fbo);
    delete_tex_fbo(&s_sdepth[i].tex, &s_sdepth[i].fbo);
    s_smask[i] = s_sdepth[i] = {};
  }
  for (GLuint* prog : {&s_mask_prog, &s_mask_map_prog, &s_depth_map_prog}) {
    if (*prog && s_ctx && p_glDeleteProgram) p_glDeleteProgram(*prog);
    *prog = 0;
  }
  s_mask_progs_failed = s_depth_prog_failed = 0;
  s_post_copy_w = s_post_copy_h = s_mask_w = s_mask_h = s_depth_w = s_depth_h = 0;
  s_mask_ok = s_depth_ok = s_mask_src_valid = s_mask_ctr_valid = 0;
}

// ---- Settings ----

void gl_renderer_set_post_shader(const char* path) {
  gl_rth_guard("post_shader");
  PfxStage& st = s_pfx[kStageUser];
  // Once PSX_POST_SHADER has been seen it fixes the path, and the argument of later calls is
  // ignored. Otherwise each call resets the stage, so passing the same path again reloads an
  // edited file.
  if (!s_pfx_user_env) {
    if (psx_env_present("PSX_POST_SHADER")) {
      std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", psx_env_get("PSX_POST_SHADER"));
      s_pfx_user_env = 1;
    } else {
      stage_reset(st);
      std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", path ? path : "");
    }
  }
  // Parsed now and not at the first present, so the status is known at once; the update must
  // follow because it reads what the chain uses.
  if (s_pfx_user_path[0] && !st.loaded && !st.failed) pfx_stage_load(kStageUser);
  pfx_mask_wanted_update();
}

int gl_renderer_post_shader_loaded() {
  gl_rth_guard("post_shader");
  const PfxStage& st = s_pfx[kStageUser];
  return st.loaded && !st.failed;
}

namespace {

// Appends to a bounded buffer; false once a piece does not fit.
struct JsonOut {
  char* buf;
  int size, len = 0;
  bool put(const char* s, size_t n) {
    // Room for the NUL is included: with 6 bytes left, 5 characters fit and 6 are refused.
    if (size_t(size - len) <= n) return false;
    std::memcpy(buf + len, s, n);
    len += int(n);
    buf[len] = '\0';
    return true;
  }
  bool put(const char* s) { return put(s, std::strlen(s)); }
  bool str(const char* s) {
    if (!put("\"")) return false;
    const size_t n = std::strlen(s);
    size_t used = 0;
    len += int(psx::json_escape(buf + len, size_t(size - len), s, n, &used));
    return used == n && put("\"");
  }
};

}  // namespace

// Writes the members path, status and uniforms without outer braces, for a caller to place in an
// object. Gives the length, or 0 with an empty buffer when anything does not fit.
int gl_renderer_post_shader_debug(char* buffer, int size) {
  gl_rth_guard("post_shader_debug");
  if (!buffer || size < 1) return 0;
  PfxLiveUniform live[16];
  int n;
  {
    // Copied under the lock and formatted after it, so psx_host_set_post_uniform does not spin for
    // long.
    LiveLock lock;
    n = s_pfx_nlive;
    std::memcpy(live, s_pfx_live, sizeof live);
  }
  JsonOut o{buffer, size};
  buffer[0] = '\0';
  bool ok = o.put("\"path\":") && o.str(s_pfx_user_path) && o.put(",\"status\":") && o.str(s_pfx_user_status) &&
            o.put(",\"uniforms\":{");
  for (int i = 0; ok && i < n; ++i) {
    ok = (i == 0 || o.put(",")) && o.str(live[i].name) && o.put(":[");
    for (int k = 0; ok && k < 4; ++k) {
      if (!std::isfinite(live[i].v[k])) ok = false;
      char num[32];
      std::snprintf(num, sizeof num, "%s%.9g", k ? "," : "", double(live[i].v[k]));
      ok = ok && o.put(num);
    }
    ok = ok && o.put("]");
  }
  ok = ok && o.put("}");
  if (!ok) {
    buffer[0] = '\0';
    return 0;
  }
  return o.len;
}

void gl_renderer_set_bloom(float strength) {
  gl_rth_guard("set_bloom");
  const char* env = psx_env_get("PSX_BLOOM");
  if (env && env[0]) strength = std::strtof(env, nullptr);
  // A non-empty PSX_BLOOM has replaced the argument by now, so both are limited to 0..2 here. The
  // negated test also turns NaN into 0.
  if (!(strength >= 0.0f)) strength = 0.0f;
  if (strength > 2.0f) strength = 2.0f;
  s_bloom = strength;
  pfx_mask_wanted_update();
}

float gl_renderer_get_bloom() { return s_bloom; }

void gl_renderer_bloom_debug(int, PfxBloomStats* out, float strength, float threshold) {
  gl_rth_guard("bloom_debug");
  // A strength outside 0..2 or a threshold not above 0 leaves that setting alone, so -1 and 0 just
  // read the statistics.
  if (strength >= 0.0f && strength <= 2.0f) {
    s_bloom = strength;
    pfx_mask_wanted_update();
  }
  if (threshold > 0.0f) s_bloom_thr = threshold;
  if (out) *out = PfxBloomStats{s_bloom, s_bloom_thr, s_bloom_passes, 0, 0.0, 0.0, 0, s_pfx_reused};
}

int gl_renderer_set_post_aa(int mode) {
  gl_rth_guard("post_aa");
  // The cast makes negative modes huge, so -1 ends up as 0 like any other unknown mode. 1 is FXAA,
  // 2 FXAA HQ.
  s_post_aa = unsigned(mode) <= 2u ? mode : 0;
  return 1;
}

int gl_renderer_post_aa() {
  gl_rth_guard("post_aa");
  return s_post_aa;
}

uint64_t gl_renderer_post_aa_passes() {
  gl_rth_guard("post_aa_stats");
  return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us() { return 0.0; }

void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w) {
  // Names of up to 31 characters fit name[32] with the NUL; longer ones are refused, not cut, as a
  // cut name could hit another uniform.
  if (!name || !name[0] || std::strlen(name) > 31) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w)) return;
  LiveLock lock;
  int i = 0;
  while (i < s_pfx_nlive && std::strcmp(s_pfx_live[i].name, name) != 0) ++i;
  if (i == s_pfx_nlive) {
    // A 17th name is dropped, while known names can still be changed with the table full.
    if (s_pfx_nlive == 16) return;
    std::snprintf(s_pfx_live[i].name, sizeof s_pfx_live[i].name, "%s", name);
    ++s_pfx_nlive;
  }
  const float v[4] = {x, y, z, w};
  std::memcpy(s_pfx_live[i].v, v, sizeof v);
}
