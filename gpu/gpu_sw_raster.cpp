// Software back-end primitives: triangles (flat, Gouraud, textured, shaded textured) with the
// shared texturing, rectangles (flat with its repeat cache, textured, scaled) and lines. Each
// primitive draws into the native target and then into the high-resolution one.

// The AVX rows use the shared lane arithmetic (gpu_sw_internal.h) on 32-byte vectors. Those forms
// are always inlined, so the calling convention GCC warns about for such vectors outside AVX code
// never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>
#include <immintrin.h>

#include "gpu/gpu.h"
#include "gpu/gpu_line.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"


// ---- Texturing --------------------------------------------------------------------------------

// Folded at compile time with round-to-nearest, as the run-time division rounds.
static constexpr int sw_frac_offset(int d) { return (d - 1) * (d + 16) / 2; }
// Eight more floats after the last row: a sixteen-lane load from any entry of a row stays inside.
struct SwFracTable {
  float f[sw_frac_offset(65) + 8];
};
static constexpr SwFracTable sw_make_frac_table() {
  SwFracTable t{};
  for (int d = 1; d <= 64; ++d)
    for (int k = 0; k < d + 8; ++k) t.f[sw_frac_offset(d) + k] = (float)k / (float)d;
  return t;
}
static constexpr SwFracTable kSwFracTable = sw_make_frac_table();
constinit const float* const g_sw_span_frac = kSwFracTable.f;
struct SwFracRows {
  uint16_t off[65];
};
static constexpr SwFracRows sw_make_frac_rows() {
  SwFracRows r{};
  for (int d = 1; d <= 64; ++d) r.off[d] = (uint16_t)sw_frac_offset(d);
  return r;
}
static constexpr SwFracRows kSwFracRows = sw_make_frac_rows();
constinit const uint16_t* const g_sw_span_frac_row = kSwFracRows.off;

struct SwEdgeRecipTable {
  uint64_t m[1025];
};
static constexpr SwEdgeRecipTable sw_make_edge_recip_table() {
  SwEdgeRecipTable t{};
  for (int d = 2; d <= 1024; ++d) t.m[d] = (uint64_t)(((unsigned __int128)1 << 64) / (unsigned)d) + 1;
  return t;
}
static constexpr SwEdgeRecipTable kSwEdgeRecipTable = sw_make_edge_recip_table();
constinit const uint64_t* const g_sw_edge_recip = kSwEdgeRecipTable.m;

uint16_t texel_fetch(int u, int v, uint16_t page, int clut_x, int clut_y) {
  SwSampler t;
  t.init(page, clut_x, clut_y);
  switch (t.depth) {
    case 0: return t.get<0>(u, v);
    case 1: return t.get<1>(u, v);
    default: return t.get<2>(u, v);
  }
}

static void sw_bilinear_axis(float c, int* i, int* nb, int* w) {
  *i = (int)std::floor(c);
  const int f = (int)((c - (float)*i) * 256.0f);
  if (f < 128) {
    *nb = *i - 1;
    *w = 128 - f;
  } else {
    *nb = *i + 1;
    *w = f - 128;
  }
  *w = std::min(*w, 128);
}

static int sw_uv_clamp(int c, int primary, int lo, int hi) {
  const int base = primary & ~255;
  c = c < base + lo ? base + lo : std::min(c, base + hi);
  return c & 255;
}

uint16_t texel_fetch_bilinear(uint16_t page, int clut_x, int clut_y, float u, float v) {
  int iu, nu, wu, iv, nv, wv;
  sw_bilinear_axis(u, &iu, &nu, &wu);
  sw_bilinear_axis(v, &iv, &nv, &wv);
  int ua, ub, va, vb;
  if (g_tw_mask_x | g_tw_mask_y) {
    ua = iu & 255, ub = nu & 255, va = iv & 255, vb = nv & 255;
  } else {
    ua = sw_uv_clamp(iu, iu, g_uv_lim[0], g_uv_lim[2]);
    ub = sw_uv_clamp(nu, iu, g_uv_lim[0], g_uv_lim[2]);
    va = sw_uv_clamp(iv, iv, g_uv_lim[1], g_uv_lim[3]);
    vb = sw_uv_clamp(nv, iv, g_uv_lim[1], g_uv_lim[3]);
  }
  const uint16_t p = texel_fetch(ua, va, page, clut_x, clut_y);
  if (p == 0) return 0;
  const uint16_t t[4] = {p, texel_fetch(ub, va, page, clut_x, clut_y), texel_fetch(ua, vb, page, clut_x, clut_y),
                         texel_fetch(ub, vb, page, clut_x, clut_y)};
  const int wt[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
  int sum = 0, semi = 0, r = 0, g = 0, b = 0;
  for (int k = 0; k < 4; ++k) {
    const int w = t[k] ? wt[k] : 0;
    sum += w;
    if (t[k] & 0x8000) semi += w;
    r += w * (t[k] & 31);
    g += w * ((t[k] >> 5) & 31);
    b += w * ((t[k] >> 10) & 31);
  }
  return (uint16_t)((r / sum) | (g / sum) << 5 | (b / sum) << 10 | (2 * semi >= sum ? 0x8000 : 0));
}

static void sw_uv_block(int* lo, int* hi) {
  if ((*lo >> 8) == (*hi >> 8)) {
    *lo &= 255;
    *hi &= 255;
  } else {
    *lo = 0;
    *hi = 255;
  }
}

void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
  int lo[2] = {std::min({u[0], u[1], u[2]}), std::min({v[0], v[1], v[2]})};
  int hi[2] = {std::max({u[0], u[1], u[2]}), std::max({v[0], v[1], v[2]})};
  const int64_t area = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
  if (!g_perspective_valid && area != 0) {
    const int* t[2] = {u, v};
    for (int a = 0; a < 2; ++a) {
      const int* c = t[a];
      const int64_t gx = (int64_t)c[0] * (y[1] - y[2]) + (int64_t)c[1] * (y[2] - y[0]) + (int64_t)c[2] * (y[0] - y[1]);
      const int64_t gy = (int64_t)c[0] * (x[2] - x[1]) + (int64_t)c[1] * (x[0] - x[2]) + (int64_t)c[2] * (x[1] - x[0]);
      int64_t g = gx == 0 ? gy : gy == 0 ? gx : 0;
      if (area < 0) g = -g;
      if (g > 0 && lo[a] < hi[a]) --hi[a];
      if (g < 0 && lo[a] < hi[a]) ++lo[a];
    }
  }
  for (int a = 0; a < 2; ++a) sw_uv_block(&lo[a], &hi[a]);
  g_uv_lim[0] = lo[0], g_uv_lim[1] = lo[1], g_uv_lim[2] = hi[0], g_uv_lim[3] = hi[1];
}

// ---- Triangles --------------------------------------------------------------------------------

enum SwTriKind { kTriFlat, kTriGouraud, kTriTextured, kTriShadedTextured };

struct SwTriVert {
  int x, y;
  float c[3];  // 5-bit channels
  float u, v, q;
};

struct SwTriParams {
  uint16_t colour, page;
  int clut_x, clut_y, raw, perspective, filter;
};

struct SwEdge {
  int64_t x0, d;
  int y0;
  int a, b;  // vertex indices (sorted order) at its ends
};

// One half of a sorted triangle's rows: those above the middle vertex (upper) or those from it on,
// with that half's short edge, the denominator of its fraction and both edges' values at its first
// row. Edge values then step by whole increments: the same integers as X + D * (y - y_a).
struct SwHalf {
  const SwEdge* sh;
  int y_first, y_last, s_den;
  int64_t e_lng, e_sh;
};

static inline SwHalf sw_half(const SwTriVert s[3], const SwEdge& lng, const SwEdge& top, const SwEdge& bot,
                             int y_begin, int y_end, bool upper) {
  SwHalf h;
  h.sh = upper ? &top : &bot;
  h.y_first = upper ? y_begin : std::max(y_begin, s[1].y);
  h.y_last = upper ? std::min(y_end, s[1].y - 1) : y_end;
  h.s_den = upper ? std::max(s[1].y - s[0].y, 1) : s[2].y - s[1].y;
  h.e_lng = lng.x0 + lng.d * (int64_t)(h.y_first - lng.y0);
  h.e_sh = h.sh->x0 + h.sh->d * (int64_t)(h.y_first - h.sh->y0);
  return h;
}

