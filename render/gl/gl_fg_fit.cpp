// The camera motion between two real frames, from the view-space source points the geometry unit
// gave each projected vertex: pair points by identifier per view, fit a rigid motion robustly,
// judge it, and mark how every vertex of the placed frame is to move.
#include "render/gl/gl_fg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Keeps growable triangle lists and turns two of them into one motion per view and one mark per
// vertex. For each view key found in the second list, fg_cam_fit reduces both lists to sorted,
// duplicate-free points, pairs them, and fits by random sampling followed by refits over the
// inliers. The motion maps first-frame positions onto second-frame ones. One sort order serves
// both searches, by id when pairing and by full point when marking, so it must not change in one
// place alone. The inlier flags left by the last classification then decide how paired vertices
// are marked.
void fg_prims_reset(FgPrimList* l) { l->count = 0; }

// Leaves a zeroed list that fg_prims_add can fill again, since a zero capacity makes it allocate
// afresh.
void fg_prims_free(FgPrimList* l) {
  std::free(l->items);
  *l = FgPrimList{};
}

// Returns 0 when memory runs out, with the old items and count intact because realloc keeps the
// old block on failure. `p` must not point into the list itself: growing may move the items before
// the copy is taken.
int fg_prims_add(FgPrimList* l, const FgPrim* p) {
  if (l->count == l->capacity) {
    const uint32_t cap = l->capacity ? l->capacity * 2 : 1024;
    auto* grown = static_cast<FgPrim*>(std::realloc(l->items, (size_t)cap * sizeof(FgPrim)));
    if (!grown) return 0;
    l->items = grown;
    l->capacity = cap;
  }
  l->items[l->count++] = *p;
  return 1;
}

// FNV-1a over the words, taking the low byte of each first by shifting, so the result does not
// depend on the host's byte order. Passing an earlier result as `seed` continues the hash.
uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n) {
  uint32_t h = seed;
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) {
      h ^= (words[i] >> (8 * b)) & 0xffu;
      h *= 16777619u;
    }
  return h;
}

// The values are positional, so reordering the fields of FgFitParams would give them to other
// settings.
void fg_cam_defaults(FgFitParams* p) { *p = FgFitParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0}; }

