// Precise-geometry extras of the GL rasterizer: a depth buffer for opaque triangles (colour drawn
// where not behind, depth written in a second pass without colour), seam expansion of precise
// triangles at 2x and above, and a triangle log switched by a marker file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/psx_env.h"
#include "render/gl/gl_internal.h"

// s_pgxp_render_wanted is derived from the other switches and s_bcls_on; code that changes one of
// them has to call pgxp_update_wanted afterwards or it goes stale.
int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0, s_pgxp_render_wanted = 0;
float s_pgxp_depth_threshold = 4096.0f;
int s_depth_used = 0, s_depth_need_clear = 1, s_depth_need_reason = 0;
float s_depth_last_avg = 0.0f;
uint64_t s_depth_clear_reason[5], s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;

static float env_float(const char* name, float fallback) {
  const char* v = psx_env_get(name);
  return v && *v ? (float)strtod(v, nullptr) : fallback;
}

float pgxp_depth_tolerance() {
  static const float tol = std::clamp(env_float("PSX_PGXP_DEPTH_TOL", 0.02f), 0.0f, 0.5f);
  return tol;
}

static float depth_near() {
  static const float near = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
  return near;
}

int pgxp_update_wanted() {
  s_pgxp_render_wanted = s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on;
  return s_pgxp_render_wanted;
}

// Records the wish and does no GL work: depth_before_tri carries it out before the next depth
// triangle. Several requests in between become one clear, counted under the last reason, which
// must be 0..4.
void depth_request_clear(int reason) {
  s_depth_need_clear = 1;
  s_depth_need_reason = reason;
}

int gl_renderer_set_pgxp_depth(int on) {
  gl_rth_guard("pgxp");
  depth_request_clear(0);
  s_pgxp_depth = on != 0;
  s_pz_valid = 0;
  return pgxp_update_wanted();
}
int gl_renderer_get_pgxp_depth() { return s_pgxp_depth; }
int gl_renderer_set_pgxp_color_perspective(int on) {
  gl_rth_guard("pgxp");
  s_pgxp_cpersp = on != 0;
  return pgxp_update_wanted();
}
int gl_renderer_get_pgxp_color_perspective() { return s_pgxp_cpersp; }
int gl_renderer_set_pgxp_seam(int mode) {
  gl_rth_guard("pgxp");
  s_pgxp_seam = std::clamp(mode, 0, 2);
  return pgxp_update_wanted();
}
int gl_renderer_get_pgxp_seam() { return s_pgxp_seam; }
void gl_renderer_set_pgxp_depth_threshold(float threshold) { gl_rth_guard("pgxp"); s_pgxp_depth_threshold = threshold; }
int gl_renderer_pgxp_render_wanted() { return s_pgxp_render_wanted; }
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  gl_rth_guard("diag");
  if (out) std::copy(std::begin(s_depth_clear_reason), std::end(s_depth_clear_reason), out);
}
void gl_renderer_pgxp_render_stats(uint64_t* triangles, uint64_t* clears, uint64_t* seam_triangles) {
  gl_rth_guard("diag");
  if (triangles) *triangles = s_depth_tris;
  if (clears) *clears = s_depth_clears;
  if (seam_triangles) *seam_triangles = s_seam_tris;
}

// Gives 1 for an opaque triangle (semi below 0) with valid precise data whose nearest vertex
// reaches the near limit. With the default 1024, depths 900, 2000 and 3000 give 0.
int pgxp_tri_depth_mode(int semi) {
  if (!s_pgxp_depth || semi >= 0 || !s_pc_valid || !s_pz_valid) return 0;
  return std::min({s_pz[0], s_pz[1], s_pz[2]}) >= depth_near() ? 1 : 0;
}

// Needs s_pz of the current triangle. A jump away of at least the threshold from the previous
// triangle's average asks for a clear: 3000 then 7096 differ by 4096 and clear, 7096 then 3000
// does not. A threshold of 0 or less turns this off.
void depth_before_tri() {
  const float avg = (s_pz[0] + s_pz[1] + s_pz[2]) * 0.33333334f;
  if (s_depth_used && s_pgxp_depth_threshold > 0 && avg - s_depth_last_avg >= s_pgxp_depth_threshold)
    depth_request_clear(3);
  s_depth_last_avg = avg;
  if (s_depth_need_clear) {
    s_depth_need_clear = 0;
    // Queued primitives were issued before this clear, so they are flushed first; otherwise they
    // would meet a buffer already emptied.
    if (s_fb_n || s_tb_n) flush_batches(kSiteDepthClear);
    flat_depth_clear_quad(s_area_x1 - 1024, s_area_y1, s_area_x2 + 1 + 1024, s_area_y2 + 1);
    ++s_depth_clears;
    ++s_depth_clear_reason[s_depth_need_reason];
    if (FILE* log = pgxp_tri_log()) fputs("C\n", log);
  }
  ++s_depth_tris;
  s_depth_used = 1;
}

static void set_zbias(int textured, float value) {
  p_glUniform1f(textured ? s_tex_u.zbias : s_geo_u.zbias, value);
}

// Set-up before a draw; depth_restore_ex with the same mode has to follow. Mode 2 writes depth
// unconditionally and no colour, mode 1 tests without writing. set_zbias sets a uniform, so the
// matching program must already be current.
void depth_apply_ex(int mode, int textured) {
  if (mode == 2) {
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_ALWAYS);
    gl_cap(GL_STENCIL_TEST, 0);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  } else if (mode == 1) {
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    set_zbias(textured, pgxp_depth_tolerance());
  }
}