// Row y's span from the two edge values: x_left, x_right and the pixels x_begin .. x_end - 1 left
// by the clip (columns clip_x1 .. clip_x_end - 1). False when the row draws nothing (a skipped row,
// or nothing inside the clip); the rows' loops ask the two parts apart.
struct SwSpan {
  bool long_left;  // the long edge gives x_left
  int xl, xr, x_begin, x_end;
};

static inline bool sw_row_span_clip(int clip_x1, int clip_x_end, int64_t e_lng, int64_t e_sh, SwSpan* sp) {
  const int cl = (int)(e_lng >> 32), cs = (int)(e_sh >> 32);
  sp->long_left = cl <= cs;
  sp->xl = sp->long_left ? cl : cs, sp->xr = sp->long_left ? cs : cl;
  sp->x_begin = std::max(sp->xl, clip_x1), sp->x_end = std::min(sp->xr, clip_x_end);
  return sp->x_begin < sp->x_end;
}

static inline bool sw_row_skipped(const GpuSwTarget& t, int y) {
  return ((y / t.row_period) & 1) == t.skip_parity;
}

static inline bool sw_row_span(const GpuSwTarget& t, int y, int64_t e_lng, int64_t e_sh, SwSpan* sp) {
  if (t.skip_parity >= 0 && sw_row_skipped(t, y)) return false;
  return sw_row_span_clip(t.clip_x1, t.clip_x2 + 1, e_lng, e_sh, sp);
}

// In line: the three edges' steps then overlap. The ends' coordinates come from the caller's
// registers, not read back from the sorted copy's stores still in flight.
[[gnu::always_inline]] static inline SwEdge sw_edge(const int x[3], const int y[3], int a, int b) {
  SwEdge e;
  e.a = a, e.b = b, e.y0 = y[a];
  e.x0 = (int64_t)x[a] * 4294967296LL + 0xFFFFF800LL;
  e.d = sw_edge_step(x[b] - x[a], y[b] - y[a]);
  return e;
}

// Broadcast of lane k.
template <int k>
static inline __m128 sw_lane(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k));
}

// Channels (32-bit lanes, two halves) clamped to 0..31 in eight 16-bit lanes.
static inline __m128i sw_channel8(__m128i lo, __m128i hi) {
  return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()), _mm_set1_epi16(31));
}

static inline __m128i sw_rgb8(const __m128i c[3]) {
  return _mm_or_si128(c[0], _mm_or_si128(_mm_slli_epi16(c[1], 5), _mm_slli_epi16(c[2], 10)));
}

// The least and greatest i(k) of an axis for k < n, one by one.
template <typename Axis>
static void sw_axis_range(const Axis& a, int n, int* lo, int* hi) {
  *lo = 255, *hi = 0;
  for (int k = 0; k < n; ++k) *lo = std::min(*lo, a.i(k)), *hi = std::max(*hi, a.i(k));
}

// A rectangle's texel for each column or row of the target rectangle (sw_tex_rect).
struct SwSpriteAxis {  // texel = start + index / period, index >= 0
  int start, period;
  float o;
  // Spelled out per period: left as one division, the compiler divided for period 1 as well.
  int i(int k) const {
    return (start + (period == 1 ? k : period == 2 ? k >> 1 : period == 4 ? k >> 2 : k / period)) & 255;
  }
  float f(int k) const { return (float)k / (float)period + (float)start + o; }
  bool unit_step() const { return period == 1; }  // i(k + 1) is i(k) + 1 before the wrap
  // The least and greatest i(k) for k < n (n > 0): a run from start, or all of 0..255 once it wraps.
  void range(int n, int* lo, int* hi) const {
    const int last = start + (n - 1) / period;
    if (start >= 0 && last <= 255) *lo = start, *hi = last;
    else if (start >= 0 && start <= 255) *lo = 0, *hi = 255;
    else sw_axis_range(*this, n, lo, hi);
  }
};

struct SwScaledAxis {  // texel = a0 + (a1 - a0) * index / n
  int a0, a1, n;
  float o;
  int i(int k) const { return (int)(a0 + (int64_t)(a1 - a0) * k / n) & 255; }
  float f(int k) const { return (float)(a1 - a0) * (float)k / (float)n + (float)a0 + o; }
  bool unit_step() const { return a1 - a0 == n; }
  void range(int count, int* lo, int* hi) const { sw_axis_range(*this, count, lo, hi); }
};

// The VRAM column of a 15-bit rectangle's texel for drawn column k0 when the texels from there lie
// side by side in a VRAM row (texel k at that column + k), else -1: one step of u per column and no
// window. *n_run: how many of the n_cols columns do so before u or the VRAM column wraps. Such rows
// need no column table.
template <typename TexU>
static int sw_rect_side_by_side(const SwSampler& tex, const TexU& tex_u, int k0, int n_cols, int* n_run) {
  if (!tex_u.unit_step() || (tex.and_u & 255) != 255 || tex.or_u != 0) return -1;
  const int u = tex_u.i(k0), col = (tex.base + u) & 1023;
  *n_run = std::min({n_cols, 256 - u, 1024 - col});
  return col;
}

template <SwTriKind K, int D>
static void sw_tri_rows_general(const GpuSwTarget& t, const SwTriVert s[3], const SwEdge& lng, const SwEdge& top,
                                const SwEdge& bot, int y_begin, int y_end, const SwSampler& tex, const SwPipe& pipe,
                                const SwTriParams& p, bool alias_rows, bool mark_rows);

// Factors of 16 leave every channel as it is (c * 16 >> 4 = c for c <= 31).
static bool sw_modulation_neutral() { return g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16; }

// A native-only rectangle the AVX-512 sprite form leaves (defined with sw_tex_rect below).
static void sw_tex_rect_native(const GpuSwTarget& t, int x, int y, int w, int h, int u0, int v0, int cx, int cy,
                               uint16_t page);

// The common textured rows and a triangle's set-up in front of them, for the baseline instruction
// set, AVX2 and AVX-512. The wide forms must not fuse a multiply and an add: the file is built
// without floating-point contraction.
namespace sw_base {
#define SW_WIDE 0
#include "gpu/gpu_sw_tri_rows.inc"
#undef SW_WIDE
}  // namespace sw_base

// clang does not apply the target pragma to the templates inside (the fuzz preset): base rows only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SW_HAVE_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace sw_avx2 {
#define SW_WIDE 1
#include "gpu/gpu_sw_tri_rows.inc"
#undef SW_WIDE
}  // namespace sw_avx2
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx2")
// GCC 12 reports the AVX-512 intrinsics' own placeholder operands as (maybe) uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
namespace sw_avx512 {
#define SW_WIDE 2
#include "gpu/gpu_sw_tri_rows.inc"
#undef SW_WIDE
}  // namespace sw_avx512
#pragma GCC diagnostic pop
#pragma GCC pop_options
#else
#define SW_HAVE_WIDE 0
#endif

int sw_simd_level_choose(const SwSimdFeatures& f, int scale) {
  if (!f.avx2) return 0;
  if (!f.avx512) return 1;
  // The first AVX-512 cores lower their clock for the 512-bit rows and for the code that runs after
  // them; at scale 1 the rows are too short to pay that back. Later cores (the ones that added
  // VBMI2) lose little clock.
  if (!f.avx512_vbmi2 && scale <= 1) return 1;
  return 2;
}

// -1 until first asked; then the choice at scale 1 and above scale 1 (0 baseline, 1 AVX2,
// 2 AVX-512).
static int s_simd_auto[2] = {-1, -1};
// The level a test or benchmark set, or -1 for the choice at the current scale.
static int s_simd_forced = -1;

static SwSimdFeatures sw_simd_features() {
  SwSimdFeatures f{};
#if SW_HAVE_WIDE
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  f.avx512_vbmi2 = __builtin_cpu_supports("avx512vbmi2");
#endif
  return f;
}

int sw_simd_level_max() {
  const SwSimdFeatures f = sw_simd_features();
  return f.avx512 ? 2 : f.avx2 ? 1 : 0;
}

