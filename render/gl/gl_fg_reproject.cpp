// Reprojection: a generated picture made by warping the finished image of a real frame by the fitted
// camera, one grid cell per guest pixel, over a depth-and-class buffer rebuilt from the frame's
// triangles. The older frame's image fills what the newer one uncovers; HUD and anything that
// cannot be placed is copied unwarped, and moving objects are drawn again by the caller.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "render/gl/gl_fg_internal.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_wide.h"
#include "render/gl/render_thread.h"
#include "render/wide/wide_state.h"

// Keeps the finished images of two captures and draws an in-between picture from them at a given
// phase. rp_capture fills the two slots in turn, and fg_reproject finds its images there by list,
// flip, scale and size, falling back when the newer one is absent. It sorts each frame's triangles
// into classes, gathers them in one shared vertex array and rasterises them into a class buffer,
// which is reused until its key changes. A grid warp then moves the placeable cells, and a resolve
// pass settles the other classes. rp_resources must have succeeded first; rp_free drops
// everything, captured images included.
int s_rp_ls_li[2] = {-1, -1}, s_rp_ls_S[2] = {}, s_rp_ls_w[2] = {}, s_rp_ls_h[2] = {}, s_rp_ls_new = 0;
uint64_t s_rp_ls_flip[2] = {};
GLuint s_rp_ls_fbo[2] = {}, s_rp_ls_tex[2] = {};
// Figures of the latest passes: vertices in the newer class pass, its depth scale, and the
// milliseconds spent on the CPU in the class pass and in warp plus resolve. Each is stored
// relaxed, so a reader on another thread may see values from different frames.
std::atomic<uint32_t> s_rp_zn{0};
std::atomic<double> s_rp_pzs_last{0}, s_rp_t_z{0}, s_rp_t_w{0};
// Debug value 1 makes the warp paint source coordinates instead of the image, and 2 makes the
// resolve paint one colour per class. The second flag stops class 3 from reading the older image.
int s_rp_dbg = 0, s_rp_noprev = 0;

namespace {

// The last vertex array has no attributes enabled. The warp and resolve shaders build positions
// from gl_VertexID, yet a core profile still needs a vertex array bound to draw.
GLuint s_rp_zprog = 0, s_rp_wprog = 0, s_rp_rprog = 0, s_rp_vao = 0, s_rp_vbo = 0, s_rp_evao = 0;
GLuint s_rp_ztex = 0, s_rp_zrb = 0, s_rp_zfbo = 0, s_rp_ztex2 = 0, s_rp_zrb2 = 0, s_rp_zfbo2 = 0;
int s_rp_zw = 0, s_rp_zh = 0, s_rp_zw2 = 0, s_rp_zh2 = 0;
float* s_rp_v = nullptr;
size_t s_rp_vcap = 0;  // floats
// Keys of the frames the two class buffers hold. Zero marks contents that must not be reused.
uint64_t s_rp_key = 0, s_rp_key2 = 0;
// One byte per primitive of the newer list, filled by fg_hud_match. A nonzero byte turns a flat
// primitive from class 0 into class 3.
uint8_t* s_rp_needle = nullptr;
uint32_t s_rp_needle_n = 0;
size_t s_rp_needle_cap = 0;
float* s_rp_pzr = nullptr;
size_t s_rp_pzr_cap = 0;
// Ties a source vertex id of the newer frame to its mark, so that the older frame's triangles can
// be classed by what the same vertex is now.
struct RpVm {
  uint32_t id;
  uint8_t status, view, pad[2];
};
static_assert(sizeof(RpVm) == 8, "source lookup entries are 8 bytes");
RpVm* s_rp_vm = nullptr;
size_t s_rp_vm_cap = 0;

struct {
  GLint size;
} s_zu;
struct {
  GLint z, zsize, zs, grid, size, ox, view, M, dbias, src, srcorg, S, dbg;
} s_wu;
struct {
  GLint src, z, prev, has_prev, zsize, org, srcorg, S, dbg;
} s_ru;

// Places class triangles given in buffer pixels, with a.z as inverse depth. An a.z of 0.001 is
// depth 1000, stored as 1000 / 262144, about 0.0038. Zero means no depth and lands at the front;
// such triangles are drawn without a depth test.
const char* kZVs = R"(#version 330 core
layout(location = 0) in vec4 a;
layout(location = 1) in float av;
uniform vec2 u_size;
out float v_iz;
flat out float v_id;
flat out float v_view;
void main() {
  float d = a.z > 0.0 ? clamp((1.0 / a.z) / 262144.0, 0.0, 0.99999) : 0.0;
  gl_Position = vec4(a.x / u_size.x * 2.0 - 1.0, a.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
  v_iz = a.z;
  v_id = a.w;
  v_view = av;
}
)";
// Writes inverse depth, class and view into the texel. Inverse depth is interpolated because it
// varies linearly across the screen on a flat triangle, which depth itself does not; class and
// view are flat so they never blend into a value between two.
const char* kZFs = R"(#version 330 core
in float v_iz;
flat in float v_id;
flat in float v_view;
out vec4 o;
void main() { o = vec4(v_iz, v_id, v_view, 1.0); }
)";

// Builds six vertices per guest pixel cell and moves them by unprojecting, applying the view's
// camera rows and projecting again. With H 300, depth 1000 and 60 pixels from the centre, X is
// 200; a shift of 50 gives 300 * 250 / 1000 = 75 pixels. New depth is held at 16 or a quarter of
// the old, whichever is more, so the divide stays bounded. A cell is dropped if its corners differ
// in view, if one is not class 1 or 4, or if an edge grows past 1.5 pixels, which is how depth
// breaks avoid being stretched.
const char* kWVs = R"(#version 330 core
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform ivec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
out vec2 v_src;
flat out int v_bad;
vec4 zat(vec2 p) {
  ivec2 t = clamp(ivec2(p * u_zs), ivec2(0), ivec2(u_zsize) - 1);
  return texelFetch(u_z, t, 0);
}
vec3 warp(vec2 p, vec4 z) {
  int vi = int(z.z + 0.5);
  vec4 V = u_view[vi];
  float Z = 1.0 / z.x;
  vec2 rel = p - u_ox;
  vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
  vec3 Q = vec3(dot(u_M[3 * vi].xyz, P) + u_M[3 * vi].w, dot(u_M[3 * vi + 1].xyz, P) + u_M[3 * vi + 1].w,
                dot(u_M[3 * vi + 2].xyz, P) + u_M[3 * vi + 2].w);
  Q.z = max(Q.z, max(16.0, 0.25 * Z));
  return vec3(V.z * Q.x / Q.z + V.x + u_ox.x, V.z * Q.y / Q.z + V.y + u_ox.y, Q.z);
}
bool good(vec4 z) { int c = int(z.y + 0.5); return (c == 1 || c == 4) && z.x > 0.0; }
void main() {
  int cell = gl_VertexID / 6, c = gl_VertexID % 6;
  int gx = u_grid.x - 1;
  vec2 base = vec2(float(cell % gx), float(cell / gx));
  vec2 offs[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
  vec2 p0 = base, p1 = base + vec2(1, 0), p2 = base + vec2(0, 1), p3 = base + vec2(1, 1);
  vec4 z0 = zat(p0), z1 = zat(p1), z2 = zat(p2), z3 = zat(p3);
  bool ok = good(z0) && good(z1) && good(z2) && good(z3) && z0.z == z1.z && z0.z == z2.z && z0.z == z3.z;
  vec2 p = base + offs[c];
  vec2 q = p;
  float depth = 0.0;
  if (ok) {
    vec3 w0 = warp(p0, z0), w1 = warp(p1, z1), w2 = warp(p2, z2), w3 = warp(p3, z3);
    float e = max(max(distance(w0.xy, w1.xy), distance(w0.xy, w2.xy)),
                  max(distance(w1.xy, w3.xy), distance(w2.xy, w3.xy)));
    if (e > 1.5) {
      ok = false;
    } else {
      vec3 w = c == 0 ? w0 : (c == 1 || c == 3) ? w1 : (c == 4) ? w3 : w2;
      q = w.xy;
      depth = clamp(w.z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
    }
  }
  v_src = p;
  v_bad = ok ? 0 : 1;
  gl_Position = vec4(q.x / u_size.x * 2.0 - 1.0, q.y / u_size.y * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
}
)";
// Fetches the source texel at the cell's unwarped position, without filtering. Dropped cells are
// discarded, so they write neither depth nor stencil, and the second warp can still fill those
// pixels.
const char* kWFs = R"(#version 330 core
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
flat in int v_bad;
out vec4 o;
void main() {
  if (v_bad != 0) discard;
  if (u_dbg == 1) {
    o = vec4(fract(v_src / 32.0), 0.5, 1.0);
    return;
  }
  ivec2 t = ivec2((u_srcorg + v_src) * u_S);
  o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);
}
)";