namespace {

// `h` is the vertex's projection distance. It only scales the inlier tolerance and takes no part
// in ordering or equality.
struct SrcPoint {
  uint32_t id;
  float x, y, z, h;
};

// `a` comes from the first frame and `b` from the second. `inlier` is meaningful only for the
// motion last passed to fg_classify.
struct Pair {
  SrcPoint a, b;
  int inlier;
  double tol2;  // squared inlier tolerance at b's depth
};

bool fg_src_less(const SrcPoint& l, const SrcPoint& r) {
  if (l.id != r.id) return l.id < r.id;
  if (l.x != r.x) return l.x < r.x;
  if (l.y != r.y) return l.y < r.y;
  return l.z < r.z;
}

bool fg_src_same(const SrcPoint& l, const SrcPoint& r) {
  return l.id == r.id && l.x == r.x && l.y == r.y && l.z == r.z;
}

// Identifier 0 means no source point. Removing exact duplicates gives a vertex shared by several
// triangles a single vote in the fit, and the sort puts equal ids side by side for fg_pair.
void fg_gather(const FgPrimList* l, uint32_t key, std::vector<SrcPoint>& out) {
  out.clear();
  for (uint32_t i = 0; i < l->count; ++i) {
    const FgPrim& p = l->items[i];
    if (p.view_key != key) continue;
    for (int v = 0; v < 3; ++v)
      if (p.src_id[v]) out.push_back({p.src_id[v], p.src_pos[v][0], p.src_pos[v][1], p.src_pos[v][2], p.proj_h[v]});
  }
  std::sort(out.begin(), out.end(), fg_src_less);
  out.erase(std::unique(out.begin(), out.end(), fg_src_same), out.end());
}

// `q` is w, x, y, z and must have unit length, or the matrix is no pure rotation. The result is
// row-major: w = z = 0.7071 gives r[0] = 0, r[1] = -1, r[3] = 1, a quarter turn taking x to y.
void fg_rot_of(const double q[4], double r[9]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  r[0] = 1 - 2 * (y * y + z * z), r[1] = 2 * (x * y - w * z), r[2] = 2 * (x * z + w * y);
  r[3] = 2 * (x * y + w * z), r[4] = 1 - 2 * (x * x + z * z), r[5] = 2 * (y * z - w * x);
  r[6] = 2 * (x * z - w * y), r[7] = 2 * (y * z + w * x), r[8] = 1 - 2 * (x * x + y * y);
}

// Closed-form absolute orientation over the chosen pairs; 0 when the eigenvector is degenerate.
int fg_orient(const Pair* const* sel, int n, double q[4], double t[3]) {
  double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    ca[0] += sel[i]->a.x, ca[1] += sel[i]->a.y, ca[2] += sel[i]->a.z;
    cb[0] += sel[i]->b.x, cb[1] += sel[i]->b.y, cb[2] += sel[i]->b.z;
  }
  for (int k = 0; k < 3; ++k) ca[k] /= n, cb[k] /= n;
  // Correlation of the centred points, with first-frame axes as rows and second-frame axes as
  // columns. Swapping them would yield the inverse rotation.
  double S[3][3] = {};
  for (int i = 0; i < n; ++i) {
    const double a[3] = {sel[i]->a.x - ca[0], sel[i]->a.y - ca[1], sel[i]->a.z - ca[2]};
    const double b[3] = {sel[i]->b.x - cb[0], sel[i]->b.y - cb[1], sel[i]->b.z - cb[2]};
    for (int u = 0; u < 3; ++u)
      for (int v = 0; v < 3; ++v) S[u][v] += a[u] * b[v];
  }
  const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2], zx = S[2][0],
               zy = S[2][1], zz = S[2][2];
  // Horn's symmetric matrix: its eigenvector of largest eigenvalue is the quaternion that best
  // turns the `a` points onto the `b` points.
  double N[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                    {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                    {zx - xz, xy + yx, yy - xx - zz, yz + zy},
                    {xy - yx, zx + xz, yz + zy, zz - xx - yy}};
  double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  // Jacobi sweeps: each rotation zeroes one off-diagonal entry, and V gathers the rotations so
  // that its columns become the eigenvectors. Later rotations disturb earlier zeros, hence the
  // repeated sweeps.
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0;
    for (const auto& pq : kPairs) off += N[pq[0]][pq[1]] * N[pq[0]][pq[1]];
    if (off < 1e-30) break;
    for (const auto& pq : kPairs) {
      const int p = pq[0], r = pq[1];
      if (std::fabs(N[p][r]) < 1e-300) continue;
      const double th = (N[r][r] - N[p][p]) / (2 * N[p][r]);
      const double tt = (th >= 0 ? 1.0 : -1.0) / (std::fabs(th) + std::sqrt(th * th + 1));
      const double c = 1 / std::sqrt(tt * tt + 1), s = tt * c;
      for (int k = 0; k < 4; ++k) {
        const double kp = N[k][p], kr = N[k][r];
        N[k][p] = c * kp - s * kr, N[k][r] = s * kp + c * kr;
      }
      for (int k = 0; k < 4; ++k) {
        const double pk = N[p][k], rk = N[r][k];
        N[p][k] = c * pk - s * rk, N[r][k] = s * pk + c * rk;
      }
      for (int k = 0; k < 4; ++k) {
        const double kp = V[k][p], kr = V[k][r];
        V[k][p] = c * kp - s * kr, V[k][r] = s * kp + c * kr;
      }
    }
  }
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (N[i][i] > N[best][best]) best = i;
  double len = 0;
  for (int k = 0; k < 4; ++k) len += V[k][best] * V[k][best];
  len = std::sqrt(len);
  // Written as a negation so that a NaN length is refused too.
  if (!(len > 0)) return 0;
  // q and -q are the same rotation; this picks the one with w not negative.
  const double sign = V[0][best] < 0 ? -1.0 : 1.0;
  for (int k = 0; k < 4; ++k) q[k] = sign * V[k][best] / len;
  double R[9];
  fg_rot_of(q, R);
  // The translation carries the rotated first centroid exactly onto the second.
  for (int k = 0; k < 3; ++k) t[k] = cb[k] - (R[3 * k] * ca[0] + R[3 * k + 1] * ca[1] + R[3 * k + 2] * ca[2]);
  return 1;
}

void fg_set_tolerances(std::vector<Pair>& pairs, float inlier_px) {
  for (Pair& p : pairs) {
    // One pixel at depth z spans z / h source units, so the tolerance grows with depth: inlier_px
    // 1, z 2000 and h 500 give 4 units, stored as 16. The floors of 1 avoid a zero tolerance at
    // depth 0 and a division by zero.
    const double tol = inlier_px * std::max(std::fabs((double)p.b.z), 1.0) / std::max((double)p.b.h, 1.0);
    p.tol2 = tol * tol;
  }
}

