// The software rasterizer's shared state, draw target and pixel write pipeline, for its own files
// (gpu_sw_renderer.cpp, gpu_sw_raster.cpp) and their tests only.
#pragma once
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"

extern uint16_t* g_vram;
extern uint32_t g_write_serial;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_semi_trans_enabled, g_semi_trans_mode, g_mask_set_bit, g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
// The texture window as the samplers apply it, and the mask bits as the pipe's lanes: kept by their
// setters (rare commands) rather than worked out again for every primitive.
struct SwWindow {
  int and_u, or_u, and_v, or_v;
};
extern SwWindow g_sw_window;
struct SwMaskLanes {
  __m128i set, check;  // 0x8000 per lane, or zero
};
extern SwMaskLanes g_sw_mask_lanes;
extern uint8_t g_mod_r, g_mod_g, g_mod_b;
extern int g_raw_texture, g_texture_filter_req, g_texture_filter, g_faithful_authority;
extern int g_precise_valid;
extern int32_t g_precise_x16[3], g_precise_y16[3];
extern int g_perspective_valid;
extern float g_perspective_q[3];
extern uint32_t g_perspective_triangles;
extern int g_uv_lim[4];  // u min, v min, u max, v max
extern int g_scale;
extern uint16_t* g_hr;
extern int g_hr_w, g_hr_h;

// The two setters every textured rectangle runs, in line for a draw that sets them itself.
inline void sw_semi_transparency_in_line(int enabled, int mode) {
  g_semi_trans_enabled = enabled;
  g_semi_trans_mode = mode & 3;
}
inline void sw_color_modulation_in_line(int r, int g, int b, int raw) {
  g_mod_r = (uint8_t)((r >> 3) & 31);
  g_mod_g = (uint8_t)((g >> 3) & 31);
  g_mod_b = (uint8_t)((b >> 3) & 31);
  g_raw_texture = raw;
}

// One surface of one primitive; rows y with (y / row_period) & 1 == skip_parity are not drawn.
struct GpuSwTarget {
  uint16_t* pixels;
  int width, height, row_period, skip_parity;
  int clip_x1, clip_y1, clip_x2, clip_y2;  // inclusive, surface pixels
};