// For mode 1 this is also the second pass: the same count vertices are drawn again without colour,
// so the vertex state of the first draw must still be bound. The test is still GL_LEQUAL but the
// bias is 0, so pixels that passed by tolerance alone leave the stored depth as it was.
void depth_restore_ex(int mode, int textured, int count) {
  if (mode == 1) {
    set_zbias(textured, 0.0f);
    const int stencil = gl_cap_enabled(GL_STENCIL_TEST), blend = gl_cap_enabled(GL_BLEND);
    gl_cap(GL_STENCIL_TEST, 0);
    gl_cap(GL_BLEND, 0);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    if (textured) tex_set_semipass(0);
    glDrawArrays(GL_TRIANGLES, 0, count);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil) gl_cap(GL_STENCIL_TEST, 1);
    if (blend) gl_cap(GL_BLEND, 1);
  } else if (mode == 2) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
}

float pgxp_seam_width() {
  static const float px = std::max(env_float("PSX_PGXP_SEAM_PX", 1.0f), 0.0f);
  if (s_out_scale < 2) return 0.0f;
  if (s_pgxp_seam == 1) return px / (float)s_out_scale;
  if (s_pgxp_seam == 2) return 0.5f;
  return 0.0f;
}

// Moves the three edges outward by w, in place. weights[i] expresses new vertex i in the old
// corners, for extrapolating other attributes. A 0 return leaves x, y and weights untouched.
// Corners (0,0), (4,0), (0,4) with w 0.25 move the first to (-0.25,-0.25) with weights 1.125,
// -0.0625, -0.0625.
int seam_expand(float x[3], float y[3], float weights[3][3], float w) {
  if (w <= 0) return 0;
  const float area2 = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
  if (std::fabs(area2) < 0.0001f) return 0;
  const float s = area2 > 0 ? -1.0f : 1.0f;
  float nx[3], ny[3];
  for (int e = 0; e < 3; ++e) {
    const int f = (e + 1) % 3;
    const float dx = x[f] - x[e], dy = y[f] - y[e], len = std::sqrt(dx * dx + dy * dy);
    if (len < 0.00001f) return 0;
    nx[e] = s * -dy / len, ny[e] = s * dx / len;
  }
  float px[3], py[3];
  for (int i = 0; i < 3; ++i) {
    const int a = (i + 2) % 3, b = i;  // the edges ending and starting at vertex i
    // d is 1 plus the cosine between the two normals; dividing their sum by d puts the corner
    // exactly w from both edges. Sharp corners would shoot far out, so below 0.25 the offset is
    // held to 2 w.
    const float d = 1.0f + nx[a] * nx[b] + ny[a] * ny[b];
    float ox = nx[a] + nx[b], oy = ny[a] + ny[b];
    if (d >= 0.25f) {
      ox /= d, oy /= d;
    } else {
      const float len = std::sqrt(ox * ox + oy * oy);
      if (len > 0.000001f) ox *= 2.0f / len, oy *= 2.0f / len;
    }
    px[i] = x[i] + ox * w, py[i] = y[i] + oy * w;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int k = (j + 1) % 3, l = (j + 2) % 3;
      weights[i][j] = ((x[l] - x[k]) * (py[i] - y[k]) - (y[l] - y[k]) * (px[i] - x[k])) / area2;
    }
  for (int i = 0; i < 3; ++i) x[i] = px[i], y[i] = py[i];
  ++s_seam_tris;
  return 1;
}

// Interpolates 1/w, which is linear across the screen, and inverts the result: 1000, 2000, 2000
// with weights 1.125, -0.0625, -0.0625 give about 941. An extrapolation that falls to about zero
// or below keeps the old depth. The copy goes last because each result reads all three inputs.
void seam_sz(const float weights[3][3], float w[3]) {
  const bool far = w[0] > 65535.0f || w[1] > 65535.0f || w[2] > 65535.0f;
  const float cap = far ? 2147483648.0f : 65535.0f;
  float out[3];
  for (int i = 0; i < 3; ++i) {
    float f = 0;
    for (int j = 0; j < 3; ++j) f += weights[i][j] / w[j];
    out[i] = std::clamp(f > 0.000000001f ? 1.0f / f : w[i], 1.0f, cap);
  }
  std::copy(out, out + 3, w);
}

// The log is active while "<path>.on" exists. It opens append-only, never through a link, and
// readable by the user alone.
FILE* pgxp_tri_log() {
  static int read = 0;
  static char path[400];
  static FILE* log = nullptr;
  if (!read) {
    read = 1;
    const char* v = psx_env_get("PSX_PGXP_TRI_LOG");
    if (v && *v && strlen(v) <= 399) snprintf(path, sizeof path, "%s", v);
  }
  if (!path[0]) return nullptr;
  char marker[410];
  snprintf(marker, sizeof marker, "%s.on", path);
  struct stat st;
  // Checked on each call, so creating or deleting the marker switches the log while running;
  // deletion closes the file and a later marker appends to it.
  if (stat(marker, &st) != 0) {
    if (log) fclose(log);
    log = nullptr;
    return nullptr;
  }
  if (!log) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    log = fdopen(fd, "a");
    if (!log) close(fd);
  }
  return log;
}

void pgxp_log_triangle(char letter, int mode, int semi, const float x[3], const float y[3]) {
  FILE* log = pgxp_tri_log();
  if (!log) return;
  fprintf(log, "%c %d %d %d", letter, mode, semi, s_pz_valid);
  for (int i = 0; i < 3; ++i) fprintf(log, " %.3f %.3f %.1f", x[i], y[i], s_pz_valid ? s_pz[i] : 0.0f);
  fprintf(log, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
}