// Out of line: in line, its feature queries gave the callers a frame on every call.
[[gnu::noinline]] static int sw_simd_level_first() {
  return s_simd_auto[g_scale > 1] = sw_simd_level_choose(sw_simd_features(), g_scale);
}

// The level in effect, or -1 until sw_simd_level has made the choice at this scale.
static int sw_simd_level_known() { return s_simd_forced >= 0 ? s_simd_forced : s_simd_auto[g_scale > 1]; }

static int sw_simd_level() {
  const int level = sw_simd_level_known();
  return level >= 0 ? level : sw_simd_level_first();
}

int sw_set_simd_level(int level) {
  s_simd_forced = level < 0 ? -1 : std::min(level, sw_simd_level_max());
  return sw_simd_level();
}

// Every other triangle: flat and Gouraud ones, perspective, filtered, and those whose rows may
// rewrite their own texels. Out of line, so that its set-up stays off the common path.
template <SwTriKind K, int D>
__attribute__((noinline)) static void sw_tri_rows_general(const GpuSwTarget& t, const SwTriVert s[3],
                                                          const SwEdge& lng, const SwEdge& top, const SwEdge& bot,
                                                          int y_begin, int y_end, const SwSampler& tex,
                                                          const SwPipe& pipe, const SwTriParams& p, bool alias_rows,
                                                          bool mark_rows) {
  constexpr bool kTextured = K == kTriTextured || K == kTriShadedTextured;
  const int l_den = s[2].y - s[0].y;
  const float o = 0.5f / (float)std::max(t.row_period, 1) - 1.0f / 64.0f;
  const __m128i mr = _mm_set1_epi16(g_mod_r), mg = _mm_set1_epi16(g_mod_g), mb = _mm_set1_epi16(g_mod_b);
  const bool neutral = sw_modulation_neutral();
  const __m128i ones = _mm_set1_epi32(-1);
  const float* const f_lng = sw_span_fractions(l_den);
  const float* const f_top = sw_span_fractions(std::max(s[1].y - s[0].y, 1));
  const float* const f_bot = sw_span_fractions(s[2].y - s[1].y);
  // Per vertex, in two blocks of four lanes: channels, u, v, then q, u*q, v*q; interpolated alike
  // along edges and spans, lane by lane with the operations of the scalar form.
  __m128 A[3][2];
  for (int i = 0; i < 3; ++i) {
    const SwTriVert& v = s[i];
    A[i][0] = _mm_setr_ps(v.c[0], v.c[1], v.c[2], v.u);
    A[i][1] = _mm_setr_ps(v.v, v.q, v.u * v.q, v.v * v.q);
  }
  const int blocks = kTextured ? 2 : 1;
  __m128 d_lng[2], d_top[2], d_bot[2];
  for (int j = 0; j < blocks; ++j) {
    d_lng[j] = _mm_sub_ps(A[2][j], A[0][j]);
    d_top[j] = _mm_sub_ps(A[1][j], A[0][j]);
    d_bot[j] = _mm_sub_ps(A[2][j], A[1][j]);
  }
  // The rows above the middle vertex, then those from it on. Edge values step by whole increments:
  // the same integers as X + D * (y - y_a). Rows run inside the clip rows already, so only the
  // skipped rows are tested.
  for (int half = 0; half < 2; ++half) {
    const bool upper = half == 0;
    SwHalf hf = sw_half(s, lng, top, bot, y_begin, y_end, upper);
    const SwEdge& sh = *hf.sh;
    const float* const f_sh = upper ? f_top : f_bot;
    const int s_den = hf.s_den;
    __m128 s_a[2], s_d[2];
    for (int j = 0; j < blocks; ++j) s_a[j] = upper ? A[0][j] : A[1][j], s_d[j] = upper ? d_top[j] : d_bot[j];
    for (int y = hf.y_first; y <= hf.y_last; ++y, hf.e_lng += lng.d, hf.e_sh += sh.d) {
      SwSpan sp;
      if (!sw_row_span(t, y, hf.e_lng, hf.e_sh, &sp)) continue;
      const bool long_left = sp.long_left;
      const int xl = sp.xl, xr = sp.xr, x_begin = sp.x_begin, x_end = sp.x_end;
      uint16_t* row = t.pixels + (size_t)y * t.width;
      int wrote = 0;
      if constexpr (K == kTriFlat) {
        const __m128i f = _mm_set1_epi16((short)p.colour);
        for (int x0 = x_begin; x0 < x_end; x0 += 8)
          wrote |= sw_put8<kSwFlat>(row + x0, std::min(8, x_end - x0), t.width - x0, f, ones, pipe);
        if (wrote && mark_rows) gpu_vram_dirty_mark_row_impl((unsigned)y);
        continue;
      }
      const float fl = f_lng ? f_lng[y - s[0].y] : (float)(y - s[0].y) / (float)l_den;
      const float fs = f_sh ? f_sh[y - sh.y0] : (float)(y - sh.y0) / (float)s_den;
      const __m128 vfl = _mm_set1_ps(fl), vfs = _mm_set1_ps(fs);
      __m128 L[2], dL[2];
      for (int j = 0; j < blocks; ++j) {
        const __m128 sa = s_a[j], sd = s_d[j];
        __m128 ev_l, ev_s;
        if constexpr (K == kTriGouraud) {
          ev_l = _mm_add_ps(A[0][j], _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(d_lng[j], vfl))));
          ev_s = _mm_add_ps(sa, _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(sd, vfs))));
        } else {
          ev_l = _mm_add_ps(A[0][j], _mm_mul_ps(d_lng[j], vfl));
          ev_s = _mm_add_ps(sa, _mm_mul_ps(sd, vfs));
        }
        L[j] = long_left ? ev_l : ev_s;
        dL[j] = _mm_sub_ps(long_left ? ev_s : ev_l, L[j]);
      }
      const int span = xr == xl ? 1 : xr - xl;
      const __m128 vspan = _mm_set1_ps((float)span);
      const float* const fr = sw_span_fractions(span);
      const __m128 c_L[3] = {sw_lane<0>(L[0]), sw_lane<1>(L[0]), sw_lane<2>(L[0])};
      const __m128 c_d[3] = {sw_lane<0>(dL[0]), sw_lane<1>(dL[0]), sw_lane<2>(dL[0])};
      const __m128i lanes03 = _mm_setr_epi32(0, 1, 2, 3);
      if constexpr (K == kTriGouraud) {
        const __m128i c_i[3] = {_mm_cvttps_epi32(c_L[0]), _mm_cvttps_epi32(c_L[1]), _mm_cvttps_epi32(c_L[2])};
        for (int x0 = x_begin; x0 < x_end; x0 += 8) {
          __m128 sf[2];
          for (int h = 0; h < 2; ++h)
            sf[h] = _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x0 + 4 * h - xl), lanes03)), vspan);
          __m128i c[3];
          for (int k = 0; k < 3; ++k)
            c[k] = sw_channel8(_mm_add_epi32(c_i[k], _mm_cvttps_epi32(_mm_mul_ps(c_d[k], sf[0]))),
                               _mm_add_epi32(c_i[k], _mm_cvttps_epi32(_mm_mul_ps(c_d[k], sf[1]))));
          wrote |= sw_put8<kSwShaded>(row + x0, std::min(8, x_end - x0), t.width - x0, sw_rgb8(c), ones, pipe);
        }
        if (wrote && mark_rows) gpu_vram_dirty_mark_row_impl((unsigned)y);
        continue;
      }
      const __m128 u_L = sw_lane<3>(L[0]), u_d = sw_lane<3>(dL[0]), v_L = sw_lane<0>(L[1]), v_d = sw_lane<0>(dL[1]);
      const __m128 q_L = sw_lane<1>(L[1]), q_d = sw_lane<1>(dL[1]);
      const __m128 uq_L = sw_lane<2>(L[1]), uq_d = sw_lane<2>(dL[1]), vq_L = sw_lane<3>(L[1]), vq_d = sw_lane<3>(dL[1]);
      const bool exact_order = p.filter || (alias_rows && tex.may_alias(y, x_begin, x_end - 1));
      if (!exact_order && !p.perspective) {
        sw_base::SwTexRow r;
        r.u_L = u_L, r.u_d = u_d, r.v_L = v_L, r.v_d = v_d;
        if constexpr (K == kTriShadedTextured) {
          r.c_L[0] = sw_lane<0>(L[0]), r.c_L[1] = sw_lane<1>(L[0]), r.c_L[2] = sw_lane<2>(L[0]);
          r.c_d[0] = sw_lane<0>(dL[0]), r.c_d[1] = sw_lane<1>(dL[0]), r.c_d[2] = sw_lane<2>(dL[0]);
        } else {
          r.mr = mr, r.mg = mg, r.mb = mb;
        }
        r.fr = fr, r.vspan = vspan, r.raw = p.raw || (K == kTriTextured && neutral);
        for (int x0 = x_begin; x0 < x_end; x0 += 8) {
          const int n = std::min(8, x_end - x0);
          wrote |= n > 4 ? sw_base::sw_tex_batch<K, D, 8>(row + x0, n, t.width - x0, x0 - xl, r, tex, pipe)
                         : sw_base::sw_tex_batch<K, D, 4>(row + x0, n, t.width - x0, x0 - xl, r, tex, pipe);
        }
        if (wrote && mark_rows) gpu_vram_dirty_mark_row_impl((unsigned)y);
        continue;
      }
      for (int x0 = x_begin; x0 < x_end; x0 += 8) {
        const int n = std::min(8, x_end - x0);
        __m128 sf[2], u[2], v[2];
        for (int h = 0; h < 2; ++h) {
          sf[h] = fr ? _mm_loadu_ps(fr + x0 + 4 * h - xl)
                     : _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x0 + 4 * h - xl), lanes03)), vspan);
          u[h] = _mm_add_ps(u_L, _mm_mul_ps(u_d, sf[h]));
          v[h] = _mm_add_ps(v_L, _mm_mul_ps(v_d, sf[h]));
          if (p.perspective) {
            const __m128 q = _mm_add_ps(q_L, _mm_mul_ps(q_d, sf[h]));
            const __m128 ok = _mm_cmpgt_ps(q, _mm_set1_ps(1e-12f));
            const __m128 pu = _mm_div_ps(_mm_add_ps(uq_L, _mm_mul_ps(uq_d, sf[h])), q);
            const __m128 pv = _mm_div_ps(_mm_add_ps(vq_L, _mm_mul_ps(vq_d, sf[h])), q);
            u[h] = _mm_or_ps(_mm_and_ps(ok, pu), _mm_andnot_ps(ok, u[h]));
            v[h] = _mm_or_ps(_mm_and_ps(ok, pv), _mm_andnot_ps(ok, v[h]));
          }
        }
        __m128i ch[3];
        if (K == kTriShadedTextured && !p.raw)
          for (int k = 0; k < 3; ++k)
            ch[k] = sw_channel8(_mm_cvttps_epi32(_mm_add_ps(c_L[k], _mm_mul_ps(c_d[k], sf[0]))),
                                _mm_cvttps_epi32(_mm_add_ps(c_L[k], _mm_mul_ps(c_d[k], sf[1]))));
        else
          ch[0] = mr, ch[1] = mg, ch[2] = mb;
        if (!exact_order) {
          const __m128i texel = tex.get8<D>(_mm_cvttps_epi32(u[0]), _mm_cvttps_epi32(u[1]), _mm_cvttps_epi32(v[0]),
                                            _mm_cvttps_epi32(v[1]));
          const __m128i live = _mm_andnot_si128(_mm_cmpeq_epi16(texel, _mm_setzero_si128()), ones);
          const __m128i f = p.raw ? texel : sw_modulate8(texel, ch[0], ch[1], ch[2]);
          wrote |= sw_put8<kSwTexel>(row + x0, n, t.width - x0, f, live, pipe);
          continue;
        }
        // Pixel by pixel, each texel read after the previous pixel's write.
        alignas(16) float fu[8], fv[8];
        alignas(16) int32_t tu[8], tv[8];
        alignas(16) int16_t m[3][8];
        for (int h = 0; h < 2; ++h) {
          _mm_store_ps(fu + 4 * h, _mm_add_ps(u[h], _mm_set1_ps(o)));
          _mm_store_ps(fv + 4 * h, _mm_add_ps(v[h], _mm_set1_ps(o)));
          _mm_store_si128((__m128i*)(tu + 4 * h), _mm_cvttps_epi32(u[h]));
          _mm_store_si128((__m128i*)(tv + 4 * h), _mm_cvttps_epi32(v[h]));
        }
        for (int k = 0; k < 3; ++k) _mm_store_si128((__m128i*)m[k], ch[k]);
        for (int i = 0; i < n; ++i) {
          const uint16_t texel = p.filter ? texel_fetch_bilinear(p.page, p.clut_x, p.clut_y, fu[i], fv[i])
                                          : tex.get<D>(tu[i] & 255, tv[i] & 255);
          if (texel == 0) continue;
          wrote |= sw_put<kSwTexel>(row + x0 + i, p.raw ? texel : sw_modulate(texel, m[0][i], m[1][i], m[2][i]));
        }
      }
      if (wrote && mark_rows) gpu_vram_dirty_mark_row_impl((unsigned)y);
    }
  }
}