bool fg_is_inlier(const Pair& p, const double R[9], const double t[3]) {
  const double a[3] = {p.a.x, p.a.y, p.a.z}, b[3] = {p.b.x, p.b.y, p.b.z};
  double d2 = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = R[3 * k] * a[0] + R[3 * k + 1] * a[1] + R[3 * k + 2] * a[2] + t[k] - b[k];
    d2 += d * d;
  }
  return p.tol2 > d2;
}

int fg_classify(std::vector<Pair>& pairs, const double q[4], const double t[3]) {
  double R[9];
  fg_rot_of(q, R);
  int n = 0;
  for (Pair& p : pairs) n += (p.inlier = fg_is_inlier(p, R, t) ? 1 : 0);
  return n;
}

// Inliers of a sample, or a count no greater than `beat` once it can no longer be beaten.
int fg_count_beating(const std::vector<Pair>& pairs, const double q[4], const double t[3], int beat) {
  double R[9];
  fg_rot_of(q, R);
  int n = 0, left = (int)pairs.size();
  for (const Pair& p : pairs) {
    // With `beat` 40 and 100 pairs, 10 inliers after 70 pairs leave at most 10 + 30 = 40, so
    // counting stops.
    if (n + left <= beat) return n;
    n += fg_is_inlier(p, R, t) ? 1 : 0;
    --left;
  }
  return n;
}

// Approximates the median with 64 equal depth bins, returning the centre of the bin where the
// running count reaches half. Depths from 0 to 640 make bins 10 wide, so a median falling in bin
// 32 reads as 325.
float fg_median_depth(const std::vector<SrcPoint>& pts) {
  if (pts.empty()) return 0;
  float m = pts[0].z, M = pts[0].z;
  for (const SrcPoint& p : pts) m = std::min(m, p.z), M = std::max(M, p.z);
  if (m >= M) return m;
  int bins[64] = {};
  for (const SrcPoint& p : pts) {
    int b = (int)((p.z - m) / (M - m) * 63.999f);
    bins[std::clamp(b, 0, 63)]++;
  }
  int run = 0;
  for (int i = 0; i < 64; ++i) {
    run += bins[i];
    if (2 * run >= (int)pts.size()) return m + (i + 0.5f) * (M - m) / 64;
  }
  return M;
}

// Pairs second's points with first's by id; an ambiguous partner leaves the point unpaired.
void fg_pair(const std::vector<SrcPoint>& a, const std::vector<SrcPoint>& b, std::vector<Pair>& out) {
  out.clear();
  for (const SrcPoint& pb : b) {
    auto it = std::lower_bound(a.begin(), a.end(), pb.id, [](const SrcPoint& s, uint32_t id) { return s.id < id; });
    int cands = 0;
    double best = 0, second = 0;
    const SrcPoint* near = nullptr;
    // Tracks the nearest and second nearest candidates. While `cands` is 1, `second` is still
    // unset, so the next candidate fills it whatever its distance.
    for (; it != a.end() && it->id == pb.id; ++it) {
      const double dx = it->x - pb.x, dy = it->y - pb.y, dz = it->z - pb.z;
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (!near || d < best) {
        if (near) second = best;
        best = d, near = &*it;
      } else if (cands == 1 || d < second) {
        second = d;
      }
      ++cands;
    }
    if (!near) continue;
    // Nearest distances 3 and 8 are accepted, as 3 <= 4, while 5 and 8 are ambiguous. Output keeps
    // the order of `b`, which the search in fg_cam_fit relies on. Several second points may share
    // one first point.
    if (cands == 1 || best <= 0.5 * second) out.push_back({*near, pb, 0, 0});
  }
}

