// Generated pictures: a kept scene list is drawn again into a copy of the VRAM target (and of the
// wide target a widescreen frame was shown from) with every triangle moved to where the fitted camera
// puts it at the picture's phase, then presented the way a real frame is; the timer queries that
// price each picture for the cost estimator.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_fg_internal.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/gl_wide.h"
#include "render/gl/render_thread.h"
#include "render/wide/wide_state.h"
#include "textures/gpu_hd_textures.h"

int s_fg_presenting = 0;

namespace {

GLuint s_fg_hr_tex = 0, s_fg_hr_rb = 0, s_fg_hr_fbo = 0;
int s_fg_hr_S = 0;
// The wide twin, switched in for the wide target whose base is the display x.
GLuint s_fg_w_tex = 0, s_fg_w_rb = 0, s_fg_w_fbo = 0;
int s_fg_w_S = 0, s_fg_w_w = 0;

// Pictures priced but not yet harvested, oldest first: a timer query (index, or -1) and the CPU time.
struct FgCostSlot {
  int query;
  uint64_t cpu_ns;
};
GLuint s_fg_q[4];
int s_fg_q_state = -1;  // -1 not looked at, 0 no timer queries, 1 created
int s_fg_q_next = 0;
FgCostSlot s_fg_slots[8];
int s_fg_nslots = 0;

int fg_queries_in_flight() {
  int n = 0;
  for (int i = 0; i < s_fg_nslots; ++i) n += s_fg_slots[i].query >= 0;
  return n;
}

// Begins a timer query for the next picture; -1 when it goes untimed.
int fg_query_begin() {
  if (s_fg_q_state < 0) {
    s_fg_q_state = 0;
    if (p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v) {
      p_glGenQueries(4, s_fg_q);
      s_fg_q_state = s_fg_q[0] && s_fg_q[3] ? 1 : 0;
    }
  }
  if (s_fg_q_state != 1 || fg_queries_in_flight() >= 4) return -1;
  const int q = s_fg_q_next;
  s_fg_q_next = (s_fg_q_next + 1) % 4;
  p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[q]);
  return q;
}

void fg_cost_push(int query, uint64_t cpu_ns) {
  if (s_fg_nslots == 8) {
    if (query >= 0) {  // no room to wait for it: read it now so the query can be used again
      uint64_t gpu = 0;
      p_glGetQueryObjectui64v(s_fg_q[query], GL_QUERY_RESULT, &gpu);
    }
    return;
  }
  s_fg_slots[s_fg_nslots++] = FgCostSlot{query, cpu_ns};
}

// ---- Saved back-end state around a replay ----

struct FgSaved {
  FgDrawState draw;
  int wide_cur, dither, skip_field;
  int pc_valid, pq_valid, pz_valid, puv_valid;
  float pc_x[3], pc_y[3], pq[3], pz[3], pu[3], pv[3];
  uint64_t depth_reason[5], depth_tris, depth_clears, seam_tris;
  int depth_used, depth_need_clear, depth_need_reason;
  GlDirtyRect pack, stencil, cpu;
  uint64_t present_dirty[32];
  int stencil_valid, gpu_dirty;
};

void fg_save(FgSaved& s) {
  fg_state_capture(&s.draw);
  s.wide_cur = g_wide_cur, s.dither = s_dither_bit, s.skip_field = s_skip_field;
  s.pc_valid = s_pc_valid, s.pq_valid = s_pq_valid, s.pz_valid = s_pz_valid, s.puv_valid = s_puv_valid;
  for (int i = 0; i < 3; ++i)
    s.pc_x[i] = s_pc_x[i], s.pc_y[i] = s_pc_y[i], s.pq[i] = s_pq[i], s.pz[i] = s_pz[i], s.pu[i] = s_pu[i],
    s.pv[i] = s_pv[i];
  std::memcpy(s.depth_reason, s_depth_clear_reason, sizeof s.depth_reason);
  s.depth_tris = s_depth_tris, s.depth_clears = s_depth_clears, s.seam_tris = s_seam_tris;
  s.depth_used = s_depth_used, s.depth_need_clear = s_depth_need_clear, s.depth_need_reason = s_depth_need_reason;
  s.pack = s_pack_dirty, s.stencil = s_stencil_stale, s.cpu = s_cpu_dirty;
  std::memcpy(s.present_dirty, s_present_dirty, sizeof s.present_dirty);
  s.stencil_valid = s_stencil_valid, s.gpu_dirty = s_gpu_dirty;
}