// Scales a 16.16 coordinate onto the high-resolution grid, rounding half away from zero.
static int sw_precise_to_target(int32_t p16, int s) {
  const int64_t v = (int64_t)s * p16;
  return v >= 0 ? (int)((v + 32768) >> 16) : -(int)((32768 - v) >> 16);
}

// The instruction set is chosen once per triangle and target, here: the set-up then runs in the
// rows' own compilation. Flat and Gouraud triangles have no such rows.
template <SwTriKind K>
static void sw_tri_dispatch(const GpuSwTarget& t, const SwTriVert v[3], const SwTriParams& p) {
#if SW_HAVE_WIDE
  if constexpr (K == kTriTextured || K == kTriShadedTextured) {
    const int level = sw_simd_level();
    if (level == 2) return sw_avx512::sw_tri_target<K>(t, v, p);
    if (level == 1) return sw_avx2::sw_tri_target<K>(t, v, p);
  }
#endif
  sw_base::sw_tri_target<K>(t, v, p);
}

// At scale 1 the wide surface is drawn after VRAM: a primitive whose texture or CLUT lies under
// its own pixels reads there what VRAM's drawing left, so its wide pixels are not its VRAM ones.
static bool sw_wide_reads_own_pixels(uint16_t page, int cx, int cy, int x0, int y0, int x1, int y1) {
  if (g_scale > 1) return false;
  SwSampler tex;
  tex.init(page, cx, cy);
  return tex.may_alias_box(y0, y1, x0, x1);
}

// In line in each draw: a call of its own saved and restored six registers for every triangle.
template <SwTriKind K>
[[gnu::always_inline]] static inline void sw_triangle(SwTriVert v[3], const SwTriParams& p) {
  GpuSwTarget t[2];
  const int n = sw_targets(t);
  const int s = g_scale;
  SwTriVert hv[3];
  if (n > 1)
    for (int i = 0; i < 3; ++i) {
      hv[i] = v[i];
      hv[i].x = g_precise_valid ? sw_precise_to_target(g_precise_x16[i], s) : v[i].x * s;
      hv[i].y = g_precise_valid ? sw_precise_to_target(g_precise_y16[i], s) : v[i].y * s;
    }
  const SwTriVert* sv = n > 1 ? hv : v;  // the source target's vertices
  // The wide surface's vertices, and whether it is drawn at all (before the source targets change).
  GpuSwTarget wt;
  int shift = 0;
  SwTriVert wv[3];
  bool wide = g_sw_wide_cur && sw_wide_target(&wt, &shift);
  if (wide) {
    SwWideStretch st;
    const bool stretch = !g_precise_valid && sw_wide_stretch(&st);
    bool same = true;
    int x0 = sv[0].x, x1 = sv[0].x, y0 = sv[0].y, y1 = sv[0].y;
    for (int i = 0; i < 3; ++i) {
      wv[i] = v[i];
      if (g_precise_valid) {
        wv[i].x = sw_precise_to_target(g_precise_x16[i], s);
        wv[i].y = sw_precise_to_target(g_precise_y16[i], s);
      } else {
        wv[i].x = s * (stretch ? sw_wide_stretch_x(st, v[i].x) : v[i].x);
        wv[i].y = s * v[i].y;
      }
      same &= wv[i].x == sv[i].x && wv[i].y == sv[i].y;
      x0 = std::min({x0, sv[i].x, wv[i].x}), x1 = std::max({x1, sv[i].x, wv[i].x});
      y0 = std::min({y0, sv[i].y, wv[i].y}), y1 = std::max({y1, sv[i].y, wv[i].y});
      wv[i].x += shift;
    }
    if constexpr (K == kTriTextured || K == kTriShadedTextured)
      same = same && !sw_wide_reads_own_pixels(p.page, p.clut_x, p.clut_y, x0, y0, x1, y1);
    wide = sw_wide_route(same, x0, y0, x1, y1);
  }
  ++g_write_serial;
  sw_tri_dispatch<K>(t[0], v, p);
  if (n > 1) {
    ++g_write_serial;
    sw_tri_dispatch<K>(t[1], hv, p);
  }
  if (!wide) return;
  ++g_write_serial;
  sw_tri_dispatch<K>(wt, wv, p);
}