// One triangle reaching past the screen edges covers the whole viewport without a vertex buffer.
const char* kRVs = R"(#version 330 core
void main() {
  vec2 p = gl_VertexID == 1 ? vec2(3.0, -1.0) : gl_VertexID == 2 ? vec2(-1.0, 3.0) : vec2(-1.0, -1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";
// Settles each pixel by the class at its unwarped position. Class 0 is copied in place, over
// whatever the warp put there; class 3 is copied in place from the older image when there is one;
// classes 1, 2 and 4 are discarded and keep what the target already holds. The class buffer has
// two texels per guest pixel, hence 2.0 * q.
const char* kRFs = R"(#version 330 core
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 o;
void main() {
  vec2 pixel = gl_FragCoord.xy;
  vec2 q = (pixel - u_org) / u_S;
  vec4 z = texelFetch(u_z, clamp(ivec2(2.0 * q), ivec2(0), ivec2(u_zsize) - 1), 0);
  int c = int(z.y + 0.5);
  ivec2 t = ivec2(pixel - u_org + u_srcorg * u_S);
  if (u_dbg == 2) {
    o = c == 1 ? vec4(0, 0, 0, 1) : c == 2 ? vec4(1, 1, 0, 1) : c == 3 ? vec4(1, 0, 1, 1)
      : c == 4 ? vec4(1, 0, 0, 1) : vec4(1, 0, 0.5, 1);
    return;
  }
  if (c == 3) {
    o = u_has_prev == 1 ? texelFetch(u_prev, clamp(t, ivec2(0), textureSize(u_prev, 0) - 1), 0)
                        : texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);
    return;
  }
  if (z.y > 0.5) discard;
  o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);
}
)";

double rp_ms_since(uint64_t t0) { return (double)(rt_now_ns() - t0) / 1e6; }

// Zeroing the name makes a second call harmless, which rp_free relies on after a partial build.
void rp_delete_prog(GLuint* p) {
  if (*p && p_glDeleteProgram) p_glDeleteProgram(*p);
  *p = 0;
}

void rp_delete_zbuf(GLuint* tex, GLuint* rb, GLuint* fbo, int* w, int* h) {
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (*rb) p_glDeleteRenderbuffers(1, rb);
  if (*tex) glDeleteTextures(1, tex);
  *tex = *rb = *fbo = 0;
  *w = *h = 0;
}