void fg_restore(const FgSaved& s) {
  fg_state_apply(&s.draw, s.wide_cur);
  s_dither_bit = s.dither, s_skip_field = s.skip_field;
  s_pc_valid = s.pc_valid, s_pq_valid = s.pq_valid, s_pz_valid = s.pz_valid, s_puv_valid = s.puv_valid;
  for (int i = 0; i < 3; ++i)
    s_pc_x[i] = s.pc_x[i], s_pc_y[i] = s.pc_y[i], s_pq[i] = s.pq[i], s_pz[i] = s.pz[i], s_pu[i] = s.pu[i],
    s_pv[i] = s.pv[i];
  std::memcpy(s_depth_clear_reason, s.depth_reason, sizeof s.depth_reason);
  s_depth_tris = s.depth_tris, s_depth_clears = s.depth_clears, s_seam_tris = s.seam_tris;
  s_depth_used = s.depth_used, s_depth_need_clear = s.depth_need_clear, s_depth_need_reason = s.depth_need_reason;
  s_pack_dirty = s.pack, s_stencil_stale = s.stencil, s_cpu_dirty = s.cpu;
  std::memcpy(s_present_dirty, s.present_dirty, sizeof s.present_dirty);
  s_stencil_valid = s.stencil_valid, s_gpu_dirty = s.gpu_dirty;
  // The software rasterizer follows the back-end's state again.
  sw_set_semi_transparency(s_semi_en, s_semi_mode);
  sw_set_mask_bits(s_mask_set, s_mask_check);
  sw_set_texture_window((uint32_t)(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15));
  sw_set_color_modulation(s_mod_r, s_mod_g, s_mod_b, s_mod_raw);
  sw_set_draw_area(s_area_x1, s_area_y1, s_area_x2, s_area_y2);
  sw_set_draw_offset(s_off_x, s_off_y);
  sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  sw_set_perspective_triangle(0, 0, 0, 0);
}

void fg_clear_precision() { s_pc_valid = s_pq_valid = s_pz_valid = s_puv_valid = 0; }

// The payload word indices of a triangle's three x (y follows each x).
bool fg_tri_xy(int kind, int idx[3]) {
  switch (kind) {
    case 9: idx[0] = 0, idx[1] = 2, idx[2] = 4; return true;
    case 10: idx[0] = 0, idx[1] = 3, idx[2] = 6; return true;
    case 11: idx[0] = 0, idx[1] = 4, idx[2] = 8; return true;
    case 12: idx[0] = 0, idx[1] = 5, idx[2] = 10; return true;
    default: return false;
  }
}

int32_t fg_fixed(float v) { return (int32_t)std::lround((double)v * 65536.0); }

// Draws one kept triangle at its placed positions; false when it was dropped.
bool fg_replay_triangle(int kind, uint16_t flags, const uint32_t* p, uint32_t bytes, const float x[3],
                        const float y[3], bool depth_pending) {
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) return false;
  if (kind == 28) {
    if (bytes < 216) return false;
    uint32_t buf[54];
    std::memcpy(buf, p, 216);
    GpuProjectedVertex v[3];
    std::memcpy(v, buf, sizeof v);
    for (int k = 0; k < 3; ++k) v[k].x = x[k], v[k].y = y[k];
    std::memcpy(buf, v, sizeof v);
    gl_rth_replay(28, flags, buf, 216);
    return true;
  }
  int idx[3];
  if (!fg_tri_xy(kind, idx) || bytes > 32 * 4) return false;
  uint32_t buf[32];
  std::memcpy(buf, p, bytes);
  bool exact = true;
  for (int k = 0; k < 3; ++k) {
    const float rx = std::floor(x[k] + 0.5f), ry = std::floor(y[k] + 0.5f);
    exact = exact && rx == x[k] && ry == y[k];
    buf[idx[k]] = (uint32_t)(int32_t)rx, buf[idx[k] + 1] = (uint32_t)(int32_t)ry;
  }
  const uint32_t precise[7] = {exact && !depth_pending ? 0u : 1u,
                               (uint32_t)fg_fixed(x[0]), (uint32_t)fg_fixed(y[0]), (uint32_t)fg_fixed(x[1]),
                               (uint32_t)fg_fixed(y[1]), (uint32_t)fg_fixed(x[2]), (uint32_t)fg_fixed(y[2])};
  gl_rth_replay(5, 0, precise, sizeof precise);
  gl_rth_replay((uint16_t)kind, flags, buf, bytes);
  return true;
}