static void sw_disarm_extras() {
  g_precise_valid = 0;
  g_perspective_valid = 0;
}

static void sw_channels15(uint16_t c, float out[3]) {
  out[0] = (float)(c & 31), out[1] = (float)((c >> 5) & 31), out[2] = (float)((c >> 10) & 31);
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  SwTriVert v[3] = {};
  v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
  SwTriParams p{};
  p.colour = c;
  sw_triangle<kTriFlat>(v, p);
  sw_disarm_extras();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2) {
  SwTriVert v[3] = {};
  v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
  sw_channels15(c0, v[0].c);
  sw_channels15(c1, v[1].c);
  sw_channels15(c2, v[2].c);
  sw_triangle<kTriGouraud>(v, SwTriParams{});
  sw_disarm_extras();
}

// Shared set-up of the two textured slots: every field of the vertices, channels from the 24-bit
// colours c24 (0 without them); returns false for a zero-area triangle. The callers leave the
// vertices uncleared: GCC clears such an array with a string store whose start-up costs more than
// the rest of a small triangle's set-up. A colour's three channels are its bytes' top five bits,
// widened and converted as one vector. Each vertex's second half (c2, u, v, q) is one 16-byte
// store; x and y go in one 8-byte store from general registers, c0 and c1 in another: the set-up
// reads x and y back first, and packing them into the vector took four vector operations per
// vertex, on the units the previous triangle's batches are still busy on. Kept in line by force:
// with sw_triangle in line GCC made it a call of its own.
static_assert(sizeof(SwTriVert) == 32 && offsetof(SwTriVert, c) == 8 && offsetof(SwTriVert, u) == 20,
              "x, y, c[3], u, v, q in two 16-byte halves");
[[gnu::always_inline]] static inline bool sw_textured_setup(SwTriVert v[3], const int x[3], const int y[3],
                                                            const int u[3], const int vv[3], const uint32_t* c24,
                                                            SwTriParams* p) {
  if ((int64_t)(x[1] - x[0]) * (y[2] - y[0]) == (int64_t)(y[1] - y[0]) * (x[2] - x[0])) return false;
  if (g_texture_filter) sw_tri_uv_limits(x, y, u, vv);
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 3; ++i) {
    const __m128i bytes = _mm_cvtsi32_si128(c24 ? (int)c24[i] : 0);
    const __m128 ch = _mm_cvtepi32_ps(_mm_srli_epi32(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero), 3));
    const __m128 hi = _mm_setr_ps(_mm_cvtss_f32(_mm_movehl_ps(ch, ch)), (float)u[i], (float)vv[i],
                                  g_perspective_valid ? g_perspective_q[i] : 1.0f);
    char* const at = reinterpret_cast<char*>(&v[i]);
    const uint64_t xy64 = (uint32_t)x[i] | (uint64_t)(uint32_t)y[i] << 32;
    memcpy(at, &xy64, 8);
    _mm_storel_pi(reinterpret_cast<__m64*>(at + 8), ch);
    _mm_storeu_ps(reinterpret_cast<float*>(at + 16), hi);
  }
  p->perspective = g_perspective_valid;
  p->filter = g_texture_filter;
  return true;
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, int cx, int cy, uint16_t page) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
  SwTriVert v[3];
  SwTriParams p{};
  p.page = page, p.clut_x = cx, p.clut_y = cy, p.raw = g_raw_texture;
  if (sw_textured_setup(v, x, y, u, vv, nullptr, &p)) sw_triangle<kTriTextured>(v, p);
  sw_disarm_extras();
}

void sw_draw_shaded_textured(const GpuTexturedTriangle* t) {
  SwTriVert v[3];
  SwTriParams p{};
  p.page = t->page, p.clut_x = t->clut_x, p.clut_y = t->clut_y, p.raw = t->raw_texture;
  if (sw_textured_setup(v, t->x, t->y, t->u, t->v, t->c, &p)) sw_triangle<kTriShadedTextured>(v, p);
  sw_disarm_extras();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy,
                                      uint16_t page, int raw) {
  const GpuTexturedTriangle t{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {c0, c1, c2}, cx, cy, page, raw};
  sw_draw_shaded_textured(&t);
}

// ---- Rectangles -------------------------------------------------------------------------------

// Whether a rectangle also draws into the bound wide surface (asked before the source targets
// change); *st is its backdrop stretch when *stretch. Stretched or filling the surface's whole width
// (whole_width) it keeps its rows.
static bool sw_wide_rect(int x, int y, int w, int h, bool whole_width, bool textured, uint16_t page, int cx, int cy,
                         bool* stretch, SwWideStretch* st) {
  GpuSwTarget probe;
  int shift = 0;
  *stretch = false;
  if (!g_sw_wide_cur || !sw_wide_target(&probe, &shift)) return false;  // asked in line: every rectangle asks
  *stretch = !whole_width && sw_wide_stretch(st);  // asked once: the question keeps statistics
  const int s = g_scale, x0 = s * x, y0 = s * y, x1 = s * (x + w) - 1, y1 = s * (y + h) - 1;
  const bool same = !*stretch && !whole_width && !(textured && sw_wide_reads_own_pixels(page, cx, cy, x0, y0, x1, y1));
  return sw_wide_route(same, x0, y0, x1, y1);
}

static void sw_flat_rect_target(const GpuSwTarget& t, int x, int y, int w, int h, uint16_t colour) {
  const int c0 = std::max(x, t.clip_x1), c1 = std::min(t.clip_x2, x + w - 1);
  for (int r = y; r < y + h; ++r) {
    if (!sw_row_drawn(t, r) || c0 > c1) continue;
    uint16_t* row = t.pixels + (size_t)r * t.width;
    bool wrote = false;
    for (int c = c0; c <= c1; ++c) wrote |= sw_put<kSwFlat>(row + c, colour);
    sw_mark_if_native(t, r, wrote);
  }
}

// Repeat cache of the flat rectangle: a repeat that changed nothing last time is skipped after a
// comparison of its rows with the snapshot taken then.
struct SwFlatKey {
  int32_t x, y, w, h, colour, ax1, ay1, ax2, ay2, semi, mode, set, check, skip, scale;
  int32_t cx, cy, cw, ch, tracking;
  uint64_t vram, hr;
};
static_assert(sizeof(SwFlatKey) == 24 * 4, "24 32-bit fields");

static struct {
  SwFlatKey key;
  uint32_t serial;
  int valid, noop;
  uint16_t* snap;
  uint64_t snap_cap;
  uint16_t* hr_snap;
  uint64_t hr_snap_cap;
  uint16_t rows[512];
  int row_count;
} g_flat_repeat;
static uint64_t g_flat_repeat_stats[2];  // drawn, skipped

void sw_flat_rect_repeat_stats(uint64_t* out) {
  if (out) out[0] = g_flat_repeat_stats[0], out[1] = g_flat_repeat_stats[1];
}

static bool sw_grow(uint16_t** buf, uint64_t* cap, uint64_t need) {
  if (need <= *cap) return true;
  uint16_t* p = (uint16_t*)realloc(*buf, need * sizeof(uint16_t));
  if (!p) return false;
  *buf = p;
  *cap = need;
  return true;
}