// A class buffer of w x h texels; 0 when it cannot be completed.
int rp_make_zbuf(GLuint* tex, GLuint* rb, GLuint* fbo, int* bw, int* bh, int w, int h) {
  // The old buffer goes first, which also sets the recorded size to zero. The new size is recorded
  // only on success, so after a failure the caller's size check asks for a rebuild.
  rp_delete_zbuf(tex, rb, fbo, bw, bh);
  *tex = new_texture(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
  p_glGenRenderbuffers(1, rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
  const bool ok = *tex && p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) {
    rp_delete_zbuf(tex, rb, fbo, bw, bh);
    return 0;
  }
  *bw = w, *bh = h;
  fg_setup_guards();
  fg_cost_cold(&s_fg_cost, 3);
  return 1;
}

// Appends one vertex; false when memory runs out.
bool rp_push(size_t* count, float x, float y, float iz, float cls, float view) {
  // Capacity counts floats, five to a vertex. It starts at 65536 vertices and doubles; when
  // realloc fails the old array stays owned and intact.
  if ((*count + 1) * 5 > s_rp_vcap) {
    const size_t cap = s_rp_vcap ? s_rp_vcap * 2 : 65536 * 5;
    auto* v = static_cast<float*>(std::realloc(s_rp_v, cap * sizeof(float)));
    if (!v) return false;
    s_rp_v = v, s_rp_vcap = cap;
  }
  // This order of five floats must match the attribute offsets set in rp_resources, and
  // rp_draw_classes reads the class back from index 3.
  float* o = s_rp_v + *count * 5;
  o[0] = x, o[1] = y, o[2] = iz, o[3] = cls, o[4] = view;
  ++*count;
  return true;
}

// Running out of memory can leave part of a triangle in the array, so callers must give up the
// whole pass on false.
bool rp_push_tri(size_t* count, const float x[3], const float y[3], const float iz[3], int cls, int view) {
  for (int k = 0; k < 3; ++k)
    if (!rp_push(count, x[k], y[k], iz[k], (float)cls, (float)view)) return false;
  return true;
}

// Grows to exactly the wanted element count and keeps the old block on failure. The bytes are
// moved by realloc, so T must be a plain type without constructors or owned members.
template <typename T>
bool rp_grow(T** p, size_t* cap, size_t want) {
  if (want <= *cap) return true;
  auto* n = static_cast<T*>(std::realloc(*p, want * sizeof(T)));
  if (!n) return false;
  *p = n, *cap = want;
  return true;
}

// Values shared by the passes of one fg_reproject call. The fit is borrowed, not owned.
struct RpFrame {
  // Four floats per view: projection centre x and y, projection distance, and a flag that is 1
  // when camera vertices were found for the view.
  float view[16];  // u_view
  // Area of the largest view rectangle, the yardstick for rp_view_big.
  double amax;
  int hoff, S;
  const FgFit* fit;
};

// A view can be warped only if the fit succeeded and its projection was measured from at least one
// camera vertex.
bool rp_view_usable(const RpFrame& f, int v) {
  return v >= 0 && v < 4 && v < f.fit->views && f.fit->view[v].ok && f.view[4 * v + 3] != 0;
}
double rp_view_area(const FgFit* fit, int v) {
  const float* r = fit->view[v].rect;
  return (double)(r[2] - r[0]) * (double)(r[3] - r[1]);
}
// Views under 15 percent of the largest are treated as part of the HUD. Beside a 320 x 240 view
// the limit is 11520, so a 100 x 80 inset of 8000 stays in place.
bool rp_view_big(const RpFrame& f, int v) { return rp_view_area(f.fit, v) >= 0.15 * f.amax; }
// Only the first four views are searched, as the shader arrays hold no more; -1 means the key has
// no view.
int rp_view_of_key(const FgFit* fit, uint32_t key) {
  for (int v = 0; v < fit->views && v < 4; ++v)
    if (fit->view[v].key == key) return v;
  return -1;
}

void rp_box(const FgPrim& p, float* bw, float* bh) {
  *bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
  *bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
}

// Record kinds of the captured lists.
bool rp_is_rect(int kind) { return kind == 13 || kind == 14 || kind == 15; }
bool rp_is_tri(int kind) { return (kind >= 9 && kind <= 12) || kind == 28; }

// A view into the list's own record bytes, valid only while that list is unchanged.
struct RpRec {
  int kind;
  const uint32_t* p;
  uint32_t bytes;
};
// A record starts with two words: the kind in the low 16 bits of the first, and the payload size
// in bytes in the second. The payload follows at byte 8.
RpRec rp_rec(const FgSceneList& l, int r) {
  const uint8_t* e = &l.records[l.offsets[(size_t)r]];
  uint32_t head[2];
  std::memcpy(head, e, 8);
  return RpRec{(int)(head[0] & 0xffff), reinterpret_cast<const uint32_t*>(e + 8), head[1]};
}

// A rectangle record in buffer pixels relative to the list's display origin (shifted by `dx` guest pixels).
bool rp_rect(const FgSceneList& l, const RpRec& r, int dx, float out[4]) {
  // Four words are read below, so shorter payloads are refused.
  if (r.bytes < 16) return false;
  const int32_t x = (int32_t)r.p[0], y = (int32_t)r.p[1], w = (int32_t)r.p[2], h = (int32_t)r.p[3];
  // Coordinates double because the buffer has two texels per guest pixel. With x 100, display
  // origin 0 and dx 53, the left edge is 306.
  out[0] = (float)(2 * (x - l.disp[0] + dx)), out[1] = (float)(2 * (y - l.disp[1]));
  out[2] = (float)(2 * (x + w - l.disp[0] + dx)), out[3] = (float)(2 * (y + h - l.disp[1]));
  // An empty rectangle returns false although `out` has been filled.
  return w > 0 && h > 0;
}

bool rp_push_prim(size_t* count, const FgPrim& p, int dx, const float iz[3], int cls, int view) {
  float x[3], y[3];
  // Triangle positions get only the shift and the doubling; unlike rectangles, no display origin
  // is taken off here.
  for (int k = 0; k < 3; ++k) x[k] = 2 * (p.sx[k] + (float)dx), y[k] = 2 * p.sy[k];
  return rp_push_tri(count, x, y, iz, cls, view);
}

// Draws `n` vertices of the array into a cleared buffer, depth-tested runs for classes 1 and 4.
void rp_draw_classes(GLuint fbo, int w, int h, size_t n) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, w, h);
  // glClear obeys the scissor, the colour mask and the depth mask, so all three are opened before
  // clearing.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // With no vertices the cleared buffer stands as it is: class 0 everywhere, so the resolve copies
  // the whole picture unwarped.
  if (n) {
    p_glUseProgram(s_rp_zprog);
    p_glUniform2f(s_zu.size, (float)w, (float)h);
    p_glBindVertexArray(s_rp_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(n * 5 * sizeof(float)), s_rp_v, GL_STREAM_DRAW);
    glEnable(GL_DEPTH_TEST);
    size_t i = 0;
    // List order is kept by splitting the array into runs instead of sorting it. Triangles of
    // class 1, 1, 0, 4 give three runs, at vertices 0 to 5, 6 to 8 and 9 to 11. Tested runs
    // compare and write depth; the others paint over what is there and leave depth alone, so a
    // later scene triangle is still tested against the scene beneath them.
    while (i < n) {
      const float c = s_rp_v[i * 5 + 3];
      const bool tested = c == 1 || c == 4;
      size_t j = i + 3;
      while (j < n && ((s_rp_v[j * 5 + 3] == 1 || s_rp_v[j * 5 + 3] == 4) == tested)) j += 3;
      glDepthFunc(tested ? GL_LESS : GL_ALWAYS);
      glDepthMask(tested ? GL_TRUE : GL_FALSE);
      glDrawArrays(GL_TRIANGLES, (GLint)i, (GLsizei)(std::min(j, n) - i));
      i = j;
    }
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
    p_glBindVertexArray(0);
  }
  // This leaves framebuffer 0 bound and the viewport changed; fg_reproject sets both again before
  // it warps.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The HUD footprints of one list: what must stay in place however the scene behind it moves.
bool rp_push_hud(size_t* n, const FgSceneList& l, int dx, const RpFrame& f, bool needles) {
  const float zero[3] = {0, 0, 0};
  for (int r = 0; r < l.count; ++r) {
    const RpRec rec = rp_rec(l, r);
    if (rp_is_rect(rec.kind)) {
      float q[4];
      // These limits are in buffer pixels, so 320 x 240 means 160 x 120 guest pixels, the same
      // limit as for sourceless triangles below. Larger rectangles are left out, since a
      // full-screen one would pin the whole picture.
      if (rp_rect(l, rec, dx, q) && q[2] - q[0] <= 320 && q[3] - q[1] <= 240 && !rp_push_quad(n, q[0], q[1], q[2], q[3]))
        return false;
      continue;
    }
    if (!rp_is_tri(rec.kind)) continue;
    // The map leads from a record to its primitive. Records without a valid entry have no geometry
    // to place and are skipped.
    const int32_t m = r < (int)l.map.size() ? l.map[(size_t)r] : -1;
    if (m < 0 || (uint32_t)m >= l.prims.count) continue;
    const FgPrim& p = l.prims.items[m];
    // Marked primitives keep the class 3 they already have; pushing them again as class 0 would
    // hide it.
    if (needles && (uint32_t)m < s_rp_needle_n && s_rp_needle[m]) continue;
    const int v = rp_view_of_key(f.fit, p.view_key);
    const bool sourceless = !p.src_id[0] && !p.src_id[1] && !p.src_id[2];
    float bw, bh;
    rp_box(p, &bw, &bh);
    // Counted as HUD: anything in a small view, and small triangles in which no vertex has a
    // source id.
    if ((v >= 0 && !rp_view_big(f, v)) || (sourceless && bw <= 160 && bh <= 120))
      if (!rp_push_prim(n, p, dx, zero, 0, 0)) return false;
  }
  return true;
}