// Objects-only replay: whether a kept triangle is a moving object, moved in `x`, `y` by the change of
// its projected source position between the two frames at `phase`. The triangles of each view before
// its first camera one are the backdrop the reprojection already drew.
bool fg_moving_object(const FgPrimList& l, uint32_t m, int kind, double phase, bool view_seen[5], float x[3],
                      float y[3]) {
  const FgVertMark* mk = &s_fg_verts[3 * (size_t)m];
  int view = 4;
  for (int k = 0; k < 3 && view == 4; ++k)
    if (mk[k].view < 4) view = mk[k].view;
  if (!view_seen[view]) {
    if (mk[0].status == FG_MARK_CAMERA || mk[1].status == FG_MARK_CAMERA || mk[2].status == FG_MARK_CAMERA)
      view_seen[view] = true;
    return false;
  }
  if (kind != 11 && kind != 12 && kind != 28) return false;
  if (!rp_is_car(&l, m)) return false;
  const FgPrim& p = l.items[m];
  const float bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
  const float bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
  if (bw > 96 || bh > 64) return false;
  for (int k = 0; k < 3; ++k) {
    const double sx = p.src_pos[k][0], sy = p.src_pos[k][1], z = p.src_pos[k][2];
    const double px = mk[k].pos[0], py = mk[k].pos[1], pz = mk[k].pos[2];
    const double z2 = pz + (z - pz) * phase, H = p.proj_h[k];
    if (z < 1 || z2 < 1) return false;
    x[k] += (float)(H * ((px + (sx - px) * phase) / z2 - sx / z));
    y[k] += (float)(H * ((py + (sy - py) * phase) / z2 - sy / z));
  }
  return true;
}

// Refills the strips along each fitted view's edges that the placed picture pulled away from.
void fg_fill_margins(GLuint real_fbo, const FgSceneList& l, int y0, int rows, int S) {
  const int X = l.disp[0], W = l.disp[2];
  for (int v = 0; v < s_fg_fit.views && v < 4; ++v) {
    const float* r = s_fg_fit.view[v].rect;
    const float* m = &s_fg_margin[4 * v];
    const int left = std::max(0, (int)std::floor(r[0])), top = std::max(0, (int)std::floor(r[1]));
    const int right = std::min(W, (int)std::ceil(r[2]) + 1), bottom = std::min(rows, (int)std::ceil(r[3]) + 1);
    const int aw = right - left, ah = bottom - top;
    if (aw <= 0 || ah <= 0) continue;
    auto depth = [](float margin, int size) { return margin > 0 ? std::min((int)std::ceil(margin) + 1, size) : 0; };
    const int dl = depth(m[0], aw), dt = depth(m[1], ah), dr = depth(m[2], aw), db = depth(m[3], ah);
    auto strip = [&](int sx, int sy, int sw, int sh) {
      if (sw > 0 && sh > 0)
        fg_blit2(real_fbo, s_hr_fbo, (X + sx) * S, (y0 + sy) * S, (X + sx) * S, (y0 + sy) * S, sw * S, sh * S);
    };
    strip(left, top, dl, ah);
    strip(left, top, aw, dt);
    strip(right - dr, top, dr, ah);
    strip(left, bottom - db, aw, db);
  }
}