// Copies (to_snapshot) or compares the clipped rectangle of a surface with a packed buffer.
static bool sw_rect_rows(uint16_t* surface, int stride, int x, int y, int w, int h, uint16_t* buf, bool to_snapshot) {
  for (int r = 0; r < h; ++r) {
    uint16_t* row = surface + (size_t)(y + r) * stride + x;
    uint16_t* b = buf + (size_t)r * w;
    if (to_snapshot)
      memcpy(b, row, sizeof(uint16_t) * w);
    else if (memcmp(b, row, sizeof(uint16_t) * w) != 0)
      return false;
  }
  return true;
}

// The flat rectangle in the bound wide surface: across the whole surface when it spans the picture
// (whole_width), else stretched when stretch.
static void sw_wide_flat_rect(int x, int y, int w, int h, uint16_t colour, bool whole_width, bool stretch,
                              const SwWideStretch& st) {
  GpuSwTarget t;
  int shift = 0;
  if (!sw_wide_target(&t, &shift)) return;
  ++g_write_serial;
  const int s = g_scale;
  if (whole_width) {
    sw_flat_rect_target(t, 0, s * y, t.width, s * h, colour);
  } else if (stretch) {
    const int x0 = sw_wide_stretch_x(st, x), x1 = sw_wide_stretch_x(st, x + w);
    sw_flat_rect_target(t, s * x0 + shift, s * y, s * (x1 - x0), s * h, colour);
  } else {
    sw_flat_rect_target(t, s * x + shift, s * y, s * w, s * h, colour);
  }
}

// Native and high resolution without the repeat cache.
static void sw_flat_rect_plain(int x, int y, int w, int h, uint16_t colour) {
  GpuSwTarget t[2];
  const int n = g_vram ? sw_targets(t) : 0, s = g_scale;
  if (n > 0) {
    ++g_write_serial;
    sw_flat_rect_target(t[0], x, y, w, h, colour);
  }
  if (n > 1) {
    ++g_write_serial;
    sw_flat_rect_target(t[1], s * x, s * y, s * w, s * h, colour);
  }
}

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  GpuSwTarget probe;
  int probe_shift = 0;
  if (sw_wide_target(&probe, &probe_shift)) {  // the repeat cache does not cover the wide surface
    g_flat_repeat.valid = 0;
    SwWideStretch st;
    bool stretch = false;
    const bool whole_width = sw_wide_spans_picture(x, w);
    const bool wide =
        g_vram && w > 0 && h > 0 && sw_wide_rect(x, y, w, h, whole_width, false, 0, 0, 0, &stretch, &st);
    sw_flat_rect_plain(x, y, w, h, colour);
    if (wide) sw_wide_flat_rect(x, y, w, h, colour, whole_width, stretch, st);
    return;
  }
  auto& c = g_flat_repeat;
  const int cx0 = std::max({x, g_clip_x1, 0}), cy0 = std::max({y, g_clip_y1, 0});
  const int cx1 = std::min({x + w - 1, g_clip_x2, 1023}), cy1 = std::min({y + h - 1, g_clip_y2, 511});
  const bool usable = g_vram && w > 0 && h > 0 && cx0 <= cx1 && cy0 <= cy1;
  const int cw = cx1 - cx0 + 1, chh = cy1 - cy0 + 1, s = g_scale;
  SwFlatKey key{};
  if (usable) {
    key = {x, y, w, h, colour, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2, g_semi_trans_enabled, g_semi_trans_mode,
           g_mask_set_bit, g_mask_check_bit, gpu_raster_skipped_row(), g_hr ? g_scale : 1, cx0, cy0, cw, chh,
           g_psx_vram_dirty_tracking ? 1 : 0, (uint64_t)(uintptr_t)g_vram, (uint64_t)(uintptr_t)g_hr};
  }
  bool snapshot = false;
  if (usable && c.valid && c.serial == g_write_serial && memcmp(&c.key, &key, sizeof key) == 0) {
    if (c.noop && sw_rect_rows(g_vram, 1024, cx0, cy0, cw, chh, c.snap, false)) {
      if (g_psx_vram_dirty_tracking)
        for (int i = 0; i < c.row_count; ++i) gpu_vram_dirty_mark_row_impl(c.rows[i]);
      ++g_flat_repeat_stats[1];
      return;
    }
    snapshot = sw_grow(&c.snap, &c.snap_cap, (uint64_t)cw * chh) &&
               (!g_hr || sw_grow(&c.hr_snap, &c.hr_snap_cap, (uint64_t)s * cw * s * chh));
    if (snapshot) {
      sw_rect_rows(g_vram, 1024, cx0, cy0, cw, chh, c.snap, true);
      if (g_hr) sw_rect_rows(g_hr, g_hr_w, s * cx0, s * cy0, s * cw, s * chh, c.hr_snap, true);
    }
  }
  sw_flat_rect_plain(x, y, w, h, colour);
  ++g_flat_repeat_stats[0];
  c.noop = 0;
  if (snapshot && sw_rect_rows(g_vram, 1024, cx0, cy0, cw, chh, c.snap, false) &&
      (!g_hr || sw_rect_rows(g_hr, g_hr_w, s * cx0, s * cy0, s * cw, s * chh, c.hr_snap, false))) {
    c.noop = 1;
    if (g_psx_vram_dirty_tracking) {
      c.row_count = 0;
      const int skip = key.skip;
      for (int r = cy0; r <= cy1; ++r) {
        if (skip >= 0 && (r & 1) == skip) continue;
        bool open = !g_mask_check_bit;
        for (int i = cx0; i <= cx1 && !open; ++i) open = !(g_vram[r * 1024 + i] & 0x8000);
        if (open) c.rows[c.row_count++] = (uint16_t)r;
      }
    }
  }
  c.key = key;
  c.serial = g_write_serial;
  c.valid = usable;
}

static void sw_rect_uv_limits(int a0, int a1, int delta, int* lo, int* hi) {
  *lo = std::min(a0, a1);
  *hi = std::max(a0, a1);
  if (*lo < *hi) {
    if (delta > 0) --*hi;
    if (delta < 0) ++*lo;
  }
  sw_uv_block(lo, hi);
}

#if SW_HAVE_WIDE
// A 15-bit run of texels side by side at the AVX-512 level, straight to its form: sw_rect_rows_z,
// built for AVX-512 and so out of line here, would only pass the eleven arguments on.
template <typename TexV>
static inline void sw_rect_rows_z_side(const GpuSwTarget& t, int y, int h, int c0, int n_cols, int first,
                                       const SwSampler& tex, const TexV& tex_v, bool unmodulated, const SwPipe& pipe) {
  if (n_cols <= 16)
    return sw_avx512::sw_rect_rows_z_n<2, true, true>(t, y, h, c0, n_cols, nullptr, first, tex, tex_v, unmodulated,
                                                      pipe);
  sw_avx512::sw_rect_rows_z_n<2, false, true>(t, y, h, c0, n_cols, nullptr, first, tex, tex_v, unmodulated, pipe);
}
#endif