// The newer frame's class pass into the first buffer.
bool rp_class_newer(const FgSceneList& nl, const FgSceneList* ol, const RpFrame& f, size_t* out_n) {
  const FgPrimList& pl = nl.prims;
  if (!rp_grow(&s_rp_needle, &s_rp_needle_cap, std::max<size_t>(pl.count, 1))) return false;
  s_rp_needle_n = pl.count;
  std::memset(s_rp_needle, 0, pl.count);
  if (ol) fg_hud_match(&pl, &ol->prims, s_rp_needle, 24.0f);
  // Triangles without source vertices carry only pgxp_z, which this factor brings to the scale of
  // the source depths so both kinds can share one depth test.
  const float s = rp_pz_scale(&pl);
  s_rp_pzs_last.store(s, std::memory_order_relaxed);
  // Marks are used only if there are three for each primitive. Without them no vertex counts as
  // movable.
  const FgVertMark* marks = s_fg_verts.size() >= 3 * (size_t)pl.count ? s_fg_verts.data() : nullptr;
  const float zero[3] = {0, 0, 0};
  size_t n = 0;
  for (int r = 0; r < nl.count; ++r) {
    const RpRec rec = rp_rec(nl, r);
    if (rp_is_rect(rec.kind)) {
      float q[4];
      // Rectangles of every size take class 0 at their place in the order, where later triangles
      // can cover them. rp_push_hud adds the small ones again at the end.
      if (rp_rect(nl, rec, f.hoff, q) && !rp_push_quad(&n, q[0], q[1], q[2], q[3])) return false;
      continue;
    }
    if (!rp_is_tri(rec.kind)) continue;
    const int32_t m = r < (int)nl.map.size() ? nl.map[(size_t)r] : -1;
    if (m < 0 || (uint32_t)m >= pl.count) continue;
    const FgPrim& p = pl.items[m];
    const bool needle = (uint32_t)m < s_rp_needle_n && s_rp_needle[m];
    const int flat = needle ? 3 : 0;
    bool movable[3] = {};
    int views[3] = {-1, -1, -1};
    const bool car = marks && rp_is_car(&nl.prims, (uint32_t)m);
    for (int k = 0; k < 3; ++k) {
      if (!marks || !p.src_id[k]) continue;
      const FgVertMark& mk = marks[3 * (size_t)m + k];
      views[k] = mk.view < 4 ? mk.view : -1;
      // Object vertices may follow the camera too, unless rp_is_car finds that the triangle moves
      // on its own. A depth below 1 is refused because its inverse is used next.
      movable[k] = (mk.status == FG_MARK_CAMERA || (mk.status == FG_MARK_OBJECT && !car)) && p.src_pos[k][2] >= 1;
    }
    // The warp reads one view per triangle, so all three vertices must agree on it.
    const bool all = movable[0] && movable[1] && movable[2] && views[0] >= 0 && views[0] == views[1] &&
                     views[0] == views[2] && rp_view_usable(f, views[0]);
    float iz[3];
    bool ok;
    if (all) {
      if (rp_view_big(f, views[0])) {
        for (int k = 0; k < 3; ++k) iz[k] = 1.0f / p.src_pos[k][2];
        ok = rp_push_prim(&n, p, f.hoff, iz, 1, views[0]);
      } else {
        ok = rp_push_prim(&n, p, f.hoff, zero, flat, 0);
      }
    } else if (!p.src_id[0] && !p.src_id[1] && !p.src_id[2]) {
      const int v = rp_view_of_key(f.fit, p.view_key);
      if (p.pgxp_z[0] >= 1 && p.pgxp_z[1] >= 1 && p.pgxp_z[2] >= 1 && rp_view_usable(f, v) && rp_view_big(f, v)) {
        // With a scale of 4 and a pgxp_z of 250, the depth is 1000 and the stored inverse 0.001.
        for (int k = 0; k < 3; ++k) iz[k] = 1.0f / (s * p.pgxp_z[k]);
        ok = rp_push_prim(&n, p, f.hoff, iz, 1, v);
      } else {
        ok = rp_push_prim(&n, p, f.hoff, zero, flat, 0);
      }
    } else if (movable[0] && views[0] >= 0 && !rp_view_big(f, views[0])) {
      ok = rp_push_prim(&n, p, f.hoff, zero, flat, 0);
    } else {
      // What is left is moving or only partly placeable. Over 96 pixels wide or 64 high it becomes
      // class 4 and moves with its view as distant background; smaller pieces become class 2,
      // which neither the warp nor the resolve draws.
      float bw, bh;
      rp_box(p, &bw, &bh);
      int v = movable[0] ? views[0] : -1;
      for (int k = 0; k < 3 && v < 0; ++k)
        if (marks && marks[3 * (size_t)m + k].view < 4) v = marks[3 * (size_t)m + k].view;
      if ((bw > 96 || bh > 64) && rp_view_usable(f, v)) {
        // Inverse depth 1e-6 puts the triangle a million units away. Its buffer depth is clamped
        // to 0.99999, behind nearer scenery, and camera shifts barely move it: 100 units at H 300
        // is 0.03 pixels, so in effect it only follows rotation.
        const float far[3] = {1e-6f, 1e-6f, 1e-6f};
        ok = rp_push_prim(&n, p, f.hoff, far, 4, v);
      } else {
        ok = rp_push_prim(&n, p, f.hoff, zero, 2, 0);
      }
    }
    if (!ok) return false;
  }
  // HUD goes in after the scene, because untested triangles win only over what was drawn before
  // them.
  if (!rp_push_hud(&n, nl, f.hoff, f, true)) return false;
  // The older frame's HUD is pinned too, shifted by the difference of the two wide offsets. Needle
  // flags are off here because they index the newer list.
  if (ol && ol->valid && !rp_push_hud(&n, *ol, f.hoff + (ol->wide_off - nl.wide_off), f, false)) return false;
  *out_n = n;
  return true;
}

int rp_vm_cmp(const void* a, const void* b) {
  const uint32_t x = static_cast<const RpVm*>(a)->id, y = static_cast<const RpVm*>(b)->id;
  return x < y ? -1 : x > y;
}