// The picture drawn and presented into the window's back buffer; false when it gave up.
bool fg_draw_picture(double phase) {
  if (s_fg_pa < 0 || s_fg_pb < 0 || !gl_ready()) return false;
  FgSceneList& older = s_fg_l[s_fg_pa];
  FgSceneList& newer = s_fg_l[s_fg_pb];
  if (!older.valid || !newer.valid || s_hiw) return false;
  // A widescreen frame needs its wide target still there at the width it was shown with.
  int slot = -1;
  if (newer.widescreen) {
    if (g_wide_w < 1 || g_wide_w != newer.wide_w) return false;
    for (int i = 0; i < 4 && slot < 0; ++i)
      if (s_wide_fbo[i] && s_wide_base[i] == newer.disp[0]) slot = i;
    if (slot < 0) return false;
  }
  if (s_fg_reproject && s_fg_fit.ok && fg_unplaced_share(newer, s_fg_fit) > fg_max_unplaced()) {
    ++s_fg_c.skip_unplaced;
    return false;
  }
  if (s_fb_n || s_tb_n) flush_batches(kSitePresent);
  if (s_up_nrects) flush_cpu_upload();
  if (s_pack_dirty.valid) pack_flush();
  if (!fg_surfaces_ensure(newer.widescreen)) return false;
  if (slot >= 0 && (s_wide_as[slot] != s_fg_w_S || s_fg_w_w != g_wide_w)) return false;
  if (s_fg_reproject && !rp_ready()) rp_resources();

  FgSceneList& src = s_fg_src_older ? older : newer;
  FgSceneList& other = s_fg_src_older ? newer : older;
  const double ph = s_fg_src_older ? 1 - phase : phase;
  const int X = newer.disp[0], W = newer.disp[2];
  const int y0 = std::clamp(newer.disp[1], 0, 512), y1 = std::clamp(newer.disp[1] + newer.disp[3], 0, 512);
  const int sy0 = std::clamp(src.disp[1], 0, 512), sy1 = std::clamp(src.disp[1] + src.disp[3], 0, 512);
  if (src.disp[0] != X || src.disp[2] != W || sy0 != y0 || sy1 != y1 || W < 1 || y1 <= y0 || X < 0 || X + W > 1024)
    return false;
  const int S = std::max(s_hr_scale, 1), rows = y1 - y0;

  FgSaved saved;
  fg_save(saved);
  const GLuint real_fbo = s_hr_fbo;
  const int src_i = s_fg_src_older ? s_fg_pa : s_fg_pb;
  const bool rp_list = s_rp_ls_li[0] == src_i || s_rp_ls_li[1] == src_i;
  const int WS = std::max(s_out_scale, 1);
  // A wide frame is warped in its wide target; its centre goes back and forth through the VRAM copy,
  // so both must have one scale.
  const bool try_rp = s_fg_reproject && s_fg_fit.ok && rp_ready() && !s_fg_src_older && (slot < 0 || WS == S);
  // Reprojection draws the displayed area whole; a redraw starts from the real picture.
  const bool whole = try_rp && rp_list;
  if (!whole) fg_blit2(s_hr_fbo, s_fg_hr_fbo, X * S, y0 * S, X * S, y0 * S, W * S, rows * S);
  std::swap(s_hr_tex, s_fg_hr_tex), std::swap(s_hr_rb, s_fg_hr_rb), std::swap(s_hr_fbo, s_fg_hr_fbo);
  dirty_add(&s_stencil_stale, X, y0, X + W - 1, y1 - 1);
  int wst_saved[4] = {};
  if (slot >= 0) {
    if (!whole) fg_blit2(s_wide_fbo[slot], s_fg_w_fbo, 0, y0 * WS, 0, y0 * WS, g_wide_w * WS, rows * WS);
    std::swap(s_wide_tex[slot], s_fg_w_tex), std::swap(s_wide_rb[slot], s_fg_w_rb);
    std::swap(s_wide_fbo[slot], s_fg_w_fbo);
    wst_saved[0] = s_wst_x0[slot], wst_saved[1] = s_wst_y0[slot];
    wst_saved[2] = s_wst_x1[slot], wst_saved[3] = s_wst_y1[slot];
    // The copy carried colour only: the mask stencil of the whole rows is rebuilt before use.
    if (s_wst_x0[slot] >= s_wst_x1[slot] || s_wst_y0[slot] >= s_wst_y1[slot]) {
      s_wst_x0[slot] = 0, s_wst_y0[slot] = y0, s_wst_x1[slot] = g_wide_w, s_wst_y1[slot] = y1;
    } else {
      s_wst_x0[slot] = 0, s_wst_x1[slot] = g_wide_w;
      s_wst_y0[slot] = std::min(s_wst_y0[slot], y0), s_wst_y1[slot] = std::max(s_wst_y1[slot], y1);
    }
    // Depth left by an earlier picture must not hide this one's triangles either.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_fbo[slot]);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, y0 * WS, g_wide_w * WS, rows * WS);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  const int wide_fbo = slot >= 0 ? (int)s_wide_fbo[slot] : 0;
  s_fg_drawing = 1;
  // Depth left by an earlier picture must not hide this one's triangles.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glEnable(GL_SCISSOR_TEST);
  glScissor(X * S, y0 * S, W * S, rows * S);
  glClearDepth(1.0);
  glDepthMask(GL_TRUE);
  glClear(GL_DEPTH_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Method: a reprojected picture needs only its moving objects drawn again.
  bool objects_only = false;
  if (try_rp) {
    if (slot >= 0) {
      // The wide frame is warped whole, margins included, at the wide target's offset of the centre.
      objects_only = fg_reproject(s_fg_pb, s_fg_pa, s_fg_c.flips, s_wide_fbo[slot], 0, y0, g_wide_w, ph,
                                  newer.wide_off, rows, WS) != 0;
      if (objects_only && wide_center_in_hr_target()) {
        // The objects are drawn again into the VRAM copy, whose centre the present copies back.
        const int cw = std::min(g_wide_w - 2 * newer.wide_off, 1024 - X);
        if (cw > 0) fg_blit2(s_wide_fbo[slot], s_hr_fbo, newer.wide_off * S, y0 * S, X * S, y0 * S, cw * S, rows * S);
      }
      if (!objects_only && whole) {
        fg_blit2(real_fbo, s_hr_fbo, X * S, y0 * S, X * S, y0 * S, W * S, rows * S);
        fg_blit2(s_fg_w_fbo, s_wide_fbo[slot], 0, y0 * WS, 0, y0 * WS, g_wide_w * WS, rows * WS);
      }
    } else {
      objects_only = fg_reproject(s_fg_pb, s_fg_pa, s_fg_c.flips, s_hr_fbo, X, y0, W, ph, 0, rows, S) != 0;
      if (!objects_only && whole) fg_blit2(real_fbo, s_hr_fbo, X * S, y0 * S, X * S, y0 * S, W * S, rows * S);
    }
    // The warp's depths must not hide the objects drawn again over it.
    auto clear_depth = [](GLuint fbo, int x, int y, int w, int h) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glEnable(GL_SCISSOR_TEST);
      glScissor(x, y, w, h);
      glDepthMask(GL_TRUE);
      glClear(GL_DEPTH_BUFFER_BIT);
      glDisable(GL_SCISSOR_TEST);
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    clear_depth(s_hr_fbo, X * S, y0 * S, W * S, rows * S);
    if (slot >= 0) clear_depth(s_wide_fbo[slot], 0, y0 * WS, g_wide_w * WS, rows * WS);
  }
  gpu_hd_textures_suppress_dumps(1);

  // Placement.
  const uint32_t np = src.prims.count;
  bool placed = false;
  if (s_fg_px.size() >= 3 * (size_t)np && s_fg_py.size() >= 3 * (size_t)np) {
    if (objects_only) {
      for (uint32_t i = 0; i < np; ++i)
        for (int k = 0; k < 3; ++k)
          s_fg_px[3 * i + k] = src.prims.items[i].sx[k], s_fg_py[3 * i + k] = src.prims.items[i].sy[k];
      fg_hud_lerp(&src.prims, &other.prims, s_fg_px.data(), s_fg_py.data(), 1 - ph, 24.0f);
    } else if (s_fg_fit.ok && s_fg_verts.size() >= 3 * (size_t)np) {
      fg_cam_place(&src.prims, &s_fg_fit, s_fg_verts.data(), s_fg_px.data(), s_fg_py.data(), s_fg_margin, ph);
      fg_hud_lerp(&src.prims, &other.prims, s_fg_px.data(), s_fg_py.data(), 1 - ph, 24.0f);
      placed = true;
    } else {
      for (uint32_t i = 0; i < np; ++i)
        for (int k = 0; k < 3; ++k)
          s_fg_px[3 * i + k] = src.prims.items[i].sx[k], s_fg_py[3 * i + k] = src.prims.items[i].sy[k];
    }
  }
  const bool have_pos = s_fg_px.size() >= 3 * (size_t)np && s_fg_py.size() >= 3 * (size_t)np;

  // Replay.
  // Only a widescreen list draws into a widescreen target; any other keeps the real one untouched.
  fg_state_apply(&src.start, src.start.v[18] && src.start.v[19] == X ? wide_fbo : 0);
  bool drawn = false, depth_pending = false;
  bool view_seen[5] = {};
  const bool have_marks = s_fg_verts.size() >= 3 * (size_t)np;
  for (int r = 0; r < src.count; ++r) {
    const uint8_t* e = &src.records[src.offsets[(size_t)r]];
    uint32_t head[2];
    std::memcpy(head, e, 8);
    const int kind = (int)(head[0] & 0xffff);
    const uint16_t flags = (uint16_t)(head[0] >> 16);
    const uint32_t bytes = head[1];
    const auto* p = reinterpret_cast<const uint32_t*>(e + 8);
    const bool visible = !objects_only &&
        s_area_x1 <= X + W - 1 && s_area_x2 >= X && s_area_y1 <= y1 - 1 && s_area_y2 >= y0;
    switch (kind) {
      case 1: case 2: case 3: case 4: case 6: case 20: case 21: case 23: case 25: case 33: case 41: case 44:
        gl_rth_replay((uint16_t)kind, flags, p, bytes);
        break;
      case 5: break;  // the triangle sends its own (moved) precise positions
      case 39:
        gl_rth_replay(39, flags, p, bytes);
        depth_pending = s_pz_valid != 0;
        break;
      case 7:
        if (drawn && !objects_only && bytes >= 16) {
          const int32_t fx = (int32_t)p[0], fy = (int32_t)p[1], fw = (int32_t)p[2], fh = (int32_t)p[3];
          if (fx < X + W && fx + fw > X && fy < y1 && fy + fh > y0) gl_rth_replay(7, flags, p, bytes);
        }
        break;
      case 13: case 14: case 15: case 16: case 17:
        if (visible) gl_rth_replay((uint16_t)kind, flags, p, bytes), drawn = true;
        break;
      case 24:
        if (s_fb_n || s_tb_n) flush_batches(kSitePresent);
        if (bytes < 4) break;
        // Any other base would draw into a real wide target: that one stays as the real frame left it.
        g_wide_cur = (int32_t)p[0] == X ? wide_fbo : 0, g_wide_cur_base = (int32_t)p[0];
        break;
      case 26: case 27:
        if (!objects_only && wide_fbo && bytes >= 4 && (int32_t)p[0] == X) gl_rth_replay((uint16_t)kind, flags, p, bytes);
        break;
      case 9: case 10: case 11: case 12: case 28: {
        const int32_t m = r < (int)src.map.size() ? src.map[(size_t)r] : -1;
        if (m >= 0 && (uint32_t)m < np && have_pos) {
          float x[3], y[3];
          for (int k = 0; k < 3; ++k)
            x[k] = s_fg_px[3 * (size_t)m + k] + (float)X, y[k] = s_fg_py[3 * (size_t)m + k] + (float)src.disp[1];
          const bool draw = !objects_only ||
                            (have_marks && fg_moving_object(src.prims, (uint32_t)m, kind, ph, view_seen, x, y));
          if (draw && fg_replay_triangle(kind, flags, p, bytes, x, y, depth_pending)) drawn = true;
        }
        fg_clear_precision();
        depth_pending = false;
        break;
      }
      default: break;
    }
  }
  if (s_fb_n || s_tb_n) flush_batches(kSitePresent);
  gpu_hd_textures_suppress_dumps(0);
  if (placed) fg_fill_margins(real_fbo, src, y0, rows, S);

  // Present, boxed as the real frame was.
  int WW = 0, WH = 0;
  present_window_size(&WW, &WH);
  const GlViewport v = present_fit(WW, WH, src.force43);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, WW, WH);
  const bool boxed = v.x > 0 || v.y > 0 || v.w < WW || v.h < WH;
  if (boxed) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // A boxed wide picture gets the bezel too: the real wide present draws one, and pictures between
    // real ones must not make it blink.
    if (s_bezel_tex) present_bezel(WW, WH);
  }
  if (slot >= 0) {
    // The 4:3 centre was drawn into the VRAM copy; the wide picture shows it as the real present does.
    wide_blit_center(s_wide_fbo[slot], X);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, WW, WH);
    const int g = s_out_scale > 0 && s_out_scale < s_wide_as[slot] ? s_wide_as[slot] / s_out_scale : 1;
    present_target_quad(s_wide_tex[slot], 0.0f, (float)y0, (float)g_wide_w, (float)rows, src.smooth,
                        (float)(g_wide_w * g), (float)(512 * g), v.x, v.y, v.w, v.h, 1, 1, s_out_scale);
    if (postfx_active()) {
      postfx_note_source(s_wide_fbo[slot], s_wide_tex[slot], 0, y0, g_wide_w, rows, g_wide_w * g, 512 * g);
      postfx_present(0, 0, v.x, v.y, v.w, v.h);
    }
  } else {
    float tex_w = 1024.0f, tex_h = 512.0f;
    if (s_hr_alloc > s_hr_scale && s_hr_scale > 0) {
      tex_w *= (float)s_hr_alloc / (float)s_hr_scale;
      tex_h *= (float)s_hr_alloc / (float)s_hr_scale;
    }
    present_target_quad(s_hr_tex, (float)X, (float)y0, (float)W, (float)rows, src.smooth, tex_w, tex_h, v.x, v.y,
                        v.w, v.h, 1, 1, s_out_scale);
    if (postfx_active()) {
      postfx_note_source(s_hr_fbo, s_hr_tex, X, y0, W, rows, (int)tex_w, (int)tex_h);
      postfx_present(0, 0, v.x, v.y, v.w, v.h);
    }
  }

  s_fg_drawing = 0;
  std::swap(s_hr_tex, s_fg_hr_tex), std::swap(s_hr_rb, s_fg_hr_rb), std::swap(s_hr_fbo, s_fg_hr_fbo);
  if (slot >= 0) {
    std::swap(s_wide_tex[slot], s_fg_w_tex), std::swap(s_wide_rb[slot], s_fg_w_rb);
    std::swap(s_wide_fbo[slot], s_fg_w_fbo);
    s_wst_x0[slot] = wst_saved[0], s_wst_y0[slot] = wst_saved[1];
    s_wst_x1[slot] = wst_saved[2], s_wst_y1[slot] = wst_saved[3];
  }
  fg_restore(saved);
  return true;
}

}  // namespace

