// Screen positions of a generated picture: the placed frame's vertices moved to an in-between
// phase by the fitted camera, their own motion or their neighbours', welded so no cracks open.
#include "render/gl/gl_fg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Row-major rotation matrix of a quaternion stored as w, x, y, z. The formula assumes unit length
// and nothing here normalises it; q and -q give the same matrix. (1, 0, 0, 0) gives the identity.
void fg_rot(const double q[4], double r[9]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  r[0] = 1 - 2 * (y * y + z * z), r[1] = 2 * (x * y - w * z), r[2] = 2 * (x * z + w * y);
  r[3] = 2 * (x * y + w * z), r[4] = 1 - 2 * (x * x + z * z), r[5] = 2 * (y * z - w * x);
  r[6] = 2 * (x * z - w * y), r[7] = 2 * (y * z + w * x), r[8] = 1 - 2 * (x * x + y * y);
}

// One view's camera motion from the older list's pose to the newer one's: a point Q there lands at
// R Q + t in full and at Rp Q + tp at the phase. Matrices are row-major.
struct ViewCam {
  double R[9], Rp[9], tp[3], t[3];
};

// Shortest-arc rotation and linear translation at phase φ.
void fg_view_cam(const FgView& v, double phase, ViewCam* c) {
  // A dot product rounded slightly above 1 would make acos return NaN, hence the cap.
  const double aw = std::min(1.0, std::fabs(v.q[0]));
  const double half = std::acos(aw), s = std::sqrt(std::max(0.0, 1 - aw * aw));
  double qp[4] = {1, 0, 0, 0};
  // Without a measurable rotation the axis is undefined and the division by s would blow up, so qp
  // stays the identity.
  if (s > 1e-9) {
    // Flipping the sign for a negative w takes the shorter way round. For a 20 degree turn half is
    // 10 degrees; at phase 0.5 qp gets a half angle of 5, which is a turn of 10.
    const double sg = v.q[0] < 0 ? -1.0 : 1.0, f = sg * std::sin(phase * half) / s;
    qp[0] = std::cos(phase * half), qp[1] = v.q[1] * f, qp[2] = v.q[2] * f, qp[3] = v.q[3] * f;
  }
  fg_rot(v.q, c->R);
  fg_rot(qp, c->Rp);
  for (int k = 0; k < 3; ++k) c->tp[k] = phase * v.t[k], c->t[k] = v.t[k];
}

// sx and sy are sums, not means: readers divide by count.
struct Cell {
  int32_t kx, ky, count;
  float sx, sy;
};

// Open-addressed table of summed displacements keyed by a 1/16-pixel position; a count of 0 marks
// a free cell (every entry made is counted at once).
struct WeldTable {
  std::vector<Cell> cells;
  uint32_t mask = 0;
  // The size is a power of two so that the mask can replace a modulo. Callers ask for twice the
  // entries they may add, which keeps free cells around to end a probe.
  void init(size_t at_least) {
    size_t n = 64;
    while (n < at_least) n *= 2;
    cells.assign(n, Cell{});
    mask = (uint32_t)n - 1;
  }
  // Linear probing. A new cell is returned with count 0 and still looks free, so the caller has to
  // raise count before the next call. Pointers hold until the next init, because the table never
  // grows.
  Cell* slot(int32_t kx, int32_t ky, bool add) {
    // Unsigned arithmetic lets negative keys wrap in a defined way.
    uint32_t i = ((uint32_t)ky * 19349663u ^ (uint32_t)kx * 73856093u) & mask;
    while (cells[i].count) {
      if (cells[i].kx == kx && cells[i].ky == ky) return &cells[i];
      i = (i + 1) & mask;
    }
    if (!add) return nullptr;
    cells[i] = Cell{kx, ky, 0, 0, 0};
    return &cells[i];
  }
};

// Nearest 1/16 pixel, halves away from zero.
int32_t fg_key16(float v) {
  const float x = 16.0f * v;
  // The cast truncates toward zero, so the half is added with the value's sign: -0.04 scales to
  // -0.64, becomes -1.14 and gives key -1.
  return (int32_t)(x + (x >= 0 ? 0.5f : -0.5f));
}

// True for marks whose motion is computed from the vertex itself; neighbour marks borrow theirs
// and a zero mark has none.
bool fg_moves(uint8_t s) { return s == FG_MARK_CAMERA || s == FG_MARK_OBJECT; }

}  // namespace