// One textured rectangle into one target. u(j), v(i) give the texel for column j / row i of the
// target rectangle, in integer (unfiltered) or float (filtered) form.
// looked_up: a paletted page's texels looked up through its CLUT (sw_clut_page), drawn as 15-bit
// ones (D 2); it never lies under the drawing area, so no row reads its own pixels. sampler: the
// page's and CLUT's (SwSampler::init), or the looked-up page's as a 15-bit one at row 0 column 0.
// In line: as a call, its arguments and spills were read back wider than they were written, which
// stalled each sprite on the store.
template <int D, typename TexU, typename TexV>
static SW_INLINE void sw_tex_rect_rows(const GpuSwTarget& t, int x, int y, int w, int h, uint16_t page, int cx, int cy,
                                       const TexU& tex_u, const TexV& tex_v, const SwSampler& sampler,
                                       const uint16_t* looked_up = nullptr) {
  const int c0 = std::max(x, t.clip_x1), c1 = std::min(t.clip_x2, x + w - 1);
  if (c0 > c1) return;
  const int mr = g_mod_r, mg = g_mod_g, mb = g_mod_b, raw = g_raw_texture, filter = g_texture_filter;
  const SwSampler& tex = sampler;  // not copied: read back whole, the copy stalled on its stores
  // Per column the same for every row: the halfword's VRAM column, and its bit offset from bit 10.
  uint16_t cols[4096 + 16];
  const int n_cols = c1 - c0 + 1;
  auto fill_cols = [&] {
    for (int k = 0; k < n_cols; ++k) {
      const int u = (tex_u.i(c0 + k - x) & tex.and_u) | tex.or_u;
      cols[k] = (uint16_t)(((tex.base + (u >> (2 - D))) & 1023) | (D == 0 ? (u & 3) * 4 : D == 1 ? (u & 1) * 8 : 0) << 10);
    }
    for (int k = n_cols; k < n_cols + 16; ++k) cols[k] = 0;
  };
  const bool unmodulated = raw || sw_modulation_neutral();
  const SwPipe pipe = sw_pipe();
  const bool native = t.pixels == g_vram;
  const bool alias_rows = native && !looked_up && tex.may_alias_box(y, y + h - 1, c0, c1);
#if SW_HAVE_WIDE
  const int level = sw_simd_level();
  if (!filter && !alias_rows && (level == 2 || (D == 2 && level == 1))) {
    // The baseline rows below keep the table for every rectangle: the exact tests hold the wide
    // rows' shortcut against them.
    auto rows = [&](int c, int n, int first) {
      const uint16_t* const cs = first >= 0 ? nullptr : cols;  // side by side: no table
      if (D == 2 && level == 2 && first >= 0)
        return sw_rect_rows_z_side(t, y, h, c, n, first, tex, tex_v, unmodulated, pipe);
      if (level == 2) return sw_avx512::sw_rect_rows_z<D>(t, y, h, c, n, cs, first, tex, tex_v, unmodulated, pipe);
      sw_avx2::sw_rect_rows_y(t, y, h, c, n, cs, first, tex, tex_v, unmodulated, pipe);
    };
    int n1 = 0, n2 = 0;
    const int first = D == 2 ? sw_rect_side_by_side(tex, tex_u, c0 - x, n_cols, &n1) : -1;
    if (first >= 0 && n1 == n_cols) return rows(c0, n_cols, first);
    // Two runs (u or the column wrapped once): each drawn as a rectangle of its own. No pixel reads
    // another one's texel or value, so the order of the pixels does not count.
    const int second = first >= 0 ? sw_rect_side_by_side(tex, tex_u, c0 - x + n1, n_cols - n1, &n2) : -1;
    if (second >= 0 && n1 + n2 == n_cols) {
      rows(c0, n1, first);
      return rows(c0 + n1, n2, second);
    }
    fill_cols();
    return rows(c0, n_cols, -1);
  }
#endif
  if (!filter) fill_cols();
  const __m128i vmr = _mm_set1_epi16((short)mr), vmg = _mm_set1_epi16((short)mg), vmb = _mm_set1_epi16((short)mb);
  const __m128i ones = _mm_set1_epi32(-1);
  // 15-bit groups of eight columns that read side by side within the row: one load per row.
  bool run[(4096 + 8) / 8];
  if (!filter)
    for (int k = 0; k < n_cols; k += 8) {
      bool side_by_side = D == 2 && cols[k] + 7 <= 1023;
      for (int i = 1; i < std::min(8, n_cols - k) && side_by_side; ++i) side_by_side = cols[k + i] == cols[k] + i;
      run[k >> 3] = side_by_side;
    }
  for (int r = y; r < y + h; ++r) {
    if (!sw_row_drawn(t, r)) continue;
    uint16_t* row = t.pixels + (size_t)r * t.width;
    int wrote = 0;
    const int i = r - y, tv = tex_v.i(i);
    if (filter || (alias_rows && tex.may_alias(r, c0, c1))) {
      // Pixel by pixel, each texel read after the previous pixel's write.
      for (int c = c0; c <= c1; ++c) {
        const int j = c - x;
        const uint16_t texel = filter ? texel_fetch_bilinear(page, cx, cy, tex_u.f(j), tex_v.f(i))
                                      : tex.template get<D>(tex_u.i(j), tv);
        if (texel == 0) continue;
        wrote |= sw_put<kSwTexel>(row + c, raw ? texel : sw_modulate(texel, mr, mg, mb));
      }
      sw_mark_if_native(t, r, wrote != 0);
      continue;
    }
    const uint16_t* trow = tex.vram + ((((tv & tex.and_v) | tex.or_v) + tex.row_off) & 511) * 1024;
    auto word = [&](int k) -> short { return (short)trow[cols[k] & 1023]; };
    for (int k = 0; k < n_cols; k += 8) {
      __m128i texel;
      if (D == 2 && run[k >> 3]) {
        texel = _mm_loadu_si128((const __m128i*)(trow + cols[k]));
      } else {
        texel = _mm_setr_epi16(word(k), word(k + 1), word(k + 2), word(k + 3), word(k + 4), word(k + 5), word(k + 6),
                               word(k + 7));
        // The field's bit offset (bits 10 and up of the column entry) is 4 * (u & 3) or 8 * (u & 1).
        if constexpr (D < 2)
          texel = tex.template lookup<D, 8>(
              texel, _mm_srli_epi16(_mm_loadu_si128((const __m128i*)(cols + k)), D == 0 ? 12 : 13));
      }
      const __m128i live = _mm_andnot_si128(_mm_cmpeq_epi16(texel, _mm_setzero_si128()), ones);
      const __m128i f = unmodulated ? texel : sw_modulate8(texel, vmr, vmg, vmb);
      wrote |= sw_put8<kSwTexel>(row + c0 + k, std::min(8, n_cols - k), t.width - c0 - k, f, live, pipe);
    }
    sw_mark_if_native(t, r, wrote != 0);
  }
}

template <typename TexU, typename TexV>
static void sw_tex_rect(const GpuSwTarget& t, int x, int y, int w, int h, uint16_t page, int cx, int cy,
                        const TexU& tex_u, const TexV& tex_v) {
  SwSampler tex;
  tex.init(page, cx, cy);
  if (((page >> 7) & 3) < 2 && !g_texture_filter) {
    int v_lo = 255, v_hi = 0;
    if (h > 0) tex_v.range(h, &v_lo, &v_hi);
    if (const uint16_t* looked_up = sw_clut_page(tex, v_lo, v_hi)) {
      tex.vram = looked_up, tex.base = 0, tex.row_off = 0, tex.depth = 2;
      return sw_tex_rect_rows<2>(t, x, y, w, h, page, cx, cy, tex_u, tex_v, tex, looked_up);
    }
  }
  switch ((page >> 7) & 3) {
    case 0: return sw_tex_rect_rows<0>(t, x, y, w, h, page, cx, cy, tex_u, tex_v, tex);
    case 1: return sw_tex_rect_rows<1>(t, x, y, w, h, page, cx, cy, tex_u, tex_v, tex);
    default: return sw_tex_rect_rows<2>(t, x, y, w, h, page, cx, cy, tex_u, tex_v, tex);
  }
}

// The axes' float form (f) is read only when filtering: otherwise the division is left out.
static float sw_filter_offset(const GpuSwTarget& t) {
  return g_texture_filter ? 0.5f / (float)std::max(t.row_period, 1) - 1.0f / 64.0f : 0.0f;
}

static void sw_tex_rect_native(const GpuSwTarget& t, int x, int y, int w, int h, int u0, int v0, int cx, int cy,
                               uint16_t page) {
  sw_tex_rect(t, x, y, w, h, page, cx, cy, SwSpriteAxis{u0, 1, 0.0f}, SwSpriteAxis{v0, 1, 0.0f});
}

// Native VRAM the only target: no wide surface to ask, no axes' float form.
[[gnu::noinline]] static void sw_textured_rect_native(int x, int y, int w, int h, int u0, int v0, int cx, int cy,
                                                      uint16_t page) {
  GpuSwTarget t[2];
  sw_targets(t);
  ++g_write_serial;
  sw_tex_rect_native(t[0], x, y, w, h, u0, v0, cx, cy, page);
}