void fg_fit_view(FgView& v, std::vector<Pair>& pairs, const std::vector<SrcPoint>& second_pts, const FgFitParams* p) {
  const int n = (int)pairs.size();
  v.message = nullptr;
  if (n < p->min_pairs) {
    v.message = "few pairs";
    return;
  }
  if (p->iterations < 1) {
    v.message = "no consistent camera";
    return;
  }
  fg_set_tolerances(pairs, p->inlier_px);
  // Seeded from the pair count alone, so the same input gives the same samples and the same fit.
  uint32_t state = (uint32_t)n ^ 0x9e3779b9u;
  auto draw = [&]() {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly, so they are dropped before the modulo.
    return (int)((state >> 8) % (uint32_t)n);
  };
  int best_count = -1;
  double bq[4] = {1, 0, 0, 0}, bt[3] = {0, 0, 0};
  for (int it = 0; it < p->iterations; ++it) {
    const int i1 = draw(), i2 = draw(), i3 = draw();
    // A sample needs three different pairs; a repeated draw still uses up an iteration.
    if (i1 == i2 || i1 == i3 || i2 == i3) continue;
    const Pair* sel[3] = {&pairs[i1], &pairs[i2], &pairs[i3]};
    double q[4], t[3];
    if (!fg_orient(sel, 3, q, t)) continue;
    const int c = fg_count_beating(pairs, q, t, best_count);
    if (c > best_count) {
      best_count = c;
      std::memcpy(bq, q, sizeof bq), std::memcpy(bt, t, sizeof bt);
    }
  }
  if (best_count < 3) {
    v.message = "no consistent camera";
    return;
  }
  std::vector<const Pair*> in;
  in.reserve(pairs.size());
  // Each pass refits over every inlier of the current motion, replacing the three-point estimate.
  // With fewer than three inliers the motion is kept as it is.
  for (int pass = 0; pass < 2; ++pass) {
    if (fg_classify(pairs, bq, bt) <= 2) continue;
    in.clear();
    for (const Pair& pr : pairs)
      if (pr.inlier) in.push_back(&pr);
    double q[4], t[3];
    if (fg_orient(in.data(), (int)in.size(), q, t)) std::memcpy(bq, q, sizeof bq), std::memcpy(bt, t, sizeof bt);
  }
  // Classifies again so that the count and the flags belong to the final motion, not to the one
  // before the last refit.
  v.inliers = fg_classify(pairs, bq, bt);
  std::memcpy(v.q, bq, sizeof bq), std::memcpy(v.t, bt, sizeof bt);
  const double median = fg_median_depth(second_pts);
  const double shift = std::sqrt(bt[0] * bt[0] + bt[1] * bt[1] + bt[2] * bt[2]);
  // The turn is 2 * acos(|w|), so w = 0.995 is about 0.2 radians; capping at 1 keeps rounding from
  // making acos return NaN. The shift is judged relative to the median depth.
  if (p->min_inlier_share * (float)n > (float)v.inliers || v.inliers < p->min_pairs)
    v.message = "few inliers";
  else if (2 * std::acos(std::min(1.0, std::fabs(bq[0]))) > p->max_turn)
    v.message = "camera turned too far";
  else if (median > 0 && shift > median * p->max_shift)
    v.message = "camera moved too far";
  else
    v.ok = 1;
}

}  // namespace