// Writes the list's own positions first, then adds a displacement per vertex, so an early return
// leaves a usable picture: the newer frame unchanged. Displacements come in order: own motion,
// edges, shared positions, welding, then the small views' reset. px and py need three entries per
// primitive, margins (optional) 16 floats.
void fg_cam_place(const FgPrimList* l, FgFit* fit, const FgVertMark* marks, float* px, float* py, float* margins,
                  double phase) {
  if (margins) std::memset(margins, 0, 16 * sizeof(float));
  const uint32_t np = l->count, nv = np * 3;
  for (uint32_t i = 0; i < np; ++i)
    for (int k = 0; k < 3; ++k) px[3 * i + k] = l->items[i].sx[k], py[3 * i + k] = l->items[i].sy[k];
  if (!fit->ok || phase >= 1) return;
  if (phase < 0) phase = 0;
  ViewCam cam[4];
  for (int v = 0; v < fit->views && v < 4; ++v) fg_view_cam(fit->view[v], phase, &cam[v]);

  int clamped = 0, guessed = 0;
  std::vector<float> dx, dy;
  std::vector<uint8_t> resolved;
  try {
    dx.assign(nv, 0.0f), dy.assign(nv, 0.0f), resolved.assign(nv, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Counted up front to size the table below and to skip the neighbour search when there is
  // nothing to resolve.
  size_t neighbours = 0;
  for (uint32_t i = 0; i < np; ++i) {
    const FgPrim& pr = l->items[i];
    for (int k = 0; k < 3; ++k) {
      const FgVertMark& m = marks[3 * i + k];
      if (m.status == FG_MARK_NEIGHBOUR) ++neighbours;
      if (!fg_moves(m.status)) continue;
      const double P[3] = {pr.src_pos[k][0], pr.src_pos[k][1], pr.src_pos[k][2]};
      // Too near or behind the eye to divide by depth; the displacement stays 0.
      if (P[2] < 1) continue;
      double X[3];
      if (m.status == FG_MARK_OBJECT) {
        // An object moves on a straight line in view space, from m.pos at phase 0 to its present
        // place at phase 1.
        for (int c = 0; c < 3; ++c) X[c] = m.pos[c] + (P[c] - m.pos[c]) * phase;
      } else {
        if (m.view >= fit->views) continue;
        const ViewCam& c = cam[m.view];
        // Undo the whole camera motion, then apply the part due at this phase. Without rotation
        // and with t = (8, 0, 0), P = (100, 0, 400) at phase 0.5 gives Q = (92, 0, 400) and X =
        // (96, 0, 400).
        const double d[3] = {P[0] - c.t[0], P[1] - c.t[1], P[2] - c.t[2]};
        double Q[3];  // the vertex in the first list's pose: R^T (P - t)
        for (int r = 0; r < 3; ++r) Q[r] = c.R[r] * d[0] + c.R[3 + r] * d[1] + c.R[6 + r] * d[2];
        for (int r = 0; r < 3; ++r) X[r] = c.Rp[3 * r] * Q[0] + c.Rp[3 * r + 1] * Q[1] + c.Rp[3 * r + 2] * Q[2] + c.tp[r];
      }
      // Limits how close a vertex may come: at depth 400 the floor is 100, so perspective enlarges
      // it at most four times; at depth 40 the fixed floor of 16 applies.
      const double zmin = std::max(16.0, 0.25 * P[2]);
      if (X[2] < zmin) X[2] = zmin, ++clamped;
      const double H = pr.proj_h[k];
      // A difference of two projections, so the screen centre cancels out and the recorded
      // position keeps its own rounding. With H = 320 the example above gives 76.8 - 80 = -3.2
      // pixels.
      dx[3 * i + k] = (float)(H * X[0] / X[2] - H * P[0] / P[2]);
      dy[3 * i + k] = (float)(H * X[1] / X[2] - H * P[1] / P[2]);
    }
  }

  try {
    if (neighbours) {
      // Edges of placed geometry first: a vertex lying on one takes the edge's motion there.
      float minx = px[0], maxx = px[0], miny = py[0], maxy = py[0];
      for (uint32_t i = 1; i < nv; ++i)
        minx = std::min(minx, px[i]), maxx = std::max(maxx, px[i]), miny = std::min(miny, py[i]),
        maxy = std::max(maxy, py[i]);
      // Grid cells are 16 pixels wide, and the limits keep stray coordinates from asking for a
      // huge grid. Neighbours outside it skip the edge search and go to the shared-position step.
      const int gx0 = std::max(-64, (int)std::floor(minx / 16)), gx1 = std::min(128, (int)std::floor(maxx / 16));
      const int gy0 = std::max(-64, (int)std::floor(miny / 16)), gy1 = std::min(128, (int)std::floor(maxy / 16));
      const int gw = std::max(0, gx1 - gx0 + 1), gh = std::max(0, gy1 - gy0 + 1);
      std::vector<std::vector<uint32_t>> grid((size_t)gw * gh);
      // Doubles as the search radius: an edge has to pass within 0.75 pixels, and a nearer one
      // replaces it.
      std::vector<float> best(nv, 0.75f);
      for (uint32_t i = 0; i < nv; ++i) {
        if (marks[i].status != FG_MARK_NEIGHBOUR) continue;
        const int cx = (int)std::floor(px[i] / 16), cy = (int)std::floor(py[i] / 16);
        if (cx < gx0 || cx > gx1 || cy < gy0 || cy > gy1) continue;
        grid[(size_t)(cy - gy0) * gw + (cx - gx0)].push_back(i);
      }
      for (uint32_t i = 0; i < np; ++i) {
        for (int k = 0; k < 3; ++k) {
          const uint32_t a = 3 * i + k, b = 3 * i + (k + 1) % 3;
          if (!fg_moves(marks[a].status) || !fg_moves(marks[b].status)) continue;
          const float x0 = px[a], y0 = py[a], ex = px[b] - x0, ey = py[b] - y0, L = ex * ex + ey * ey;
          // L is the squared length; edges under a pixel are dropped, which also keeps the
          // division by L sound.
          if (L < 1) continue;
          const int cx0 = std::max(gx0, (int)std::floor(std::min(x0, px[b]) / 16));
          const int cx1 = std::min(gx1, (int)std::floor(std::max(x0, px[b]) / 16));
          const int cy0 = std::max(gy0, (int)std::floor(std::min(y0, py[b]) / 16));
          const int cy1 = std::min(gy1, (int)std::floor(std::max(y0, py[b]) / 16));
          // Edges whose bounding box spans over 4096 cells are skipped to bound the work; the
          // 64-bit product cannot overflow.
          if (cx1 < cx0 || cy1 < cy0 || (int64_t)(cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 4096) continue;
          for (int cy = cy0; cy <= cy1; ++cy)
            for (int cx = cx0; cx <= cx1; ++cx)
              for (uint32_t v : grid[(size_t)(cy - gy0) * gw + (cx - gx0)]) {
                const float u = ((px[v] - x0) * ex + (py[v] - y0) * ey) / L;
                // Strictly between the ends, since a vertex on an end shares its position and is
                // handled by the later steps. Written so that NaN fails too.
                if (!(u > 0 && u < 1)) continue;
                const float qx = x0 + u * ex - px[v], qy = y0 + u * ey - py[v];
                const float d = std::sqrt(qx * qx + qy * qy);
                if (!(d < best[v])) continue;
                best[v] = d;
                resolved[v] = 1;
                // Interpolating along the edge keeps the vertex on it after the move, so no gap
                // opens at a T-junction: ends moving 2 and 4 give 2.5 at u = 0.25.
                dx[v] = dx[a] + (dx[b] - dx[a]) * u;
                dy[v] = dy[a] + (dy[b] - dy[a]) * u;
              }
        }
      }
      // The rest take the mean motion of the placed primitives they share a position with.
      WeldTable table;
      table.init(2 * neighbours);
      // A primitive with at least one placed corner offers its mean motion at its unresolved
      // neighbour corners; primitives without one offer nothing.
      for (uint32_t i = 0; i < np; ++i) {
        float mx = 0, my = 0;
        int n = 0;
        for (int k = 0; k < 3; ++k) {
          const uint32_t v = 3 * i + k;
          if (fg_moves(marks[v].status) && std::isfinite(dx[v]) && std::isfinite(dy[v])) mx += dx[v], my += dy[v], ++n;
        }
        if (!n) continue;
        mx /= n, my /= n;
        float spread = 0;
        for (int k = 0; k < 3; ++k) {
          const uint32_t v = 3 * i + k;
          if (fg_moves(marks[v].status) && std::isfinite(dx[v]) && std::isfinite(dy[v]))
            spread = std::max(spread, (dx[v] - mx) * (dx[v] - mx) + (dy[v] - my) * (dy[v] - my));
        }
        for (int k = 0; k < 3; ++k) {
          const uint32_t v = 3 * i + k;
          if (marks[v].status != FG_MARK_NEIGHBOUR || resolved[v]) continue;
          // spread is a squared distance, so this counts corners whose source disagrees by over a
          // pixel from its mean. Motions of 2 and 4 have mean 3 and spread 1, which does not
          // count.
          if (spread > 1) ++guessed;
          Cell* c = table.slot(fg_key16(px[v]), fg_key16(py[v]), true);
          c->count++, c->sx += mx, c->sy += my;  // counted at once: the cell is taken
        }
      }
      // A second pass, because the lookup goes by position alone: a primitive with no placed
      // corner still picks up what others left there. With no entry the vertex stays where it is.
      for (uint32_t v = 0; v < nv; ++v) {
        if (marks[v].status != FG_MARK_NEIGHBOUR || resolved[v]) continue;
        if (Cell* c = table.slot(fg_key16(px[v]), fg_key16(py[v]), false)) dx[v] = c->sx / c->count, dy[v] = c->sy / c->count;
      }
    }
    // Coincident vertices of one view move together.
    WeldTable weld;
    // Two slots per vertex, so the table is at most half full even when no positions coincide.
    weld.init((size_t)6 * np);
    std::vector<Cell*> cell_of(nv, nullptr);
    for (uint32_t v = 0; v < nv; ++v) {
      if (!marks[v].status) continue;
      // The view is mixed into the key so that a mirror's vertex is not averaged with a main-view
      // vertex at the same pixel.
      Cell* c = weld.slot(fg_key16(px[v]) ^ ((int32_t)marks[v].view << 24), fg_key16(py[v]), true);
      c->count++, c->sx += dx[v], c->sy += dy[v];
      cell_of[v] = c;
    }
    // Applied after the sums are complete, so sharers get one identical value: 1.0 and 1.5 both
    // become 1.25.
    for (uint32_t v = 0; v < nv; ++v)
      if (const Cell* c = cell_of[v]) dx[v] = c->sx / c->count, dy[v] = c->sy / c->count;
  } catch (const std::bad_alloc&) {
    // keep the displacements found so far
  }

  if (fit->reproject && fit->views > 0) {
    // Small views (a rear-view mirror) would smear under reprojection: they stay put.
    float amax = 0, area[4] = {};
    for (int v = 0; v < fit->views; ++v) {
      const float* r = fit->view[v].rect;
      area[v] = (r[2] - r[0]) * (r[3] - r[1]);
      amax = std::max(amax, area[v]);
    }
    // With a largest view of 320 by 240 the threshold is 11520 square pixels, so a 100 by 40 view
    // is held still. This follows welding, which would otherwise average motion back in.
    for (uint32_t v = 0; v < nv; ++v)
      if (marks[v].view < fit->views && area[marks[v].view] < 0.15f * amax) dx[v] = dy[v] = 0;
  }

  fit->clamped = clamped;
  fit->guessed = guessed;
  for (uint32_t v = 0; v < nv; ++v) px[v] += dx[v], py[v] += dy[v];

  if (!margins) return;
  // For vertices that began within a pixel of their view's border or beyond it, records how far
  // they moved inward, as the strip left uncovered. Four values per view: left, top, right,
  // bottom. A left-edge vertex at 0 moving by 3.2 gives 3.2; outward moves leave 0.
  for (uint32_t v = 0; v < nv; ++v) {
    const FgVertMark& m = marks[v];
    if (m.view >= 4 || !m.status || !std::isfinite(dx[v]) || !std::isfinite(dy[v])) continue;
    const float* r = fit->view[m.view].rect;
    // px already includes the displacement, so subtract it to get the starting position.
    const float x = px[v] - dx[v], y = py[v] - dy[v];
    float* mg = margins + 4 * m.view;
    if (x <= r[0] + 1) mg[0] = std::max(mg[0], x + dx[v] - r[0]);
    if (y <= r[1] + 1) mg[1] = std::max(mg[1], y + dy[v] - r[1]);
    if (x >= r[2] - 1) mg[2] = std::max(mg[2], r[2] - (x + dx[v]));
    if (y >= r[3] - 1) mg[3] = std::max(mg[3], r[3] - (y + dy[v]));
  }
}

// No corner has a source id, which is how the overlay functions below pick out primitives without
// tracked 3D vertices.
static bool fg_sourceless(const FgPrim& p) { return !p.src_id[0] && !p.src_id[1] && !p.src_id[2]; }

// Moves overlay primitives from their place in a (phase 0) toward b (phase 1). px and py follow
// a's order and must be filled beforehand, because unmatched, unmoved or far-jumping primitives
// are not written.
void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, float* px, float* py, double phase, float maxmove) {
  if (!a || !b || !(phase > 0 && phase < 1)) return;
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < a->count; ++i) {
    const FgPrim& pa = a->items[i];
    if (!fg_sourceless(pa)) continue;
    const FgPrim* match = nullptr;
    int cands = 0;
    // Both lists are walked in order, looking at up to eight overlay candidates. A miss leaves the
    // cursor alone, so a primitive that vanished from b does not use up the matches of those after
    // it.
    for (uint32_t j = cursor; j < b->count && cands < 8; ++j) {
      const FgPrim& pb = b->items[j];
      if (!fg_sourceless(pb)) continue;
      ++cands;
      if (pb.ident == pa.ident && pb.view_key == pa.view_key) {
        match = &pb;
        cursor = j + 1;
        break;
      }
    }
    if (!match) continue;
    bool moved = false, too_far = false;
    for (int k = 0; k < 3; ++k) {
      const float mx = std::fabs(match->sx[k] - pa.sx[k]), my = std::fabs(match->sy[k] - pa.sy[k]);
      // One corner beyond maxmove on either axis holds the whole primitive, so it is never
      // stretched; a large jump is not treated as motion.
      too_far |= mx > maxmove || my > maxmove;
      moved |= mx > 0 || my > 0;
    }
    if (too_far || !moved) continue;
    for (int k = 0; k < 3; ++k) {
      px[3 * i + k] = (float)(pa.sx[k] + (match->sx[k] - pa.sx[k]) * phase);
      py[3 * i + k] = (float)(pa.sy[k] + (match->sy[k] - pa.sy[k]) * phase);
    }
  }
}

// Flags small overlay primitives that move between the lists, one byte per primitive of a. It runs
// fg_hud_lerp at half phase on scratch copies and looks for changed positions, so both agree on
// what matches.
void fg_hud_match(const FgPrimList* a, const FgPrimList* b, uint8_t* flags, float maxmove) {
  if (!a) return;
  std::memset(flags, 0, a->count);
  if (!b || !a->count) return;
  std::vector<float> px((size_t)a->count * 3), py((size_t)a->count * 3);
  for (uint32_t i = 0; i < a->count; ++i)
    for (int k = 0; k < 3; ++k) px[3 * i + k] = a->items[i].sx[k], py[3 * i + k] = a->items[i].sy[k];
  fg_hud_lerp(a, b, px.data(), py.data(), 0.5, maxmove);
  for (uint32_t i = 0; i < a->count; ++i) {
    const FgPrim& p = a->items[i];
    const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    bool changed = false;
    for (int k = 0; k < 3; ++k) changed |= px[3 * i + k] != p.sx[k] || py[3 * i + k] != p.sy[k];
    // Both sides have to be at most 48 pixels; larger moving primitives stay unflagged.
    flags[i] = w <= 48 && h <= 48 && changed ? 1 : 0;
  }
}

// Gives the view-space map X = m P + c for the phase, the same motion fg_cam_place applies to
// camera vertices. Returns 0 with the outputs untouched for a null fit or a view out of range. The
// phase is not clamped here.
static int fg_affine(const FgFit* fit, int view, float m[9], float c[3], double phase, bool older) {
  if (!fit || view < 0 || view >= fit->views) return 0;
  ViewCam cam;
  fg_view_cam(fit->view[view], phase, &cam);
  double M[9];
  if (older) {
    std::memcpy(M, cam.Rp, sizeof M);
  } else {
    for (int r = 0; r < 3; ++r)  // R_φ R^T
      for (int k = 0; k < 3; ++k)
        M[3 * r + k] = cam.Rp[3 * r] * cam.R[3 * k] + cam.Rp[3 * r + 1] * cam.R[3 * k + 1] + cam.Rp[3 * r + 2] * cam.R[3 * k + 2];
  }
  for (int i = 0; i < 9; ++i) m[i] = (float)M[i];
  for (int r = 0; r < 3; ++r) {
    // Expanding Rp R^T (P - t) + tp leaves tp - M t as the constant. With t = (8, 0, 0), no
    // rotation and phase 0.5, the newer map adds -4 (100 to 96) and the older one adds 4 (92 to
    // 96).
    const double mt = older ? 0 : M[3 * r] * cam.t[0] + M[3 * r + 1] * cam.t[1] + M[3 * r + 2] * cam.t[2];
    c[r] = (float)(cam.tp[r] - mt);
  }
  return 1;
}

// Takes points in the newer list's pose; at phase 1 the map is the identity up to rounding.
int fg_view_affine(const FgFit* fit, int view, float m[9], float c[3], double phase) {
  return fg_affine(fit, view, m, c, phase, false);
}

// Takes points in the older list's pose; at phase 0 the map is the identity.
int fg_view_affine_older(const FgFit* fit, int view, float m[9], float c[3], double phase) {
  return fg_affine(fit, view, m, c, phase, true);
}