// Native target first, then the high-resolution one; returns the number filled (1 or 2). In line:
// every primitive asks.
inline int sw_targets(GpuSwTarget out[2]) {
  const int skip = gpu_raster_skipped_row();
  out[0] = {g_vram, 1024, 512, 1, skip, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
  if (!g_hr) return 1;
  const int s = g_scale;
  out[1] = {g_hr, g_hr_w, g_hr_h, s, skip, s * g_clip_x1, s * g_clip_y1, s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1};
  return 2;
}

// The bound wide surface as a primitive's third target (false while none is bound); native column x
// lands on surface column s*x + *shift. Triangles test g_sw_wide_cur in line first.
bool sw_wide_target(GpuSwTarget* t, int* shift);
extern uint16_t* g_sw_wide_cur;  // the bound wide surface's pixels, or none
void sw_wide_drop_all();  // scale changes: every wide surface goes
// The backdrop stretch of the primitive being drawn into the bound surface, when it applies.
struct SwWideStretch {
  float factor;
  int centre;
};
bool sw_wide_stretch(SwWideStretch* out);
int sw_wide_stretch_x(const SwWideStretch& st, int x);
// A rectangle from x, w wide, covers the bound framebuffer's whole picture.
bool sw_wide_spans_picture(int x, int w);

// The wide surface's centre drawn once. Before a primitive draws into its source target (the
// high-resolution surface, or VRAM at scale 1) it asks whether to draw into the bound wide surface
// too; same: its wide pixels are its source pixels moved by the surface's column shift. Box x0..x1,
// y0..y1: the source pixels it may touch, and for !same also the rows its wide pixels may touch.
// A same primitive inside the columns both targets clip alike, on rows whose window equals the
// source's, is not drawn there: those rows are copied from the source when next read or written.
bool sw_wide_route(bool same, int x0, int y0, int x1, int y1);
// Native VRAM rows y .. y + h - 1, columns x .. x + w - 1 (wrapping), are about to be written
// outside the primitives' paths: rows waiting for a copy take it first.
void sw_wide_source_write(int x, int y, int w, int h);
// Copies every waiting row (a present or read-back does it first).
void sw_wide_flush();
// Turns drawing the centre once on (the default) or off (every primitive drawn into the wide surface
// too; tests compare the two); returns the previous setting.
int sw_wide_set_deferral(int on);
uint64_t sw_wide_deferred_count();  // primitives not drawn into a wide surface so far

static inline uint32_t sw_expand(uint16_t p) {
  uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
  r = (r << 3) | (r >> 2);
  g = (g << 3) | (g >> 2);
  b = (b << 3) | (b >> 2);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

static inline bool sw_row_drawn(const GpuSwTarget& t, int y) {
  return y >= t.clip_y1 && y <= t.clip_y2 && (t.skip_parity < 0 || ((y / t.row_period) & 1) != t.skip_parity);
}

static inline uint32_t sw_blend(uint32_t b, uint32_t f, int mode) {
  int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
  int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  int r, g, bl;
  switch (mode) {
    case 0: r = (br + fr) >> 1, g = (bg + fg) >> 1, bl = (bb + fb) >> 1; break;
    case 1: r = br + fr, g = bg + fg, bl = bb + fb; break;
    case 2: r = br - fr, g = bg - fg, bl = bb - fb; break;
    default: r = br + (fr >> 2), g = bg + (fg >> 2), bl = bb + (fb >> 2); break;
  }
  r = r < 0 ? 0 : r > 31 ? 31 : r;
  g = g < 0 ? 0 : g > 31 ? 31 : g;
  bl = bl < 0 ? 0 : bl > 31 ? 31 : bl;
  return (uint32_t)(r | g << 5 | bl << 10);
}

// Pixel kinds: how the front value's bit 15 is read.
enum SwFront { kSwFlat, kSwShaded, kSwTexel };

// Mask test, semi-transparency, mask set and store; returns whether the pixel was written. The
// caller marks the row dirty when it wrote into native VRAM.
template <SwFront K>
static inline bool sw_put(uint16_t* d, uint32_t f) {
  const uint32_t b = *d;
  if (g_mask_check_bit && (b & 0x8000)) return false;
  uint32_t out;
  if (g_semi_trans_enabled && (K != kSwTexel || (f & 0x8000)))
    out = sw_blend(b, f, g_semi_trans_mode) | (K == kSwTexel ? (f & 0x8000) : 0);
  else
    out = K == kSwShaded ? (f & 0x7FFF) : f;
  if (g_mask_set_bit) out |= 0x8000;
  *d = (uint16_t)out;
  return true;
}

// ---- Eight pixels at a time ---------------------------------------------------------------------
// The same rules as sw_put and sw_modulate, on eight 16-bit lanes, without a branch on pixel data:
// random texels and destinations made every data branch a coin toss.

// Measured: left to the compiler, these stayed calls and spilled every vector register per batch.
#if defined(__GNUC__)
#define SW_INLINE inline __attribute__((always_inline))
#else
#define SW_INLINE inline
#endif

// Module state the pipeline reads, taken once per primitive.
struct SwPipe {
  int semi, mode;
  __m128i set, check;  // 0x8000 per lane, or zero
  int overwrite;       // neither blending nor the mask test: a pixel's old value does not count
};

static inline SwPipe sw_pipe() {
  SwPipe p;
  p.semi = g_semi_trans_enabled;
  p.mode = g_semi_trans_mode;
  p.overwrite = !g_semi_trans_enabled && !g_mask_check_bit;
  p.set = g_sw_mask_lanes.set;
  p.check = g_sw_mask_lanes.check;
  return p;
}

// All ones in the first n lanes (0..8).
static inline __m128i sw_lanes(int n) {
  alignas(16) static const int16_t kOnes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  return _mm_loadu_si128((const __m128i*)(kOnes + 8 - n));
}

// The channel arithmetic of blending and modulation on any number of 16-bit lanes (eight in an SSE
// register, sixteen in an AVX one): one statement of the rules for every width. Lanes are signed,
// so a right shift is followed by a mask wherever bit 15 may be set.
template <typename V>
static SW_INLINE V sw_lanes_min(V a, V b) {
  return a < b ? a : b;
}

// Unsigned 16-bit lanes of a width.
template <int Bytes>
struct SwULanes;
template <>
struct SwULanes<16> {
  typedef unsigned short T __attribute__((vector_size(16)));
};
template <>
struct SwULanes<32> {
  typedef unsigned short T __attribute__((vector_size(32)));
};
template <>
struct SwULanes<64> {
  typedef unsigned short T __attribute__((vector_size(64)));
};

// All five bits of every channel whose bit 4 is set in c (c holds only bit 4s): (c << 1) - (c >> 4),
// worked in unsigned lanes since the top channel's goes through bit 15.
template <typename V>
static SW_INLINE V sw_channels_filled(V c) {
  using U = typename SwULanes<sizeof(V)>::T;
  return (V)(((U)c << 1) - ((U)c >> 4));
}

// The three channels are worked on in place, in one lane each: the low four bits of every channel
// are added or subtracted with room to spare (no carry or borrow crosses a channel), bit 4 and the
// channel's carry or borrow out follow from the operands' bits there, and a channel that went past
// 31 or below 0 is then set to 31 or 0 whole. Bit 15 of either input never reaches the result.
template <int M, typename V>
static SW_INLINE V sw_blend_lanes(V b, V f) {
  const V low15 = V{} + 0x7FFF, top = V{} + 0x4210, low4 = V{} + 0x3DEF;  // top: bit 4 of each channel
  if constexpr (M == 0) return (b & f & low15) + (((b ^ f) & (V{} + 0x7BDE)) >> 1);
  const V bm = b & low15;
  const V fm = M == 3 ? (f >> 2) & (V{} + 0x1CE7) : f & low15;
  if constexpr (M == 2) {
    const V d = ((bm | top) - (fm & low4)) ^ (~(bm ^ fm) & top);
    const V borrow = ((~bm & fm) | (~(bm ^ fm) & d)) & top;
    return d & ~sw_channels_filled(borrow);
  } else {
    const V lo = (bm & low4) + (fm & low4);  // its bit 4 of a channel: the carry into that bit
    const V carry = ((bm & fm) | ((bm | fm) & lo)) & top;
    return (lo ^ ((bm ^ fm) & top)) | sw_channels_filled(carry);
  }
}

template <typename V>
static SW_INLINE V sw_blend_lanes(V b, V f, int mode) {
  switch (mode) {
    case 0: return sw_blend_lanes<0>(b, f);
    case 1: return sw_blend_lanes<1>(b, f);
    case 2: return sw_blend_lanes<2>(b, f);
    default: return sw_blend_lanes<3>(b, f);
  }
}

// sw_modulate with per-lane 5-bit factors (0..31); m5 and top are 31 and 0x8000 in every lane (a
// caller may hand in registers the compiler cannot see through, rather than constants it remakes).
// kInPlace (for AVX-512: unsigned 16-bit min and three-input bit operations): green and blue are
// multiplied where the result lands. A channel x taken at 2x (green) or 64x (blue) gives x*m*2 or
// x*m*64, below 2^16 for factors up to 31, whose bits 5-9 or 10-14 are then (x*m) >> 4, and the
// unsigned min makes them 31 exactly when x*m > 511; their low bits are dropped by the bit selects
// that put the pixel together. Four operations fewer than shifting each channel down, clamping and
// shifting it back; without those instructions the selects and the min cost more than they save.
template <bool kInPlace = false, typename V>
static SW_INLINE V sw_modulate_lanes(V t, V mr, V mg, V mb, V m5 = V{} + 31, V top = V{} + (short)0x8000) {
  if constexpr (kInPlace) {
    using U = typename SwULanes<sizeof(V)>::T;
    // The other constants are made from m5 and top, so that hidden ones stay hidden: the loops then
    // keep them in registers rather than broadcast each again for every batch.
    const U x = (U)t, s4 = x >> 4, low5 = (U)m5, g_max = low5 << 5 | low5;  // g_max: 0x3FF
    const U r = sw_lanes_min(((x & low5) * (U)mr) >> 4, low5);
    const U g = sw_lanes_min((s4 & low5 << 1) * (U)mg, g_max);
    const U b = sw_lanes_min((s4 & low5 << 6) * (U)mb, ~(U)top);
    const U gb = b ^ ((b ^ g) & g_max);  // bits 0-9 of g, the others of b: 5-14 stand, 0-4 are cleared
    return (V)((gb & ~low5) | r | (x & (U)top));
  } else {
    const V r = sw_lanes_min(((t & m5) * mr) >> 4, m5);
    const V g = sw_lanes_min((((t >> 5) & m5) * mg) >> 4, m5);
    const V b = sw_lanes_min((((t >> 10) & m5) * mb) >> 4, m5);
    return (t & top) | r | g << 5 | b << 10;
  }
}

typedef short SwLanes8 __attribute__((vector_size(16)));

static SW_INLINE __m128i sw_blend8(__m128i b, __m128i f, int mode) {
  return (__m128i)sw_blend_lanes((SwLanes8)b, (SwLanes8)f, mode);
}

// m5 and top may come from registers (see sw_modulate_lanes).
static SW_INLINE __m128i sw_modulate8(__m128i t, __m128i mr, __m128i mg, __m128i mb, __m128i m5 = _mm_set1_epi16(31),
                                      __m128i top = _mm_set1_epi16((short)0x8000)) {
  return (__m128i)sw_modulate_lanes((SwLanes8)t, (SwLanes8)mr, (SwLanes8)mg, (SwLanes8)mb, (SwLanes8)m5,
                                    (SwLanes8)top);
}

// sw_put on the live lanes of eight adjacent pixels; lanes that are not written keep their value.
// Returns nonzero when any lane was written.
template <SwFront K>
static SW_INLINE int sw_put8_full(uint16_t* d, __m128i f, __m128i live, const SwPipe& p) {
  const __m128i b = _mm_loadu_si128((const __m128i*)d);
  const __m128i wr = _mm_andnot_si128(_mm_srai_epi16(_mm_and_si128(b, p.check), 15), live);
  __m128i out;
  if (p.semi) {
    const __m128i bl = sw_blend8(b, f, p.mode);
    if constexpr (K == kSwTexel) {
      const __m128i semi = _mm_srai_epi16(f, 15);
      out = _mm_or_si128(_mm_and_si128(semi, _mm_or_si128(bl, _mm_set1_epi16((short)0x8000))),
                         _mm_andnot_si128(semi, f));
    } else {
      out = bl;
    }
  } else {
    out = K == kSwShaded ? _mm_and_si128(f, _mm_set1_epi16(0x7FFF)) : f;
  }
  out = _mm_or_si128(out, p.set);
  _mm_storeu_si128((__m128i*)d, _mm_or_si128(_mm_and_si128(wr, out), _mm_andnot_si128(wr, b)));
  return _mm_movemask_epi8(wr);
}

// As sw_put8_full for the first n (1..8) pixels at d; room is the number of pixels of the row from
// d on. Lanes past n are rewritten with their own value when the row has room, else not touched.
template <SwFront K>
static SW_INLINE int sw_put8(uint16_t* d, int n, int room, __m128i f, __m128i live, const SwPipe& p) {
  if (n == 8) return sw_put8_full<K>(d, f, live, p);
  if (room >= 8) return sw_put8_full<K>(d, f, _mm_and_si128(live, sw_lanes(n)), p);
  alignas(16) uint16_t tmp[8];
  memcpy(tmp, d, sizeof(uint16_t) * n);
  const int wrote = sw_put8_full<K>(tmp, f, _mm_and_si128(live, sw_lanes(n)), p);
  memcpy(d, tmp, sizeof(uint16_t) * n);
  return wrote;
}

static inline void sw_mark_if_native(const GpuSwTarget& t, int y, bool wrote) {
  if (wrote && t.pixels == g_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl((unsigned)y);
}

// Instruction set of the common textured rows: 0 baseline, 1 AVX2, 2 AVX-512; all give the same
// pixels. By default each scale gets the level sw_simd_level_choose picks for this processor; a test
// or benchmark may set a level (clamped to the widest the machine has) or a negative one for the
// default again. Setting returns the level in effect at the current scale.
struct SwSimdFeatures {
  bool avx2;
  bool avx512;        // F, BW, VL and DQ together
  bool avx512_vbmi2;  // present on the later AVX-512 cores, whose wide work costs little clock
};
int sw_simd_level_choose(const SwSimdFeatures& f, int scale);
int sw_simd_level_max();
int sw_set_simd_level(int level);

// Texturing shared by triangles and rectangles.
uint16_t texel_fetch(int u, int v, uint16_t page, int clut_x, int clut_y);

// texel_fetch with the page, CLUT and window decoded once per primitive; D is the colour depth
// (0 4-bit, 1 8-bit, 2 15-bit). A zero window mask leaves u and v unchanged.
struct SwSampler {
  const uint16_t* vram;
  const uint16_t* clut;
  int base, row_off, clut_x, and_u, or_u, and_v, or_v, depth;

  void init(uint16_t page, int cx, int cy) {
    vram = g_vram;
    clut = g_vram + (cy & 511) * 1024;
    base = (page & 15) * 64;
    row_off = 256 * ((page >> 4) & 1);
    clut_x = cx;
    and_u = g_sw_window.and_u, or_u = g_sw_window.or_u;
    and_v = g_sw_window.and_v, or_v = g_sw_window.or_v;
    depth = (page >> 7) & 3;
    if (depth == 3) depth = 2;
  }
  template <int D>
  uint16_t get(int u, int v) const {
    u = (u & and_u) | or_u;
    v = (v & and_v) | or_v;
    const uint16_t* row = vram + ((v + row_off) & 511) * 1024;
    if constexpr (D == 0) return clut[(clut_x + ((row[(base + (u >> 2)) & 1023] >> ((u & 3) * 4)) & 15)) & 1023];
    if constexpr (D == 1) return clut[(clut_x + ((row[(base + (u >> 1)) & 1023] >> ((u & 1) * 8)) & 255)) & 1023];
    return row[(base + u) & 1023];
  }
  // get<D> on H (4 or 8) lanes, u and v in two halves of four 32-bit lanes; lanes past H are 0.
  // Only the low 8 bits of each coordinate count, as for the triangles. The VRAM words are gathered
  // first; the indexed depths then pick their field and CLUT entry on all lanes at once.
  template <int D, int H = 8>
  SW_INLINE __m128i get8(__m128i u0, __m128i u1, __m128i v0, __m128i v1) const {
    alignas(16) int32_t idx[8];
    const __m128i au = _mm_set1_epi32(and_u & 255), ou = _mm_set1_epi32(or_u);
    const __m128i av = _mm_set1_epi32(and_v & 255), ov = _mm_set1_epi32(or_v);
    const __m128i ro = _mm_set1_epi32(row_off), bs = _mm_set1_epi32(base);
    const __m128i m511 = _mm_set1_epi32(511), m1023 = _mm_set1_epi32(1023);
    const __m128i us[2] = {u0, u1}, vs[2] = {v0, v1};
    __m128i uw[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    for (int h = 0; h < H / 4; ++h) {
      const __m128i u = _mm_or_si128(_mm_and_si128(us[h], au), ou);
      const __m128i v = _mm_or_si128(_mm_and_si128(vs[h], av), ov);
      const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(v, ro), m511), 10);
      const __m128i col = _mm_and_si128(_mm_add_epi32(bs, _mm_srli_epi32(u, 2 - D)), m1023);
      _mm_store_si128((__m128i*)(idx + 4 * h), _mm_or_si128(row, col));
      uw[h] = u;
    }
    // Two insert chains, lanes 0-3 and 4-7, for a shorter dependency.
    __m128i w = _mm_cvtsi32_si128(vram[idx[0]]);
    w = _mm_insert_epi16(w, vram[idx[1]], 1);
    w = _mm_insert_epi16(w, vram[idx[2]], 2);
    w = _mm_insert_epi16(w, vram[idx[3]], 3);
    if constexpr (H == 8) {
      __m128i w1 = _mm_cvtsi32_si128(vram[idx[4]]);
      w1 = _mm_insert_epi16(w1, vram[idx[5]], 1);
      w1 = _mm_insert_epi16(w1, vram[idx[6]], 2);
      w1 = _mm_insert_epi16(w1, vram[idx[7]], 3);
      w = _mm_unpacklo_epi64(w, w1);
    }
    if constexpr (D == 2) return w;
    return lookup<D, H>(w, _mm_packs_epi32(uw[0], uw[1]));
  }
  // The CLUT entries of the indexed texels in the words w, u (0..255) in 16-bit lanes.
  template <int D, int H>
  SW_INLINE __m128i lookup(__m128i w, __m128i u) const {
    if constexpr (D == 0) {
      const __m128i two = _mm_set1_epi16(2), one = _mm_set1_epi16(1);
      const __m128i hi = _mm_cmpeq_epi16(_mm_and_si128(u, two), two);
      w = _mm_or_si128(_mm_and_si128(hi, _mm_srli_epi16(w, 8)), _mm_andnot_si128(hi, w));
      const __m128i odd = _mm_cmpeq_epi16(_mm_and_si128(u, one), one);
      w = _mm_or_si128(_mm_and_si128(odd, _mm_srli_epi16(w, 4)), _mm_andnot_si128(odd, w));
      w = _mm_and_si128(w, _mm_set1_epi16(15));
    } else {
      const __m128i one = _mm_set1_epi16(1);
      const __m128i odd = _mm_cmpeq_epi16(_mm_and_si128(u, one), one);
      w = _mm_or_si128(_mm_and_si128(odd, _mm_srli_epi16(w, 8)), _mm_andnot_si128(odd, w));
      w = _mm_and_si128(w, _mm_set1_epi16(255));
    }
    // The low 10 bits of a 16-bit sum are those of the full sum.
    const __m128i e = _mm_and_si128(_mm_add_epi16(w, _mm_set1_epi16((short)clut_x)), _mm_set1_epi16(1023));
    __m128i t = _mm_cvtsi32_si128(clut[_mm_extract_epi16(e, 0)]);
    t = _mm_insert_epi16(t, clut[_mm_extract_epi16(e, 1)], 1);
    t = _mm_insert_epi16(t, clut[_mm_extract_epi16(e, 2)], 2);
    t = _mm_insert_epi16(t, clut[_mm_extract_epi16(e, 3)], 3);
    if constexpr (H == 8) {
      __m128i t1 = _mm_cvtsi32_si128(clut[_mm_extract_epi16(e, 4)]);
      t1 = _mm_insert_epi16(t1, clut[_mm_extract_epi16(e, 5)], 1);
      t1 = _mm_insert_epi16(t1, clut[_mm_extract_epi16(e, 6)], 2);
      t1 = _mm_insert_epi16(t1, clut[_mm_extract_epi16(e, 7)], 3);
      t = _mm_unpacklo_epi64(t, t1);
    }
    return t;
  }
  // Whether native VRAM row y, columns x0..x1, may hold a texel or CLUT entry read here: drawing
  // such a span eight pixels at a time could read a texel before an earlier pixel rewrote it.
  bool may_alias(int y, int x0, int x1) const {
    if (y >= row_off && y < row_off + 256 && sw_cols_overlap(base, 256 >> (2 - depth), x0, x1)) return true;
    return depth < 2 && y == (int)((clut - vram) / 1024) && sw_cols_overlap(clut_x & 1023, 16 << (4 * depth), x0, x1);
  }
  // may_alias for any row y0..y1 with columns within x0..x1: when false, no row of that box aliases.
  bool may_alias_box(int y0, int y1, int x0, int x1) const {
    const int clut_row = (int)((clut - vram) / 1024);
    if (y1 >= row_off && y0 < row_off + 256 && sw_cols_overlap(base, 256 >> (2 - depth), x0, x1)) return true;
    return depth < 2 && clut_row >= y0 && clut_row <= y1 && sw_cols_overlap(clut_x & 1023, 16 << (4 * depth), x0, x1);
  }
  // Columns a0 .. a0 + len - 1 (mod 1024) against x0..x1.
  static bool sw_cols_overlap(int a0, int len, int x0, int x1) {
    const int a1 = a0 + len - 1;
    return (x1 >= a0 && x0 <= a1) || (a1 >= 1024 && x0 <= a1 - 1024);
  }
};
// Paletted pages looked up through their CLUT ahead (gpu_sw_clut_pages.cpp): texel (u, v), u and v
// 0..255 after the window, of the page and CLUT of an indexed sampler, at [v * 1024 + u] (VRAM's row
// stride, so the 15-bit rows read it with base and row offset 0). Only the rows a primitive reads
// are sure to be there: texture rows v_lo..v_hi before the window (all of them under a window or
// outside 0..255). Null while the pair is not worth the look-up or its regions overlap the drawing
// area. Live pages never overlap the drawing area: primitives need not report their writes, every
// other VRAM writer must.
// The last look-up's page while it is built (key 0 otherwise), asked in line: most primitives
// follow one of the same page, and a call made a triangle's set-up spill around it.
struct SwClutHit {
  uint32_t key;
  int row_lo, row_hi;  // its rows looked up
  const uint16_t* texels;
};
extern SwClutHit g_sw_clut_hit;
const uint16_t* sw_clut_page_miss(const SwSampler& tex, int v_lo, int v_hi, uint32_t key);
inline const uint16_t* sw_clut_page(const SwSampler& tex, int v_lo, int v_hi) {
  if (tex.depth >= 2) return nullptr;
  if (v_lo < 0 || v_hi > 255 || v_lo > v_hi || (tex.and_v & 255) != 255) v_lo = 0, v_hi = 255;
  const uint32_t clut_row = (uint32_t)((tex.clut - tex.vram) >> 10);
  const uint32_t key = 1u | (uint32_t)tex.depth << 1 | (uint32_t)(tex.base >> 6) << 2 | (uint32_t)(tex.row_off >> 8) << 6 |
                       (uint32_t)(tex.clut_x & 1023) << 7 | clut_row << 17;
  const SwClutHit& h = g_sw_clut_hit;
  if (h.key == key && v_lo >= h.row_lo && v_hi <= h.row_hi) return h.texels;
  return sw_clut_page_miss(tex, v_lo, v_hi, key);
}
void sw_clut_pages_write(int x, int y, int w, int h);  // native VRAM about to be written (wrapping)
void sw_clut_pages_area_changed();                     // the drawing area moved
void sw_clut_pages_drop();                             // VRAM written where the back-end is not told
int sw_clut_pages_set_enabled(int on);  // tests and benchmarks compare the two; returns the previous setting
int sw_clut_pages_built();              // live pages with looked-up rows
int sw_clut_pages_rows_built();         // their rows

// What keeps a copy of native VRAM (the wide surface's source, the looked-up paletted pages) is told
// of a write outside the primitives here, in one place.
inline void sw_vram_written(int x, int y, int w, int h) {
  sw_wide_source_write(x, y, w, h);
  sw_clut_pages_write(x, y, w, h);
}
inline void sw_vram_written_unknown() {
  sw_wide_source_unknown();
  sw_clut_pages_drop();
}

// Entry k (0 <= k <= d + 7) is k / d as the float division (float)k / (float)d gives it, from a
// table made with that same division; null past d = 64, where the caller divides.
extern const float* const g_sw_span_frac;  // row d (d + 8 values) at (d - 1) * (d + 16) / 2
// Entry d (1..64): that offset of row d, looked up rather than multiplied out on every row.
extern const uint16_t* const g_sw_span_frac_row;
static inline const float* sw_span_fractions(int d) {
  return (unsigned)(d - 1) < 64u ? g_sw_span_frac + g_sw_span_frac_row[d] : nullptr;
}

uint16_t texel_fetch_bilinear(uint16_t page, int clut_x, int clut_y, float u, float v);

// Entry d (2 <= d <= 1024) is 2^64 / d rounded down, plus one; entry 1 is 0 (the quotient is n).
extern const uint64_t* const g_sw_edge_recip;

// A triangle edge's x step per row in 32.32 fixed point: dx * 2^32 / dy rounded away from zero, as
// the 64-bit integer division gives it; 0 when dy <= 0.
static inline int64_t sw_edge_step(int dx, int dy) {
  // Without branches on the data: whether the division is exact, the edge's direction and flatness
  // are data, and mispredicted they cost more than the arithmetic.
  const uint32_t adx = dx < 0 ? 0u - (uint32_t)dx : (uint32_t)dx;
  if (__builtin_expect(adx < (1u << 20) && dy <= 1024, 1)) {
    // A multiply by the reciprocal in place of the 64-bit division, which costs several times more.
    // The magnitude rounded up is (n + d - 1) / d rounded down: with that numerator below 2^53 and
    // d <= 1024 the reciprocal's excess moves the quotient by less than 2^53 / 2^64 < 1 / d, too
    // little to reach the next integer, so the high half of the product is it (no remainder test
    // after the multiply, which was the longest chain of a triangle's set-up). Masks rather than
    // selects for flat and one-row edges: GCC branched on the selects, and such edges are common.
    const uint64_t n = ((uint64_t)adx << 32) & (0 - (uint64_t)(dy > 0)), d = dy > 1 ? (uint64_t)dy : 1;
    const uint64_t one_row = 0 - (uint64_t)(d == 1);
    const uint64_t mag = (uint64_t)(((unsigned __int128)(n + d - 1) * g_sw_edge_recip[d]) >> 64) + (n & one_row);
    const int64_t sign = dx >> 31;  // 0 or -1
    return ((int64_t)mag ^ sign) - sign;
  }
  const int64_t num = dy > 0 ? (int64_t)dx * 4294967296LL : 0;
  const int64_t den = dy > 0 ? dy : 1;
  const int64_t q = num / den, r = num % den;
  return q + (int64_t)(r != 0) * ((num >> 63) | 1);
}

static inline uint32_t sw_modulate(uint32_t t, int mr, int mg, int mb) {
  int r = (int)(t & 31) * mr, g = (int)((t >> 5) & 31) * mg, b = (int)((t >> 10) & 31) * mb;
  r = r > 511 ? 31 : r >> 4;
  g = g > 511 ? 31 : g >> 4;
  b = b > 511 ? 31 : b >> 4;
  return (t & 0x8000) | (uint32_t)(r | g << 5 | b << 10);
}