int fg_cam_fit(const FgPrimList* first, const FgPrimList* second, const FgFitParams* p, FgFit* fit,
               FgVertMark* marks) {
  *fit = FgFit{};
  fit->reproject = p->reproject;
  fit->prims = (int32_t)second->count;
  const uint32_t nv = second->count * 3;
  // `marks` must hold three entries per triangle of `second`, vertex k of triangle i at 3 * i + k.
  // View 255 means no view.
  for (uint32_t i = 0; i < nv; ++i) marks[i] = FgVertMark{0, 255, 0, 0, {0, 0, 0}};

  int sourced[4] = {};
  for (uint32_t i = 0; i < second->count; ++i) {
    const FgPrim& pr = second->items[i];
    if (!pr.src_id[0] && !pr.src_id[1] && !pr.src_id[2]) continue;
    int v = 0;
    while (v < fit->views && fit->view[v].key != pr.view_key) ++v;
    if (v == fit->views) {
      // Tested before the slot is written, because there is room for four views only.
      if (v == 4) {
        fit->reject_why = "too many views";
        return 0;
      }
      fit->view[v].key = pr.view_key;
      std::memcpy(fit->view[v].rect, pr.view_rect, sizeof pr.view_rect);
      fit->views++;
    }
    sourced[v]++;
  }
  if (fit->views == 0) {
    fit->reject_why = "no projections";
    return 0;
  }

  std::vector<SrcPoint> pa, pb;
  std::vector<Pair> pairs;
  bool failed = false, any_ok = false;
  for (int vi = 0; vi < fit->views; ++vi) {
    FgView& v = fit->view[vi];
    try {
      fg_gather(first, v.key, pa);
      fg_gather(second, v.key, pb);
      fg_pair(pa, pb, pairs);
      v.sources = (int32_t)pb.size();
      v.pairs = (int32_t)pairs.size();
      fg_fit_view(v, pairs, pb, p);
    } catch (const std::bad_alloc&) {
      v.ok = 0;
      v.message = "out of memory";
    }
    if (!v.ok) {
      // `sourced` counts triangles, not points. A failed view with fewer than min_pairs of them
      // does not reject the frame, and its vertices stay unmarked. The first failure that counts
      // supplies the reason.
      if (sourced[vi] >= p->min_pairs && !failed) {
        failed = true;
        fit->reject_why = v.message;
      }
      continue;
    }
    any_ok = true;
    // pairs are in second-point order, so a vertex finds its pair by binary search.
    for (uint32_t i = 0; i < second->count; ++i) {
      const FgPrim& pr = second->items[i];
      if (pr.view_key != v.key) continue;
      for (int k = 0; k < 3; ++k) {
        if (!pr.src_id[k]) continue;
        FgVertMark& m = marks[3 * i + k];
        m.status = FG_MARK_CAMERA;
        m.view = (uint8_t)vi;
        // The projection distance can be 0 here because neither comparison reads it.
        const SrcPoint own{pr.src_id[k], pr.src_pos[k][0], pr.src_pos[k][1], pr.src_pos[k][2], 0};
        auto it = std::lower_bound(pairs.begin(), pairs.end(), own,
                                   [](const Pair& a, const SrcPoint& s) { return fg_src_less(a.b, s); });
        if (it == pairs.end() || !fg_src_same(it->b, own)) continue;
        m.paired = 1;
        if (it->inlier) continue;
        const double dx = it->a.x - own.x, dy = it->a.y - own.y, dz = it->a.z - own.z;
        // An outlier that moved little is an object and keeps its first-frame position: at depth
        // 2000 with object_tol 0.25 the limit is 501 units. One beyond the limit is taken as a
        // wrong pair and follows the camera.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < std::fabs(own.z) * p->object_tol + 1) {
          m.status = FG_MARK_OBJECT;
          m.pos[0] = it->a.x, m.pos[1] = it->a.y, m.pos[2] = it->a.z;
        }
      }
    }
  }

  if (failed) {
    if (!(p->partial && any_ok)) {
      for (uint32_t i = 0; i < nv; ++i) marks[i].status = FG_MARK_UNCHANGED;
      return 0;
    }
    for (uint32_t i = 0; i < nv; ++i)
      if (marks[i].view != 255 && !fit->view[marks[i].view].ok) marks[i].status = 0, marks[i].view = 255;
  }

  // Keeps triangles from tearing. Beside an object vertex, an unpaired camera vertex becomes a
  // neighbour; then, if only one or two vertices move, those without a source become neighbours
  // too. With sources on vertices 0 and 1 only, vertex 2 takes vertex 1's view.
  for (uint32_t i = 0; i < second->count; ++i) {
    FgVertMark* m = &marks[3 * i];
    const FgPrim& pr = second->items[i];
    if (m[0].status == FG_MARK_OBJECT || m[1].status == FG_MARK_OBJECT || m[2].status == FG_MARK_OBJECT)
      for (int k = 0; k < 3; ++k)
        if (m[k].status == FG_MARK_CAMERA && !m[k].paired) m[k].status = FG_MARK_NEIGHBOUR;
    const int moving = (m[0].status != 0) + (m[1].status != 0) + (m[2].status != 0);
    if (moving == 1 || moving == 2) {
      const uint8_t view = m[2].view != 255 ? m[2].view : m[1].view != 255 ? m[1].view : m[0].view;
      for (int k = 0; k < 3; ++k)
        if (m[k].status == 0 && !pr.src_id[k]) m[k].status = FG_MARK_NEIGHBOUR, m[k].view = view;
    }
  }
  // Counted after the neighbour step, so the four totals reflect final marks and add up to three
  // per triangle.
  for (uint32_t i = 0; i < nv; ++i) {
    switch (marks[i].status) {
      case FG_MARK_CAMERA: fit->place_camera++; break;
      case FG_MARK_OBJECT: fit->place_object++; break;
      case FG_MARK_NEIGHBOUR: fit->place_neighbour++; break;
      default: fit->place_unchanged++; break;
    }
  }
  fit->ok = 1;
  return 1;
}