// The older frame's class pass, its triangles classed by what their sources are in the newer frame.
bool rp_class_older(const FgSceneList& nl, const FgSceneList& ol, const RpFrame& f, size_t* out_n) {
  const FgPrimList& np = nl.prims;
  const FgVertMark* marks = s_fg_verts.size() >= 3 * (size_t)np.count ? s_fg_verts.data() : nullptr;
  // The table is rebuilt on each call, from every vertex of the newer list that has a source id.
  size_t nvm = 0;
  if (!rp_grow(&s_rp_vm, &s_rp_vm_cap, std::max<size_t>(3 * (size_t)np.count, 1))) return false;
  for (uint32_t i = 0; i < np.count; ++i)
    for (int k = 0; k < 3; ++k)
      if (np.items[i].src_id[k]) {
        const FgVertMark* mk = marks ? &marks[3 * (size_t)i + k] : nullptr;
        // A vertex without marks is stored with view 255, so a lookup finds it but gets no view,
        // which differs from an id that is gone.
        s_rp_vm[nvm++] = RpVm{np.items[i].src_id[k], (uint8_t)(mk ? mk->status : 0), (uint8_t)(mk ? mk->view : 255), {}};
      }
  // bsearch below needs this order. Where several vertices share an id, it may return any of them.
  std::qsort(s_rp_vm, nvm, sizeof *s_rp_vm, rp_vm_cmp);
  const float s2 = rp_pz_scale(&ol.prims);
  const float zero[3] = {0, 0, 0};
  size_t n = 0;
  for (int r = 0; r < ol.count; ++r) {
    const RpRec rec = rp_rec(ol, r);
    if (rp_is_rect(rec.kind)) {
      float q[4];
      if (rp_rect(ol, rec, f.hoff, q) && !rp_push_quad(&n, q[0], q[1], q[2], q[3])) return false;
      continue;
    }
    if (!rp_is_tri(rec.kind)) continue;
    const int32_t m = r < (int)ol.map.size() ? ol.map[(size_t)r] : -1;
    if (m < 0 || (uint32_t)m >= ol.prims.count) continue;
    const FgPrim& p = ol.prims.items[m];
    const int kv = rp_view_of_key(f.fit, p.view_key);
    float iz[3];
    bool ok;
    // No source id means no link to the newer frame, so the triangle is placed by its own pgxp_z
    // and view key, or kept in place as class 0.
    if (!p.src_id[0] && !p.src_id[1] && !p.src_id[2]) {
      if (p.pgxp_z[0] >= 1 && p.pgxp_z[1] >= 1 && p.pgxp_z[2] >= 1 && kv >= 0 && f.fit->view[kv].ok) {
        for (int k = 0; k < 3; ++k) iz[k] = 1.0f / (s2 * p.pgxp_z[k]);
        ok = rp_view_big(f, kv) && f.view[4 * kv + 3] != 0 ? rp_push_prim(&n, p, f.hoff, iz, 1, kv)
                                                            : rp_push_prim(&n, p, f.hoff, zero, 0, 0);
      } else {
        ok = rp_push_prim(&n, p, f.hoff, zero, 0, 0);
      }
      if (!ok) return false;
      continue;
    }
    int cls = 0, view = -1;
    bool same = true, object = false;
    // Finds the one view all three vertices belong to. An object vertex, or one whose id is gone
    // from the newer frame, takes the view of the triangle's own key; one that is present but has
    // no view ends the search.
    for (int k = 0; k < 3 && same; ++k) {
      if (!p.src_id[k] || p.src_pos[k][2] < 1) {
        same = false;
        break;
      }
      const RpVm key{p.src_id[k], 0, 0, {}};
      const auto* hit = static_cast<const RpVm*>(std::bsearch(&key, s_rp_vm, nvm, sizeof *s_rp_vm, rp_vm_cmp));
      int v = -1;
      if (hit && hit->status == FG_MARK_OBJECT) {
        object = true;
        v = kv;
      } else if (hit && hit->view < 4) {
        v = hit->view;
      } else if (!hit && kv >= 0) {
        v = kv;
      } else {
        same = false;
        break;
      }
      if (view < 0) view = v;
      if (v != view) same = false;
    }
    // Tested before the shared view, since a moving object must not be warped as scenery even when
    // its vertices agree. The size limits are those of the newer pass.
    if (object) {
      float bw, bh;
      rp_box(p, &bw, &bh);
      if (bw <= 96 && bh <= 64)
        cls = 2;
      else
        cls = kv >= 0 && f.fit->view[kv].ok ? 4 : 2;
      const float far[3] = {1e-6f, 1e-6f, 1e-6f};
      ok = rp_push_prim(&n, p, f.hoff, cls == 4 ? far : zero, cls, cls == 4 ? kv : 0);
    } else if (same && view >= 0 && rp_view_usable(f, view) && rp_view_big(f, view)) {
      for (int k = 0; k < 3; ++k) iz[k] = 1.0f / p.src_pos[k][2];
      ok = rp_push_prim(&n, p, f.hoff, iz, 1, view);
    } else {
      ok = rp_push_prim(&n, p, f.hoff, zero, 0, 0);
    }
    if (!ok) return false;
  }
  *out_n = n;
  return true;
}

// The slot holding list `li` captured at flip `flip` at scale S and size w x h; -1 none.
int rp_slot(int li, uint64_t flip, int S, int w, int h) {
  // Every field must match: a slot left from an earlier flip or another scale would otherwise be
  // warped as if it were current.
  for (int i = 0; i < 2; ++i)
    if (s_rp_ls_li[i] == li && s_rp_ls_flip[i] == flip && s_rp_ls_S[i] == S && s_rp_ls_w[i] == w &&
        s_rp_ls_h[i] == h && s_rp_ls_fbo[i])
      return i;
  return -1;
}

void rp_motion(const FgFit* fit, double phase, bool older, float M[48]) {
  std::memset(M, 0, 48 * sizeof(float));
  for (int v = 0; v < 4 && v < fit->views; ++v) {
    float m[9], c[3];
    const int ok = older ? fg_view_affine_older(fit, v, m, c, phase) : fg_view_affine(fit, v, m, c, phase);
    if (!ok) continue;
    // Each view takes three rows of four floats, the linear part followed by the offset. View 2,
    // row 1 starts at M[28], which the shader reads as u_M[7].
    for (int r = 0; r < 3; ++r) {
      float* o = &M[4 * (3 * v + r)];
      o[0] = m[3 * r], o[1] = m[3 * r + 1], o[2] = m[3 * r + 2], o[3] = c[r];
    }
  }
}

// Needs the warp program, the empty vertex array and the depth and stencil state already set by
// the caller. The texture units match the sampler values set there, and a 320 x 240 picture takes
// 460800 vertices.
void rp_warp_draw(GLuint src_tex, GLuint ztex, int zw, int zh, const float M[48], const RpFrame& f, int w, int h) {
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, ztex);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src_tex);
  p_glUniform2f(s_wu.zsize, (float)zw, (float)zh);
  p_glUniform4fv(s_wu.M, 12, M);
  p_glUniform4fv(s_wu.view, 4, f.view);
  glDrawArrays(GL_TRIANGLES, 0, 6 * w * h);
}

}  // namespace