// Every target: the high-resolution surface, the bound wide surface, filtering.
[[gnu::noinline]] static void sw_textured_rect_targets(int x, int y, int w, int h, int u0, int v0, int cx, int cy,
                                                       uint16_t page) {
  if (g_texture_filter) {
    sw_rect_uv_limits(u0, u0 + w, w, &g_uv_lim[0], &g_uv_lim[2]);
    sw_rect_uv_limits(v0, v0 + h, h, &g_uv_lim[1], &g_uv_lim[3]);
  }
  SwWideStretch st;
  bool stretch;
  const bool wide = sw_wide_rect(x, y, w, h, false, true, page, cx, cy, &stretch, &st);
  GpuSwTarget t[2];
  const int n = sw_targets(t);
  for (int k = 0; k < n; ++k) {
    ++g_write_serial;
    const int s = t[k].row_period;
    const float o = sw_filter_offset(t[k]);
    sw_tex_rect(t[k], s * x, s * y, s * w, s * h, page, cx, cy, SwSpriteAxis{u0, s, o},
                       SwSpriteAxis{v0, s, o});
  }
  GpuSwTarget wt;
  int shift = 0;
  if (!wide || !sw_wide_target(&wt, &shift)) return;
  ++g_write_serial;
  const int s = g_scale;
  const float o = sw_filter_offset(wt);
  if (stretch) {
    const int x0 = sw_wide_stretch_x(st, x), x1 = sw_wide_stretch_x(st, x + w);
    if (s * (x1 - x0) > 0 && s * h > 0)
      sw_tex_rect(wt, s * x0 + shift, s * y, s * (x1 - x0), s * h, page, cx, cy,
                  SwScaledAxis{u0, u0 + w, s * (x1 - x0), o}, SwScaledAxis{v0, v0 + h, s * h, o});
    return;
  }
  sw_tex_rect(wt, s * x + shift, s * y, s * w, s * h, page, cx, cy, SwSpriteAxis{u0, s, o}, SwSpriteAxis{v0, s, o});
}

#if SW_HAVE_WIDE
// Whether a textured rectangle goes straight to its rows: an unfiltered 15-bit sprite at the
// AVX-512 level with native VRAM the only target. Those whose drawn columns read one run of texels
// side by side and cannot rewrite them (most sprites) are then set up under AVX-512 with the rows in
// line, without sw_tex_rect's set-up for every other form. Before the level is chosen, the general
// set-up draws it (and chooses): asked here, the choice's call cost a frame.
static SW_INLINE bool sw_rect_sprite_form(uint16_t page) {
  return g_vram && !g_hr && !g_sw_wide_cur && !g_texture_filter && ((page >> 7) & 3) >= 2 &&
         sw_simd_level_known() == 2;
}
#endif

// Every textured rectangle the sprite form does not take.
static SW_INLINE void sw_textured_rect_other(int x, int y, int w, int h, int u0, int v0, int cx, int cy,
                                             uint16_t page) {
  if (!g_vram) return;
  if (g_hr || g_sw_wide_cur || g_texture_filter) return sw_textured_rect_targets(x, y, w, h, u0, v0, cx, cy, page);
  sw_textured_rect_native(x, y, w, h, u0, v0, cx, cy, page);
}

// Only tests and jumps, without a frame: the forms build their targets themselves.
void sw_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, int cx, int cy, uint16_t page) {
#if SW_HAVE_WIDE
  if (sw_rect_sprite_form(page))
    return sw_avx512::sw_sprite_native(x, y, w, h, (u0 & 255) | (v0 & 255) << 8, page);
#endif
  sw_textured_rect_other(x, y, w, h, u0, v0, cx, cy, page);
}

// Out of line, so that its nine arguments' frame is not built for the sprites that go straight to
// their form.
[[gnu::noinline]] static void sw_textured_rect_words_other(int x, int y, int size, uint32_t texture, uint16_t page) {
  sw_textured_rect_other(x, y, size & 0xFFFF, size >> 16, texture & 0xFF, (texture >> 8) & 0xFF,
                         (int)((texture >> 16) & 0x3F) * 16, (int)((texture >> 22) & 0x1FF), page);
}

// The setters in line, then sw_draw_textured_rect's tests; the sprite form takes the texture word's
// u and v as they are.
void sw_draw_textured_rect_words(int x, int y, int size, uint32_t colour, uint32_t texture, uint16_t page) {
  sw_color_modulation_in_line(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, (colour >> 24) & 1);
  sw_semi_transparency_in_line((colour >> 25) & 1, page >> 5);
#if SW_HAVE_WIDE
  if (sw_rect_sprite_form(page))
    return sw_avx512::sw_sprite_native(x, y, size & 0xFFFF, size >> 16, (int)(texture & 0xFFFF), page);
#endif
  sw_textured_rect_words_other(x, y, size, texture, page);
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                  uint16_t page) {
  if (!g_vram || w <= 0 || h <= 0) return;
  if (g_texture_filter) {
    sw_rect_uv_limits(u0, u1, u1 - u0, &g_uv_lim[0], &g_uv_lim[2]);
    sw_rect_uv_limits(v0, v1, v1 - v0, &g_uv_lim[1], &g_uv_lim[3]);
  }
  SwWideStretch st;
  bool stretch;
  const bool wide = sw_wide_rect(x, y, w, h, false, true, page, cx, cy, &stretch, &st);
  GpuSwTarget t[2];
  const int n = sw_targets(t);
  for (int k = 0; k < n; ++k) {
    ++g_write_serial;
    const int s = t[k].row_period;
    const float o = sw_filter_offset(t[k]);
    sw_tex_rect(t[k], s * x, s * y, s * w, s * h, page, cx, cy, SwScaledAxis{u0, u1, s * w, o},
                       SwScaledAxis{v0, v1, s * h, o});
  }
  GpuSwTarget wt;
  int shift = 0;
  if (!wide || !sw_wide_target(&wt, &shift)) return;
  ++g_write_serial;
  const int s = g_scale;
  if (stretch) {
    const int x0 = sw_wide_stretch_x(st, x), x1 = sw_wide_stretch_x(st, x + w);
    x = x0, w = x1 - x0;
  }
  if (s * w <= 0 || s * h <= 0) return;
  const float o = sw_filter_offset(wt);
  sw_tex_rect(wt, s * x + shift, s * y, s * w, s * h, page, cx, cy, SwScaledAxis{u0, u1, s * w, o},
              SwScaledAxis{v0, v1, s * h, o});
}

// ---- Lines ------------------------------------------------------------------------------------

// shift[k]: the column shift of target k (the wide surface's mapping; 0 for the others).
template <SwFront K>
static void sw_line_point(const GpuSwTarget* t, const int* shift, int n, int x, int y, uint16_t colour) {
  for (int k = 0; k < n; ++k) {
    const GpuSwTarget& g = t[k];
    const int s = g.row_period;
    if (k > 0) ++g_write_serial;
    for (int r = s * y; r < s * y + s; ++r) {
      if (r < 0 || r >= g.height || !sw_row_drawn(g, r)) continue;
      bool wrote = false;
      for (int c = s * x + shift[k]; c < s * x + shift[k] + s; ++c)
        if (c >= 0 && c < g.width && c >= g.clip_x1 && c <= g.clip_x2)
          wrote |= sw_put<K>(g.pixels + (size_t)r * g.width + c, colour);
      sw_mark_if_native(g, r, wrote);
    }
  }
}

template <SwFront K>
static void sw_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (!g_vram) return;
  ++g_write_serial;
  GpuSwTarget t[3];
  int shift[3] = {0, 0, 0};
  int n = sw_targets(t);
  if (sw_wide_target(&t[n], &shift[n])) {
    const int s = g_scale;
    if (sw_wide_route(true, s * std::min(x0, x1), s * std::min(y0, y1), s * std::max(x0, x1) + s - 1,
                      s * std::max(y0, y1) + s - 1))
      ++n;
  }
  const GpuLineShade shade = gpu_line_shade(c0, c1, gpu_line_steps(x0, y0, x1, y1));
  gpu_line_walk(x0, y0, x1, y1, [&](int k, int x, int y) {
    sw_line_point<K>(t, shift, n, x, y, K == kSwShaded ? shade.at(k) : c0);
  });
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) { sw_line<kSwFlat>(x0, y0, colour, x1, y1, colour); }

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  sw_line<kSwShaded>(x0, y0, c0, x1, y1, c1);
}