void fg_blit2(unsigned read_fbo, unsigned draw_fbo, int sx, int sy, int dx, int dy, int w, int h) {
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, read_fbo);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, draw_fbo);
  p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

int fg_surfaces_ensure(int widescreen) {
  if (!s_hr_fbo || s_hr_alloc < 1) return 0;
  if (!s_fg_hr_fbo || s_fg_hr_S != s_hr_alloc) {
    delete_surface(&s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo);
    s_fg_hr_S = 0;
    if (!hr_alloc_surface(s_hr_alloc, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) return 0;
    s_fg_hr_S = s_hr_alloc;
    fg_surface_warm(s_fg_hr_fbo);
  }
  if (!widescreen) return 1;
  const int S = std::max(s_out_scale, 1);
  if (s_fg_w_fbo && s_fg_w_S == S && s_fg_w_w == g_wide_w) return 1;
  delete_surface(&s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo);
  s_fg_w_S = s_fg_w_w = 0;
  if (g_wide_w < 1 || !wide_alloc_surface(S, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo)) return 0;
  s_fg_w_S = S, s_fg_w_w = g_wide_w;
  fg_surface_warm(s_fg_w_fbo);
  return 1;
}

void fg_surface_warm(unsigned framebuffer) {
  // Cleared once so the first picture pays no first-use cost, which the estimator skips anyway.
  p_glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glFlush();
  fg_setup_guards();
  s_fg_cost.reproject = s_fg_reproject;
  fg_cost_cold(&s_fg_cost, 2);
}

void fg_gen_free() {
  delete_surface(&s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo);
  delete_surface(&s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo);
  s_fg_hr_S = s_fg_w_S = s_fg_w_w = 0;
  s_fg_nslots = 0;  // the four queries stay with the context, as the frame timing's do
}

int fg_costs_harvest(uint64_t* out, int max) {
  int n = 0, done = 0;
  while (done < s_fg_nslots && n < max) {
    const FgCostSlot& s = s_fg_slots[done];
    uint64_t gpu = 0;
    if (s.query >= 0) {
      uint64_t ready = 0;
      p_glGetQueryObjectui64v(s_fg_q[s.query], GL_QUERY_RESULT_AVAILABLE, &ready);
      if (!ready) break;
      p_glGetQueryObjectui64v(s_fg_q[s.query], GL_QUERY_RESULT, &gpu);
      s_fg_c.gen_gpu_ms = (double)gpu / 1e6;
    }
    s_fg_c.gen_cpu_ms = (double)s.cpu_ns / 1e6;
    out[n++] = std::max(gpu, s.cpu_ns);
    ++done;
  }
  std::memmove(s_fg_slots, s_fg_slots + done, (size_t)(s_fg_nslots - done) * sizeof *s_fg_slots);
  s_fg_nslots -= done;
  return n;
}

double fg_max_unplaced() {
  static const double limit = [] {
    const char* v = psx_env_get("PSX_FG_MAX_UNPLACED");
    if (!v || !*v) return 0.02;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    return end != v && std::isfinite(d) ? d : 0.02;
  }();
  return limit;
}

double fg_unplaced_share(const FgSceneList& newer, const FgFit& fit) {
  double amax = 0;
  for (int v = 0; v < fit.views && v < 4; ++v) {
    const float* r = fit.view[v].rect;
    amax = std::max(amax, (double)(r[2] - r[0]) * (double)(r[3] - r[1]));
  }
  if (amax <= 0) return 0;
  bool began = false;
  double area = 0;
  for (uint32_t i = 0; i < newer.prims.count; ++i) {
    const FgPrim& p = newer.prims.items[i];
    if (p.src_id[0] || p.src_id[1] || p.src_id[2]) {
      began = true;
      continue;
    }
    if (!began || (p.pgxp_z[0] >= 1 && p.pgxp_z[1] >= 1 && p.pgxp_z[2] >= 1)) continue;
    const float bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    if (bw <= 160 && bh <= 120 && (bw < 24 || bh < 24)) continue;
    area += 0.5 * std::fabs((double)(p.sx[1] - p.sx[0]) * (p.sy[2] - p.sy[0]) -
                            (double)(p.sx[2] - p.sx[0]) * (p.sy[1] - p.sy[0]));
  }
  return area / amax;
}

void fg_state_capture(FgDrawState* out) {
  const int v[27] = {s_semi_en,   s_semi_mode, s_mask_set,      s_mask_check,   s_tw_mask_x,    s_tw_mask_y,
                     s_tw_off_x,  s_tw_off_y,  s_mod_r,         s_mod_g,        s_mod_b,        s_mod_raw,
                     s_area_x1,   s_area_y1,   s_area_x2,       s_area_y2,      s_off_x,        s_off_y,
                     g_wide_cur,  g_wide_cur_base, view_enabled, view_shift,    view_pad_left,  view_pad_right,
                     s_rth_ws.flat_backdrop, s_rth_ws.local_viewport_w, s_rth_ws.full_composite};
  std::memcpy(out->v, v, sizeof v);
}

void fg_state_apply(const FgDrawState* st, int wide_current) {
  if (s_fb_n || s_tb_n) flush_batches(kSitePresent);
  const int32_t* v = st->v;
  s_semi_en = v[0], s_semi_mode = v[1], s_mask_set = v[2], s_mask_check = v[3];
  s_tw_mask_x = v[4], s_tw_mask_y = v[5], s_tw_off_x = v[6], s_tw_off_y = v[7];
  s_mod_r = v[8], s_mod_g = v[9], s_mod_b = v[10], s_mod_raw = v[11];
  s_area_x1 = v[12], s_area_y1 = v[13], s_area_x2 = v[14], s_area_y2 = v[15];
  s_off_x = v[16], s_off_y = v[17];
  g_wide_cur = wide_current, g_wide_cur_base = v[19];
  view_enabled = v[20], view_shift = v[21], view_pad_left = v[22], view_pad_right = v[23];
  s_rth_ws = {v[24], v[25], v[26]};
  fg_clear_precision();
}

void fg_generate_timed(double phase) {
  rthf_pause();
  const uint64_t t0 = rt_now_ns(), swap0 = s_rthf_swap_ns.load(std::memory_order_relaxed);
  if (s_fg_pb >= 0) fg_surfaces_ensure(s_fg_l[s_fg_pb].widescreen);
  const int query = fg_query_begin();
  if (!s_fg_real_p.empty()) rth_overlay_load(s_fg_real_p.data());
  const bool made = fg_draw_picture(phase);
  if (query >= 0) p_glEndQuery(GL_TIME_ELAPSED);
  const uint64_t swapped = s_rthf_swap_ns.load(std::memory_order_relaxed) - swap0;
  const uint64_t elapsed = rt_now_ns() - t0;
  if (made) {
    // Only pictures drawn are priced: a give-up would teach the estimator that pictures are free.
    fg_cost_push(query, elapsed > swapped ? elapsed - swapped : 0);
    s_fg_presenting = 1;
    s_fg_frame_kind = 'g';
    gl_swap_with_osd();
    s_fg_frame_kind = 'r';
    s_fg_presenting = 0;
    s_fg_generated.fetch_add(1, std::memory_order_relaxed);
    s_fg_last_gen_ns = rt_now_ns();
  }
  s_rth_ov = {};
  rthf_resume();
}