// Adds two triangles of class 0 with no depth, so they are painted untested and the resolve copies
// that area in place. Returns 0 when memory runs out, possibly with part of the quad added.
int rp_push_quad(size_t* count, float x0, float y0, float x1, float y1) {
  const float xs[6] = {x0, x1, x0, x1, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
  for (int i = 0; i < 6; ++i)
    if (!rp_push(count, xs[i], ys[i], 0, 0, 0)) return 0;
  return 1;
}

int rp_float_cmp(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return x < y ? -1 : x > y;
}

// Returns the median ratio of source depth to pgxp_z over vertices that have both, so a few wrong
// pairs do not shift it. Fewer than 16 samples, or no memory for them, gives 1.
float rp_pz_scale(const FgPrimList* l) {
  size_t n = 0;
  if (!rp_grow(&s_rp_pzr, &s_rp_pzr_cap, std::max<size_t>(3 * (size_t)l->count, 1))) return 1;
  for (uint32_t i = 0; i < l->count; ++i)
    for (int k = 0; k < 3; ++k) {
      const FgPrim& p = l->items[i];
      if (p.src_id[k] && p.src_pos[k][2] >= 1 && p.pgxp_z[k] >= 1) s_rp_pzr[n++] = p.src_pos[k][2] / p.pgxp_z[k];
    }
  if (n <= 15) return 1;
  std::qsort(s_rp_pzr, n, sizeof(float), rp_float_cmp);
  return s_rp_pzr[n / 2];
}

// Tells whether a triangle moves apart from the camera. All three vertices must be object marks in
// a fitted view, and at least one must lie off the position the camera motion gives for it. The
// list must be the one s_fg_verts was built from, as marks are found by primitive index.
int rp_is_car(const FgPrimList* l, uint32_t i) {
  if (i >= l->count || s_fg_verts.size() < 3 * (size_t)l->count) return 0;
  const FgPrim& p = l->items[i];
  bool moved = false;
  for (int k = 0; k < 3; ++k) {
    const FgVertMark& mk = s_fg_verts[3 * (size_t)i + k];
    if (mk.status != FG_MARK_OBJECT || mk.view >= 4) return 0;
    float m[9], c[3];
    if (!fg_view_affine(&s_fg_fit, mk.view, m, c, 0)) return 0;
    const float* s = p.src_pos[k];
    double d2 = 0;
    for (int r = 0; r < 3; ++r) {
      const double cam = m[3 * r] * s[0] + m[3 * r + 1] * s[1] + m[3 * r + 2] * s[2] + c[r];
      d2 += (mk.pos[r] - cam) * (mk.pos[r] - cam);
    }
    // The tolerance grows with depth: at depth 1000 a vertex must be more than 40.04 units off.
    if (std::sqrt(d2) > 0.04 * (1 + std::fabs(s[2]))) moved = true;
  }
  return moved ? 1 : 0;
}

// Builds the programs and vertex arrays on the first call; later calls return at once while all
// three programs exist.
int rp_resources() {
  if (s_rp_zprog && s_rp_wprog && s_rp_rprog) return 1;
  s_rp_zprog = build_program_ex(kZVs, kZFs, 0);
  s_rp_wprog = build_program_ex(kWVs, kWFs, 0);
  s_rp_rprog = build_program_ex(kRVs, kRFs, 0);
  // A failed build frees what was made and clears s_fg_reproject. glUniform4fv is required too,
  // because the camera rows and views are sent with it.
  if (!s_rp_zprog || !s_rp_wprog || !s_rp_rprog || !p_glUniform4fv) {
    rp_free();
    s_fg_reproject = 0;
    return 0;
  }
  const char* d = psx_env_get("PSX_RP_DEBUG");
  s_rp_dbg = d ? (int)std::strtol(d, nullptr, 10) : 0;
  s_rp_noprev = psx_env_enabled("PSX_RP_NOPREV") ? 1 : 0;
  auto loc = [](GLuint p, const char* n) { return p_glGetUniformLocation(p, n); };
  s_zu.size = loc(s_rp_zprog, "u_size");
  // These lists fill the structs by position, so their order must follow the member declarations.
  s_wu = {loc(s_rp_wprog, "u_z"),     loc(s_rp_wprog, "u_zsize"), loc(s_rp_wprog, "u_zs"),
          loc(s_rp_wprog, "u_grid"),  loc(s_rp_wprog, "u_size"),  loc(s_rp_wprog, "u_ox"),
          loc(s_rp_wprog, "u_view"),  loc(s_rp_wprog, "u_M"),     loc(s_rp_wprog, "u_dbias"),
          loc(s_rp_wprog, "u_src"),   loc(s_rp_wprog, "u_srcorg"), loc(s_rp_wprog, "u_S"),
          loc(s_rp_wprog, "u_dbg")};
  s_ru = {loc(s_rp_rprog, "u_src"),   loc(s_rp_rprog, "u_z"),     loc(s_rp_rprog, "u_prev"),
          loc(s_rp_rprog, "u_has_prev"), loc(s_rp_rprog, "u_zsize"), loc(s_rp_rprog, "u_org"),
          loc(s_rp_rprog, "u_srcorg"), loc(s_rp_rprog, "u_S"),    loc(s_rp_rprog, "u_dbg")};
  p_glGenVertexArrays(1, &s_rp_vao);
  p_glGenBuffers(1, &s_rp_vbo);
  p_glBindVertexArray(s_rp_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
  p_glEnableVertexAttribArray(0);
  // The stride of 20 bytes is the five floats written by rp_push; the view index sits at byte 16.
  p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
  p_glEnableVertexAttribArray(1);
  p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
  p_glGenVertexArrays(1, &s_rp_evao);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  fg_setup_guards();
  fg_cost_cold(&s_fg_cost, 4);
  return 1;
}

// Every name is tested and then zeroed, so this also works after a half-finished build. The
// captured images go as well, so fg_reproject falls back until a new capture is made.
void rp_free() {
  for (int i = 0; i < 2; ++i) {
    if (s_rp_ls_fbo[i]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[i]);
    if (s_rp_ls_tex[i]) glDeleteTextures(1, &s_rp_ls_tex[i]);
    s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
    s_rp_ls_li[i] = -1, s_rp_ls_S[i] = s_rp_ls_w[i] = s_rp_ls_h[i] = 0, s_rp_ls_flip[i] = 0;
  }
  s_rp_ls_new = 0;
  rp_delete_zbuf(&s_rp_ztex, &s_rp_zrb, &s_rp_zfbo, &s_rp_zw, &s_rp_zh);
  rp_delete_zbuf(&s_rp_ztex2, &s_rp_zrb2, &s_rp_zfbo2, &s_rp_zw2, &s_rp_zh2);
  if (s_rp_vbo) p_glDeleteBuffers(1, &s_rp_vbo);
  if (s_rp_vao) p_glDeleteVertexArrays(1, &s_rp_vao);
  if (s_rp_evao) p_glDeleteVertexArrays(1, &s_rp_evao);
  s_rp_vbo = s_rp_vao = s_rp_evao = 0;
  rp_delete_prog(&s_rp_zprog), rp_delete_prog(&s_rp_wprog), rp_delete_prog(&s_rp_rprog);
  std::free(s_rp_v), std::free(s_rp_needle), std::free(s_rp_pzr), std::free(s_rp_vm);
  s_rp_v = nullptr, s_rp_needle = nullptr, s_rp_pzr = nullptr, s_rp_vm = nullptr;
  s_rp_vcap = s_rp_pzr_cap = s_rp_vm_cap = s_rp_needle_cap = 0;
  s_rp_needle_n = 0;
  s_rp_key = s_rp_key2 = 0;
  s_rp_zn.store(0, std::memory_order_relaxed);
}

int rp_ready() { return s_rp_zprog && s_rp_wprog && s_rp_rprog; }

// Copies the finished display area into the slot that does not hold the latest capture, so the
// previous frame survives as the older image. If it returns early, no slot carries this flip and
// fg_reproject falls back.
void rp_capture(const FgSceneList& l, int li, uint64_t flip) {
  const int X = l.disp[0], W = l.disp[2];
  // The area is held to the 512 lines of VRAM; one that is empty after that, or wider than the
  // 1024 columns, is not captured.
  const int y0 = std::clamp(l.disp[1], 0, 512), y1 = std::clamp(l.disp[1] + l.disp[3], 0, 512);
  if (s_hiw || !s_hr_fbo || W < 1 || y1 <= y0 || X < 0 || X + W > 1024) return;
  // A widescreen frame is kept whole from the wide target whose base is the display x.
  GLuint src = s_hr_fbo;
  int S = std::max(s_hr_scale, 1), sx = X, sw = W, ws = -1;
  if (l.widescreen) {
    for (int i = 0; i < 4 && ws < 0; ++i)
      if (s_wide_fbo[i] && s_wide_base[i] == X) ws = i;
    if (ws < 0 || g_wide_w < 1 || g_wide_w != l.wide_w) return;
    src = s_wide_fbo[ws], S = std::max(s_wide_as[ws], 1), sx = 0, sw = g_wide_w;
  }
  // Batched draws still belong to this frame and must reach the target before it is copied.
  if (s_fb_n || s_tb_n) flush_batches(kSitePresent);
  const int slot = 1 - s_rp_ls_new, w = sw * S, h = (y1 - y0) * S;
  if (!s_rp_ls_fbo[slot] || s_rp_ls_w[slot] != w || s_rp_ls_h[slot] != h) {
    if (s_rp_ls_fbo[slot]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[slot]);
    if (s_rp_ls_tex[slot]) glDeleteTextures(1, &s_rp_ls_tex[slot]);
    s_rp_ls_fbo[slot] = s_rp_ls_tex[slot] = 0;
    // The tag is cleared before the new texture is made, so a slot whose allocation fails cannot
    // be found by rp_slot.
    s_rp_ls_li[slot] = -1, s_rp_ls_w[slot] = s_rp_ls_h[slot] = 0;
    s_rp_ls_tex[slot] = new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!s_rp_ls_tex[slot] || !make_fbo(&s_rp_ls_fbo[slot], s_rp_ls_tex[slot], 0)) {
      if (s_rp_ls_tex[slot]) glDeleteTextures(1, &s_rp_ls_tex[slot]);
      s_rp_ls_tex[slot] = 0;
      return;
    }
    s_rp_ls_w[slot] = w, s_rp_ls_h[slot] = h;
    fg_setup_guards();
    fg_cost_cold(&s_fg_cost, 3);
  }
  fg_blit2(src, s_rp_ls_fbo[slot], sx * S, y0 * S, 0, 0, w, h);
  // On the fast path the wide target's centre is only a copy of the VRAM target's: take it from there.
  if (ws >= 0 && wide_center_in_hr_target() && S == std::max(s_hr_scale, 1)) {
    const int cw = std::min(g_wide_w - 2 * l.wide_off, 1024 - X);
    if (cw > 0) fg_blit2(s_hr_fbo, s_rp_ls_fbo[slot], X * S, y0 * S, l.wide_off * S, 0, cw * S, h);
  }
  s_rp_ls_S[slot] = S, s_rp_ls_li[slot] = li, s_rp_ls_flip[slot] = flip;
  s_rp_ls_new = slot;
}

// Draws the picture for `phase`, where values near 0 lie at the older frame and near 1 at the
// newer. Positions and sizes are guest pixels, multiplied by S for the target, and hoff shifts the
// scene within a wide picture. Returns 1 when drawn and 0 on fallback; a late fallback may already
// have written the background copy. The target needs depth and stencil for the warp.
int fg_reproject(int newer_i, int older_i, uint64_t flip, unsigned target, int x0, int y0, int w, double phase,
                 int hoff, int h, int S) {
  const FgSceneList& nl = s_fg_l[newer_i];
  const FgSceneList* ol = older_i >= 0 && s_fg_l[older_i].valid ? &s_fg_l[older_i] : nullptr;
  const FgFit* fit = &s_fg_fit;
  RpFrame f{};
  f.hoff = hoff, f.S = S, f.fit = fit;
  // 1. Per-view projection from the newer frame's camera vertices.
  {
    double sum[4][4] = {};
    const FgVertMark* marks = s_fg_verts.size() >= 3 * (size_t)nl.prims.count ? s_fg_verts.data() : nullptr;
    for (uint32_t i = 0; marks && i < nl.prims.count; ++i)
      for (int k = 0; k < 3; ++k) {
        const FgVertMark& mk = marks[3 * (size_t)i + k];
        const FgPrim& p = nl.prims.items[i];
        const float z = p.src_pos[k][2], H = p.proj_h[k];
        if (mk.status != FG_MARK_CAMERA || mk.view >= 4 || z < 1 || H <= 0 || !p.src_id[k]) continue;
        double* s = sum[mk.view];
        // Each camera vertex gives an estimate of the projection centre, and the mean is used. A
        // screen x of 220 with X 200, H 300 and depth 1000 gives 220 - 60 = 160.
        s[0] += p.sx[k] - p.src_pos[k][0] * H / z, s[1] += p.sy[k] - p.src_pos[k][1] * H / z, s[2] += H, s[3] += 1;
      }
    for (int v = 0; v < 4; ++v) {
      float* o = &f.view[4 * v];
      if (sum[v][3] > 0)
        o[0] = (float)(sum[v][0] / sum[v][3]), o[1] = (float)(sum[v][1] / sum[v][3]),
        o[2] = (float)(sum[v][2] / sum[v][3]), o[3] = 1;
      else
        o[0] = 0, o[1] = 0, o[2] = 1, o[3] = 0;
    }
    for (int v = 0; v < fit->views && v < 4; ++v) f.amax = std::max(f.amax, rp_view_area(fit, v));
  }
  // 2. Saved state.
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  const bool scissor = glIsEnabled(GL_SCISSOR_TEST), blend = gl_cap_enabled(GL_BLEND) != 0,
             stencil = gl_cap_enabled(GL_STENCIL_TEST) != 0;
  // Off before the image copy, because the scissor also clips framebuffer blits.
  glDisable(GL_SCISSOR_TEST);
  gl_cap(GL_BLEND, 0);
  gl_cap(GL_STENCIL_TEST, 0);
  // Shared exit for each failure: puts back the saved state, counts the fallback and returns 0.
  auto fallback = [&]() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glUseProgram(0);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    gl_cap(GL_BLEND, blend), gl_cap(GL_STENCIL_TEST, stencil);
    ++s_fg_c.reproject_fallback;
    return 0;
  };
  if (!rp_ready() || w < 1 || h < 1 || S < 1) return fallback();
  // 3. Source images and the background copy.
  const int si = rp_slot(newer_i, flip, S, w * S, h * S);
  if (si < 0) return fallback();
  // The older image must come from the flip just before this one; an earlier one does not count.
  const int oi = ol ? rp_slot(older_i, flip - 1, S, w * S, h * S) : -1;
  const bool older_ok = oi >= 0;
  // The frame nearer in time becomes the background, which stays visible wherever neither warp
  // draws.
  const int bg = older_ok && phase < 0.5 ? oi : si;
  fg_blit2(s_rp_ls_fbo[bg], target, 0, 0, x0 * S, y0 * S, w * S, h * S);
  // 4. The newer frame's class pass, once per real frame.
  const int zw = 2 * w, zh = 2 * h;
  // Newer index 1, flip 10 and width 320 give 41 * 1024 + 320 = 42304. Phase is not part of the
  // key, since the classes do not depend on it, so several pictures share one pass.
  const uint64_t key = ((uint64_t)newer_i + 4 * flip) * 1024 + (uint64_t)w;
  if (key != s_rp_key || zw != s_rp_zw || zh != s_rp_zh) {
    const uint64_t t0 = rt_now_ns();
    // Cleared first, so a failure on the way cannot leave a key that vouches for a half-built
    // buffer.
    s_rp_key = 0;
    if ((zw != s_rp_zw || zh != s_rp_zh || !s_rp_zfbo) &&
        !rp_make_zbuf(&s_rp_ztex, &s_rp_zrb, &s_rp_zfbo, &s_rp_zw, &s_rp_zh, zw, zh))
      return fallback();
    size_t n = 0;
    if (!rp_class_newer(nl, older_ok ? ol : nullptr, f, &n)) return fallback();
    rp_draw_classes(s_rp_zfbo, zw, zh, n);
    s_rp_zn.store((uint32_t)n, std::memory_order_relaxed);
    s_rp_key = key;
    s_rp_t_z.store(rp_ms_since(t0), std::memory_order_relaxed);
  }
  // 5. The older frame's class pass.
  bool have_older = false;
  // At phase 0.999 and above the newer frame alone is enough. Both frames must share a wide
  // offset, because one shift serves both class passes.
  if (phase < 0.999 && older_ok && ol && ol->valid && ol->wide_off == nl.wide_off && !ol->map.empty()) {
    // Built on the newer frame's key, because the older triangles are classed by the newer frame's
    // marks and must be redone when those change.
    const uint64_t key2 = (uint64_t)older_i + 8 * s_rp_key + 1;
    if (key2 == s_rp_key2 && zw == s_rp_zw2 && zh == s_rp_zh2) {
      have_older = true;
    } else {
      s_rp_key2 = 0;
      size_t n = 0;
      if (((zw == s_rp_zw2 && zh == s_rp_zh2 && s_rp_zfbo2) ||
           rp_make_zbuf(&s_rp_ztex2, &s_rp_zrb2, &s_rp_zfbo2, &s_rp_zw2, &s_rp_zh2, zw, zh)) &&
          rp_class_older(nl, *ol, f, &n)) {
        rp_draw_classes(s_rp_zfbo2, zw, zh, n);
        s_rp_key2 = key2;
        have_older = true;
      }
    }
  }
  // 6. Motions.
  float Mn[48], Mo[48];
  rp_motion(fit, phase, false, Mn);
  if (have_older) rp_motion(fit, phase, true, Mo), ++s_fg_c.rp_older;
  // 7. Warp.
  const uint64_t tw = rt_now_ns();
  p_glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(x0 * S, y0 * S, w * S, h * S);
  glEnable(GL_SCISSOR_TEST);
  // glClear ignores the viewport, so the scissor keeps the depth and stencil clears inside this
  // picture's rectangle.
  glScissor(x0 * S, y0 * S, w * S, h * S);
  glClearDepth(1.0);
  glDepthMask(GL_TRUE);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  p_glUseProgram(s_rp_wprog);
  p_glUniform1i(s_wu.src, 0), p_glUniform1i(s_wu.z, 1);
  p_glUniform1f(s_wu.zs, 2.0f);
  // The shader takes corner counts, one more than the cells in each direction.
  p_glUniform2i(s_wu.grid, w + 1, h + 1);
  p_glUniform2f(s_wu.size, (float)w, (float)h);
  p_glUniform2f(s_wu.ox, (float)hoff, 0.0f);
  p_glUniform1f(s_wu.dbias, 0.0f);
  p_glUniform2f(s_wu.srcorg, 0.0f, 0.0f);
  p_glUniform1f(s_wu.S, (float)S);
  p_glUniform1i(s_wu.dbg, s_rp_dbg);
  p_glBindVertexArray(s_rp_evao);
  gl_cap(GL_STENCIL_TEST, 1);
  if (have_older) {
    // At phase 0.001 and below no warp is needed: the background is already the older image, and
    // only the resolve follows.
    if (phase > 0.001) {
      const bool older_first = phase < 0.5;
      // The image nearer in time is warped first and sets stencil 1 where it lands.
      glStencilFunc(GL_ALWAYS, 1, 0xFF);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
      if (older_first)
        rp_warp_draw(s_rp_ls_tex[oi], s_rp_ztex2, s_rp_zw2, s_rp_zh2, Mo, f, w, h);
      else
        rp_warp_draw(s_rp_ls_tex[si], s_rp_ztex, s_rp_zw, s_rp_zh, Mn, f, w, h);
      // Depth is cleared so the second image is tested only against itself, while the stencil test
      // lets it into pixels the first left open.
      glClear(GL_DEPTH_BUFFER_BIT);
      glStencilFunc(GL_EQUAL, 0, 0xFF);
      glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
      if (older_first)
        rp_warp_draw(s_rp_ls_tex[si], s_rp_ztex, s_rp_zw, s_rp_zh, Mn, f, w, h);
      else
        rp_warp_draw(s_rp_ls_tex[oi], s_rp_ztex2, s_rp_zw2, s_rp_zh2, Mo, f, w, h);
    }
  } else {
    // Without an older class pass the newer image is warped alone, and its gaps show the
    // background copy.
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    rp_warp_draw(s_rp_ls_tex[si], s_rp_ztex, s_rp_zw, s_rp_zh, Mn, f, w, h);
  }
  // 8. Resolve: static and needle classes over the warped picture.
  gl_cap(GL_STENCIL_TEST, 0);
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // The resolve uses the image and classes of the nearer frame, in step with the warp drawn first.
  const bool use_older = have_older && phase < 0.5;
  p_glUseProgram(s_rp_rprog);
  p_glUniform1i(s_ru.src, 0), p_glUniform1i(s_ru.z, 1), p_glUniform1i(s_ru.prev, 2);
  // Only the newer class buffer can contain class 3, so the older image is offered only when that
  // buffer is resolved.
  const bool has_prev = older_ok && (!have_older || phase >= 0.5) && !s_rp_noprev;
  p_glUniform1i(s_ru.has_prev, has_prev ? 1 : 0);
  p_glUniform2f(s_ru.zsize, (float)zw, (float)zh);
  p_glUniform2f(s_ru.org, (float)(x0 * S), (float)(y0 * S));
  p_glUniform2f(s_ru.srcorg, 0.0f, 0.0f);
  p_glUniform1f(s_ru.S, (float)S);
  p_glUniform1i(s_ru.dbg, s_rp_dbg);
  p_glActiveTexture(GL_TEXTURE2);
  // The sampler always gets a real texture, even when has_prev is 0 and the shader does not read
  // it.
  glBindTexture(GL_TEXTURE_2D, older_ok ? s_rp_ls_tex[oi] : s_rp_ls_tex[si]);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, use_older ? s_rp_ztex2 : s_rp_ztex);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, use_older ? s_rp_ls_tex[oi] : s_rp_ls_tex[si]);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDepthFunc(GL_LESS);
  // 9. Put everything back.
  s_rp_t_w.store(rp_ms_since(tw), std::memory_order_relaxed);
  p_glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(vp[0], vp[1], vp[2], vp[3]);
  if (!scissor) glDisable(GL_SCISSOR_TEST);
  gl_cap(GL_BLEND, blend), gl_cap(GL_STENCIL_TEST, stencil);
  ++s_fg_c.reprojected;
  return 1;
}
