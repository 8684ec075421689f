// SPU reverb: the delay-line network in the work area at the top of sound RAM, run at 22,050 Hz.
// The default model runs it every second frame on averaged input; the faithful model resamples
// through a 20-tap halfband filter in both directions.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// clang ignores GCC's target pragma (the fuzz preset): the plain forms, same results.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define SPU_REVERB_AVX2 1
#else
#define SPU_REVERB_AVX2 0
#endif

#include "media/spu_internal.h"

enum : uint32_t {
  kDApf1, kDApf2, kVIir, kVComb1, kVComb2, kVComb3, kVComb4, kVWall, kVApf1, kVApf2,
  kMLSame, kMRSame, kMLComb1, kMRComb1, kMLComb2, kMRComb2, kDLSame, kDRSame, kMLDiff, kMRDiff,
  kMLComb3, kMRComb3, kMLComb4, kMRComb4, kDLDiff, kDRDiff, kMLApf1, kMRApf1, kMLApf2, kMRApf2,
  kVLIn, kVRIn,
};

static constexpr int32_t kHalfband[20] = {-1, 2, -10, 35, -103, 266, -616, 1332, -2960, 10246,
                                      10246, -2960, 1332, -616, 266, -103, 35, -10, 2, -1};

// The resampling filters as weights for every entry of a ring, so the sum needs no copy of the ring
// in window order. Down: 39 entries ending at the newest input (the even taps and the centre tap,
// 16384); up: 20 entries ending at the newest output; zero weights for the rest. Each row is stored
// twice: the weights for a window starting at entry s begin at (size - s) mod size.
struct SpuHalfbandRows {
  alignas(16) int16_t down[128];
  alignas(16) int16_t up[64];
};
static constexpr SpuHalfbandRows spu_halfband_rows() {
  SpuHalfbandRows t{};
  for (int k = 0; k < 10; k++) {
    t.down[2 * k] = (int16_t)kHalfband[k];
    t.down[38 - 2 * k] = (int16_t)kHalfband[k];
  }
  t.down[19] = 16384;
  for (int m = 0; m < 20; m++) t.up[m] = (int16_t)kHalfband[m];
  for (int j = 0; j < 64; j++) t.down[64 + j] = t.down[j];
  for (int j = 0; j < 32; j++) t.up[32 + j] = t.up[j];
  return t;
}
static constexpr SpuHalfbandRows kHalfbandRows = spu_halfband_rows();

// Sum of x[j] * w[j] over `n` entries (a multiple of 8). The true sum fits 32 bits, and 32-bit sums in
// any order wrap to it, so the result is the scalar one.
[[gnu::always_inline]]
static inline int32_t rev_dot(const int16_t* x, const int16_t* w, uint32_t n) {
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
  for (uint32_t j = 0; j < n; j += 8)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(x + j)),
                                            _mm_loadu_si128((const __m128i*)(w + j))));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc);
#else
  uint32_t sum = 0;
  for (uint32_t j = 0; j < n; j++) sum += (uint32_t)(x[j] * w[j]);
  return (int32_t)sum;
#endif
}

// Puts one sample into a resampling ring (16-byte aligned). The filters read the ring 16 bytes at a
// time right after; a 2-byte store there could not be forwarded to those loads, which then waited for
// it to reach the cache. So the sample goes in with a store of its whole aligned group of eight.
static inline void rev_ring_put(int16_t* ring, uint32_t i, int16_t v) {
#if defined(__SSE2__)
  static constexpr struct Lanes {
    alignas(16) int16_t m[8][8];
  } kLanes = [] {
    Lanes t{};
    for (int k = 0; k < 8; k++) t.m[k][k] = -1;
    return t;
  }();
  __m128i* group = (__m128i*)&ring[i & ~7u];
  const __m128i m = _mm_load_si128((const __m128i*)kLanes.m[i & 7]);
  _mm_store_si128(group, _mm_or_si128(_mm_andnot_si128(m, _mm_load_si128(group)), _mm_and_si128(m, _mm_set1_epi16(v))));
#else
  ring[i] = v;
#endif
}

// A network step's registers, read once: a sound RAM write would otherwise make the compiler read
// every register again after it. Positions stay below 512 KiB (a state load checks it), so 32 bits hold
// every sum of a position and an offset.
struct RevStep {
  uint16_t reg[32];
  int32_t base, size;  // work area start and length in bytes
  uint32_t cur;
  int writes;
  int32_t s(uint32_t r) const { return (int16_t)reg[r]; }
  int32_t off(uint32_t r) const { return (int32_t)reg[r] * 8; }
  // kIrq: IRQs are enabled. A step without them makes no call, which keeps its values in registers.
  template <int kIrq>
  int16_t read(uint32_t addr) const {
    if (kIrq) spu_irq_check(addr, 2);
    return (int16_t)spu_ram_read16(addr);
  }
  template <int kIrq>
  void write(uint32_t addr, int16_t value) const {
    if (!writes) return;
    if (kIrq) spu_irq_check(addr, 2);
    spu_ram_write16(addr, (uint16_t)value);
  }
};

static inline RevStep rev_step_regs(uint32_t cur, uint16_t spucnt) {
  RevStep g;
  std::memcpy(g.reg, &spu.regs[kRegReverbParams], sizeof g.reg);
  g.base = (int32_t)spu.regs[kRegRevBase] * 8;
  g.size = (int32_t)kSpuRamBytes - g.base;
  g.cur = cur;
  g.writes = spucnt & 0x80;
  return g;
}

// ---- default model ----

// Byte address of an offset (bytes, possibly negative) from the current position, inside the work area.
// The position is nearly always within one work-area size of the area, so a single add or subtract
// replaces the remainder, which is kept for the rest.
static inline uint32_t rev_addr(const RevStep& g, int32_t offset) {
  int32_t rel = (int32_t)g.cur - g.base + offset;
  if (rel >= g.size) {
    rel = rel < 2 * g.size ? rel - g.size : rel % g.size;
  } else if (rel < 0) {
    rel = rel >= -g.size ? rel + g.size : rel % g.size;
    if (rel < 0) rel += g.size;
  }
  return (uint32_t)(g.base + rel) & 0x7FFFE;
}

// The default network's taps, in the order a step uses them: per reflection the old value, the delayed
// input and the write; the combs (left then right, 1 to 4); per side the all-pass taps and writes.
enum : uint32_t { kTapReflect = 0, kTapComb = 12, kTapApf1 = 20, kTapApf2 = 24, kTaps = 28 };
enum : uint32_t {
  kSrcDSame, kSrcDOther, kSrcMSameOld, kSrcMDiffOld, kSrcMSame, kSrcMDiff, kSrcComb, kSrcApf1Tap = kSrcComb + 4,
  kSrcApf2Tap, kSrcApf1, kSrcApf2, kSrcTaps,
};

// The taps' byte offsets from the current position, once reduced into the work area: a step then finds
// each address with one add and one conditional subtract. Kept until the registers or the base change.
struct RevPlan {
  alignas(16) uint16_t reg[32];
  uint16_t base_reg;
  int valid;
  int32_t base, size;
  int32_t off[kTaps];
  uint32_t rel[kTaps];  // off mod size, in [0, size)
  uint32_t rel_max;
  // Faithful network, per side: halfword offsets from the current halfword, in the order of
  // source_network_side's reads and writes.
  uint32_t src[2][kSrcTaps];
  uint32_t src_max;  // the largest of them
  // No default write lands on a halfword the same step reads (taps with different reduced offsets are
  // different halfwords): a step may then read all its taps before it writes.
  int default_apart;
  // Stricter: no write lands within three halfwords of another tap but for each reflection's memory, one
  // halfword before its write, which the step after reads. Four steps may then go at once.
  int default_batch;
};
static RevPlan s_rev_plan;

static const RevPlan& rev_plan() {
  RevPlan& p = s_rev_plan;
  const uint16_t* regs = &spu.regs[kRegReverbParams];
  if (p.valid && p.base_reg == spu.regs[kRegRevBase] && !std::memcmp(p.reg, regs, sizeof p.reg)) return p;
  std::memcpy(p.reg, regs, sizeof p.reg);
  p.base_reg = spu.regs[kRegRevBase];
  p.base = (int32_t)p.base_reg * 8;
  p.size = (int32_t)kSpuRamBytes - p.base;
  auto off = [&](uint32_t r) { return (int32_t)p.reg[r] * 8; };
  static constexpr uint32_t kReflect[4][2] = {{kMLSame, kDLSame}, {kMRSame, kDRSame}, {kMLDiff, kDRDiff}, {kMRDiff, kDLDiff}};
  for (int r = 0; r < 4; r++) {
    p.off[kTapReflect + 3 * r] = off(kReflect[r][0]) - 2;
    p.off[kTapReflect + 3 * r + 1] = off(kReflect[r][1]);
    p.off[kTapReflect + 3 * r + 2] = off(kReflect[r][0]);
  }
  static constexpr uint32_t kComb[4] = {kMLComb1, kMLComb2, kMLComb3, kMLComb4};
  for (int s = 0; s < 2; s++) {
    for (int k = 0; k < 4; k++) p.off[kTapComb + 4 * s + k] = off(kComb[k] + s);
    p.off[kTapApf1 + 2 * s] = off(kMLApf1 + s) - off(kDApf1);
    p.off[kTapApf1 + 2 * s + 1] = off(kMLApf1 + s);
    p.off[kTapApf2 + 2 * s] = off(kMLApf2 + s) - off(kDApf2);
    p.off[kTapApf2 + 2 * s + 1] = off(kMLApf2 + s);
  }
  for (uint32_t k = 0; k < kTaps; k++) {
    const int32_t m = p.off[k] % p.size;
    p.rel[k] = (uint32_t)(m < 0 ? m + p.size : m);
  }
  p.rel_max = 0;
  for (uint32_t k = 0; k < kTaps; k++) p.rel_max = p.rel[k] > p.rel_max ? p.rel[k] : p.rel_max;
  for (uint32_t side = 0; side < 2; side++) {
    uint32_t* x = p.src[side];
    const uint32_t m_same = p.reg[kMLSame + side], m_diff = p.reg[kMLDiff + side];
    const uint32_t m_apf1 = p.reg[kMLApf1 + side], m_apf2 = p.reg[kMLApf2 + side];
    x[kSrcDSame] = p.reg[kDLSame + side] * 4u;
    x[kSrcDOther] = p.reg[side ? kDLDiff : kDRDiff] * 4u;
    x[kSrcMSameOld] = (m_same * 4 - 1) & 0x3FFFF;
    x[kSrcMDiffOld] = (m_diff * 4 - 1) & 0x3FFFF;
    x[kSrcMSame] = m_same * 4;
    x[kSrcMDiff] = m_diff * 4;
    for (uint32_t k = 0; k < 4; k++) x[kSrcComb + k] = p.reg[kComb[k] + side] * 4u;
    x[kSrcApf1Tap] = ((m_apf1 - p.reg[kDApf1]) & 0xFFFF) * 4;
    x[kSrcApf2Tap] = ((m_apf2 - p.reg[kDApf2]) & 0xFFFF) * 4;
    x[kSrcApf1] = m_apf1 * 4;
    x[kSrcApf2] = m_apf2 * 4;
  }
  static constexpr uint32_t kWrites = 1u << (kTapReflect + 2) | 1u << (kTapReflect + 5) | 1u << (kTapReflect + 8) |
                                      1u << (kTapReflect + 11) | 1u << (kTapApf1 + 1) | 1u << (kTapApf1 + 3) |
                                      1u << (kTapApf2 + 1) | 1u << (kTapApf2 + 3);
  p.default_apart = 1;
  for (uint32_t w = 0; w < kTaps; w++)
    for (uint32_t t = 0; t < kTaps; t++)
      if ((kWrites >> w & 1) && !(kWrites >> t & 1) && p.rel[w] == p.rel[t]) p.default_apart = 0;
  p.default_batch = 1;
  for (uint32_t w = 0; w < kTaps; w++)
    for (uint32_t t = 0; t < kTaps; t++) {
      const int32_t d = (int32_t)p.rel[w] - (int32_t)p.rel[t];
      const bool memory = w >= kTapReflect && w < kTapComb && w % 3 == 2 && t == w - 2;
      if (!(kWrites >> w & 1) || t == w) continue;
      if (memory ? d != 2 : (d >= -6 && d <= 6)) p.default_batch = 0;
    }
  p.src_max = 0;
  for (uint32_t side = 0; side < 2; side++)
    for (uint32_t k = 0; k < kSrcTaps; k++) p.src_max = p.src[side][k] > p.src_max ? p.src[side][k] : p.src_max;
  p.valid = 1;
  return p;
}

// kInArea: the position is even and inside the work area, so every tap is base + (position - base +
// rel) mod size, below 512 KiB and even; otherwise the general reduction. kNoWrap (with kInArea): no
// tap of this step passes the end of the area, so each is the position plus its rel.
template <int kIrq, int kInArea, int kNoWrap = 0>
static void reverb_step(const RevPlan& plan, int32_t in_l, int32_t in_r, uint16_t spucnt) {
  const uint16_t* reg = plan.reg;
  const RevStep g = rev_step_regs(spu.rev_cur, spucnt);
  const uint32_t cur = spu.rev_cur, size = (uint32_t)plan.size;
  // In the area, position + rel lies below the area's end plus its size; the sum is even and the
  // result below 512 KiB, so the accesses need no mask.
  auto at = [&](uint32_t k) -> uint32_t {
    if (!kInArea) return rev_addr(g, plan.off[k]);
    const uint32_t a = cur + plan.rel[k];
    if (kNoWrap) return a;
    return a >= kSpuRamBytes ? a - size : a;
  };
  auto read = [&g](uint32_t addr) -> int32_t {
    if (!kInArea) return g.read<kIrq>(addr);
    if (kIrq) spu_irq_check(addr, 2);
    return (int16_t)spu_ram_read16_at(addr);
  };
  auto write = [&g](uint32_t addr, int16_t value) {
    if (!kInArea) return g.write<kIrq>(addr, value);
    if (!g.writes) return;
    if (kIrq) spu_irq_check(addr, 2);
    spu_ram_write16_at(addr, (uint16_t)value);
  };
  auto sv = [reg](uint32_t r) { return (int32_t)(int16_t)reg[r]; };
  const int32_t lin = (sv(kVLIn) * in_l) >> 15, rin = (sv(kVRIn) * in_r) >> 15;
  const int32_t wall = sv(kVWall), iir = sv(kVIir);
  const int32_t vol_l = (int16_t)spu.regs[kRegRevVolL], vol_r = (int16_t)spu.regs[kRegRevVolR];
  const int32_t ins[4] = {lin, rin, lin, rin};
#pragma GCC unroll 4
  for (uint32_t r = 0; r < 4; r++) {
    const int32_t old = read(at(kTapReflect + 3 * r));
    const int32_t d = read(at(kTapReflect + 3 * r + 1));
    // The difference reaches about 3 x 32768, so its product with the coefficient needs 64 bits.
    const int64_t diff = ((d * wall) >> 15) + ins[r] - old;
    const int16_t value = spu_clamp16_rare(old + int32_t((diff * iir) >> 15));
    write(at(kTapReflect + 3 * r + 2), value);
  }
  int32_t out[2] = {0, 0};
#pragma GCC unroll 2
  for (uint32_t s = 0; s < 2; s++) {
    out[s] = ((read(at(kTapComb + 4 * s)) * sv(kVComb1)) >> 15) +
             ((read(at(kTapComb + 4 * s + 1)) * sv(kVComb2)) >> 15) +
             ((read(at(kTapComb + 4 * s + 2)) * sv(kVComb3)) >> 15) +
             ((read(at(kTapComb + 4 * s + 3)) * sv(kVComb4)) >> 15);
  }
  const int32_t apf1 = sv(kVApf1), apf2 = sv(kVApf2);
  int32_t a1[2], l1[2];
#pragma GCC unroll 2
  for (uint32_t s = 0; s < 2; s++) {
    const uint32_t tap = at(kTapApf1 + 2 * s);
    out[s] -= (read(tap) * apf1) >> 15;
    write(at(kTapApf1 + 2 * s + 1), spu_clamp16_rare(out[s]));
    l1[s] = spu_clamp16_rare(out[s]);
    a1[s] = read(tap);
  }
  int32_t a2[2], l2[2];
#pragma GCC unroll 2
  for (uint32_t s = 0; s < 2; s++) {
    const uint32_t tap = at(kTapApf2 + 2 * s);
    const int32_t b = read(tap);
    const int32_t t = ((apf1 * l1[s]) >> 15) + a1[s] - ((b * apf2) >> 15);
    write(at(kTapApf2 + 2 * s + 1), spu_clamp16_rare(t));
    l2[s] = spu_clamp16_rare(t);
    a2[s] = read(tap);
  }
  spu.rev_out_l = (spu_clamp16_rare(((apf2 * l2[0]) >> 15) + a2[0]) * vol_l) >> 15;
  spu.rev_out_r = (spu_clamp16_rare(((apf2 * l2[1]) >> 15) + a2[1]) * vol_r) >> 15;
  spu.rev_cur = (spu.rev_cur + 2) & 0x7FFFE;
  if (spu.rev_cur < (uint32_t)g.base) spu.rev_cur = (uint32_t)g.base;
}

// 64-bit sums: the holds come back from save states and are not range-checked.
static inline int32_t rev_average_input(int32_t send, int32_t hold) {
  const int64_t sum = (int64_t)send + hold;
  if (sum < -65536) return -32768;
  const int64_t v = sum >> 1;
  return v > 32767 ? 32767 : (int32_t)v;
}

// ---- faithful model ----

static inline uint32_t src_addr(const RevStep& g, uint32_t x, int minus_one) {
  const uint32_t c = g.cur >> 1;
  uint32_t h = minus_one ? ((x * 4 - 1) & 0x3FFFF) + c : c + x * 4;
  if (h & 0x40000) h += (uint32_t)g.base / 2;
  return (h * 2) & 0x7FFFE;
}

// One side's network step on its downsampled input `in`; returns the side's output sample. kNoWrap: no
// tap of this step passes the end of sound RAM, so each is the position plus its offset, even and
// below 512 KiB.
template <int kIrq, int kNoWrap>
static int16_t source_network_side(const RevStep& g, const RevPlan& plan, int side, int32_t in) {
  const uint32_t* x = plan.src[side];
  const uint32_t c = g.cur >> 1, half_base = (uint32_t)g.base / 2;
  // src_addr with the offset read from the plan.
  auto at = [x, c, half_base](uint32_t k) {
    uint32_t a = c + x[k];
    if (kNoWrap) return a * 2;
    if (a & 0x40000) a += half_base;
    return (a * 2) & 0x7FFFE;
  };
  auto read = [&g](uint32_t addr) -> int32_t {
    if (!kNoWrap) return g.read<kIrq>(addr);
    if (kIrq) spu_irq_check(addr, 2);
    return (int16_t)spu_ram_read16_at(addr);
  };
  auto write = [&g](uint32_t addr, int16_t value) {
    if (!kNoWrap) return g.write<kIrq>(addr, value);
    if (!g.writes) return;
    if (kIrq) spu_irq_check(addr, 2);
    spu_ram_write16_at(addr, (uint16_t)value);
  };
  const int32_t i = (in * g.s(side ? kVRIn : kVLIn)) >> 14;
  const int32_t wall = g.s(kVWall), iir = g.s(kVIir);
  const int32_t ds = read(at(kSrcDSame));
  const int32_t dd = read(at(kSrcDOther));
  const int32_t a = spu_clamp16_rare((((ds * wall) >> 14) + i) >> 1);
  const int32_t b = spu_clamp16_rare((((dd * wall) >> 14) + i) >> 1);
  const int32_t ms = read(at(kSrcMSameOld));
  const int32_t md = read(at(kSrcMDiffOld));
  auto iir_mix = [iir](int32_t x, int32_t mem) -> int32_t {
    if (iir == -32768) {
      if (mem == -32768) return spu_clamp16_rare((x * iir) >> 15);
      return spu_clamp16_rare((((x * iir) >> 14) + (int32_t)(((int64_t)-mem * 0x10000) >> 14)) >> 1);
    }
    return spu_clamp16_rare((((x * iir) >> 14) + ((mem * (0x8000 - iir)) >> 14)) >> 1);
  };
  const int16_t a2 = (int16_t)iir_mix(a, ms), b2 = (int16_t)iir_mix(b, md);
  write(at(kSrcMSame), a2);
  write(at(kSrcMDiff), b2);
  const int32_t c1 = read(at(kSrcComb));
  const int32_t c2 = read(at(kSrcComb + 1));
  const int32_t c3 = read(at(kSrcComb + 2));
  const int32_t c4 = read(at(kSrcComb + 3));
  const int32_t ap1 = read(at(kSrcApf1Tap));
  const int32_t ap2 = read(at(kSrcApf2Tap));
  const int32_t vapf1 = g.s(kVApf1), vapf2 = g.s(kVApf2);
  const int32_t q1 = vapf1 == -32768 ? 32767 : -vapf1, q2 = vapf2 == -32768 ? 32767 : -vapf2;
  const int32_t f1 = spu_clamp16_rare(((c1 * g.s(kVComb1) >> 14) + (c2 * g.s(kVComb2) >> 14) + (c3 * g.s(kVComb3) >> 14) +
                                  (c4 * g.s(kVComb4) >> 14) + (ap1 * q1 >> 14)) >>
                                 1);
  const int32_t f2 = spu_clamp16_rare(((((ap2 * q2) >> 14) + ((f1 * vapf1) >> 14)) >> 1) + ap1);
  write(at(kSrcApf1), (int16_t)f1);
  write(at(kSrcApf2), (int16_t)f2);
  return (int16_t)spu_clamp16_rare(ap2 + ((f2 * vapf2) >> 15));
}

static int32_t source_downsample(int side, uint32_t p) {
  return spu_clamp16_rare(rev_dot(spu.src_rvb_in[side], &kHalfbandRows.down[(64 - ((p - 38) & 63)) & 63], 64) >> 15);
}

template <int kIrq, int kNoWrap>
static void source_network(const RevStep& g, const RevPlan& plan, uint32_t p, uint32_t h) {
  for (int side = 0; side < 2; side++)
    rev_ring_put(spu.src_rvb_out[side], h & 31, source_network_side<kIrq, kNoWrap>(g, plan, side, source_downsample(side, p)));
}

static int32_t source_upsample(int side, uint32_t h) {
  return spu_clamp16_rare(rev_dot(spu.src_rvb_out[side], &kHalfbandRows.up[(32 - ((h - 19) & 31)) & 31], 32) >> 14);
}

// A default-model step that writes nothing and outputs at zero volume: what it reads goes nowhere.
static inline int spu_reverb_quiet(uint16_t spucnt) {
  return !(spucnt & 0x80) && !(spu.regs[kRegRevVolL] | spu.regs[kRegRevVolR]);
}

// A default-model frame. `run_plan`: the plan of a run where no IRQ can count (null elsewhere).
[[gnu::always_inline]]
static inline void reverb_default_frame(int32_t send_l, int32_t send_r, int32_t* out_l, int32_t* out_r,
                                        uint16_t spucnt, const RevPlan* run_plan) {
  if (spu.rev_phase == 0) {
    spu.rev_in_hold_l = send_l;
    spu.rev_in_hold_r = send_r;
    spu.rev_phase = 1;
    *out_l = spu.rev_out_l;
    *out_r = spu.rev_out_r;
    return;
  }
  const int32_t old_l = spu.rev_out_l, old_r = spu.rev_out_r;
  const uint32_t base = (uint32_t)spu.regs[kRegRevBase] * 8;
  if (spu_reverb_quiet(spucnt) && (run_plan || !spu_irq_enabled())) {
    // Nothing read reaches the output or sound RAM: only the position and the zero outputs move on.
    spu.rev_out_l = spu.rev_out_r = 0;
    spu.rev_cur = (spu.rev_cur + 2) & 0x7FFFE;
    if (spu.rev_cur < base) spu.rev_cur = base;
    spu.rev_phase = 0;
    *out_l = (int32_t)(old_l >> 1);
    *out_r = (int32_t)(old_r >> 1);
    return;
  }
  const int32_t in_l = rev_average_input(send_l, spu.rev_in_hold_l), in_r = rev_average_input(send_r, spu.rev_in_hold_r);
  // A loaded state or a test may put the position past sound RAM's end: the general path masks it.
  const int in_area = spu.rev_cur >= base && spu.rev_cur < kSpuRamBytes && !(spu.rev_cur & 1);
  const RevPlan& plan = run_plan ? *run_plan : rev_plan();
  if (!run_plan && spu_irq_enabled()) {
    if (in_area) reverb_step<1, 1>(plan, in_l, in_r, spucnt);
    else reverb_step<1, 0>(plan, in_l, in_r, spucnt);
  } else if (in_area && spu.rev_cur + plan.rel_max < kSpuRamBytes) {
    reverb_step<0, 1, 1>(plan, in_l, in_r, spucnt);
  } else if (in_area) {
    reverb_step<0, 1>(plan, in_l, in_r, spucnt);
  } else {
    reverb_step<0, 0>(plan, in_l, in_r, spucnt);
  }
  spu.rev_phase = 0;
  *out_l = (int32_t)(((int64_t)old_l + spu.rev_out_l) >> 1);
  *out_r = (int32_t)(((int64_t)old_r + spu.rev_out_r) >> 1);
}

#if defined(__SSE2__)
// A default step's weights as (weight, 0) pairs for the multiply-adds.
struct RevDefaultK {
  __m128i wall, iir, comb, apf12, apf1, apf2, vol;
  int32_t vlin, vrin;
};

static RevDefaultK rev_default_k(const RevPlan& plan) {
  auto w = [](int32_t a, int32_t b, int32_t c, int32_t d) {
    return _mm_setr_epi32(a & 0xFFFF, b & 0xFFFF, c & 0xFFFF, d & 0xFFFF);
  };
  auto sv = [&plan](uint32_t r) { return (int32_t)(int16_t)plan.reg[r]; };
  const int32_t apf1 = sv(kVApf1), apf2 = sv(kVApf2);
  RevDefaultK k;
  k.wall = w(sv(kVWall), sv(kVWall), sv(kVWall), sv(kVWall));
  k.iir = w(sv(kVIir), sv(kVIir), sv(kVIir), sv(kVIir));
  k.comb = w(sv(kVComb1), sv(kVComb2), sv(kVComb3), sv(kVComb4));
  k.apf12 = w(apf1, apf1, apf2, apf2);
  k.apf1 = w(apf1, apf1, 0, 0);
  k.apf2 = w(apf2, apf2, 0, 0);
  k.vol = w((int16_t)spu.regs[kRegRevVolL], (int16_t)spu.regs[kRegRevVolR], 0, 0);
  k.vlin = sv(kVLIn);
  k.vrin = sv(kVRIn);
  return k;
}

// reverb_step<0, 1, kNoWrap> with every tap read first (taps apart), the position passed in and the
// outputs (after the reverb volume) returned. The products are the scalar ones: 16-bit values against
// (weight, 0) pairs; the reflection's difference can pass 16 bits, so its product with the IIR weight is
// taken as (diff >> 15) * iir + ((diff & 0x7FFF) * iir >> 15), which is (diff * iir) >> 15 exactly.
template <int kNoWrap>
[[gnu::always_inline]]
static inline void rev_default_step_vec(const RevPlan& plan, const RevDefaultK& k, uint32_t cur, int writes,
                                        int32_t in_l, int32_t in_r, int32_t* out_l, int32_t* out_r) {
  const uint32_t size = (uint32_t)plan.size;
  auto at = [&plan, cur, size](uint32_t t) -> uint32_t {
    const uint32_t a = cur + plan.rel[t];
    if (kNoWrap) return a;
    return a >= kSpuRamBytes ? a - size : a;
  };
  auto half = [&](uint32_t t) -> int { return spu_ram_read16_at(at(t)); };
  auto taps = [&](uint32_t t0, uint32_t t1, uint32_t t2, uint32_t t3) {
    __m128i v = _mm_cvtsi32_si128(half(t0));
    v = _mm_insert_epi16(v, half(t1), 2);
    v = _mm_insert_epi16(v, half(t2), 4);
    return _mm_insert_epi16(v, half(t3), 6);
  };
  auto sext = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  auto put = [&](uint32_t t, int v) { spu_ram_write16_at(at(t), (uint16_t)v); };
  const __m128i zero = _mm_setzero_si128(), low15 = _mm_set1_epi32(0x7FFF), low16 = _mm_set1_epi32(0xFFFF);
  const int32_t lin = (k.vlin * in_l) >> 15, rin = (k.vrin * in_r) >> 15;
  const __m128i old = taps(kTapReflect, kTapReflect + 3, kTapReflect + 6, kTapReflect + 9);
  const __m128i d = taps(kTapReflect + 1, kTapReflect + 4, kTapReflect + 7, kTapReflect + 10);
  const __m128i cl = taps(kTapComb, kTapComb + 1, kTapComb + 2, kTapComb + 3);
  const __m128i cr = taps(kTapComb + 4, kTapComb + 5, kTapComb + 6, kTapComb + 7);
  const __m128i ap = taps(kTapApf1, kTapApf1 + 2, kTapApf2, kTapApf2 + 2);  // apf1 L, R, apf2 L, R
  const __m128i olds = sext(old);
  const __m128i diff = _mm_sub_epi32(
      _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(d, k.wall), 15), _mm_setr_epi32(lin, rin, lin, rin)), olds);
  const __m128i dh = _mm_and_si128(_mm_srai_epi32(diff, 15), low16), dl = _mm_and_si128(diff, low15);
  const __m128i refl = _mm_add_epi32(
      olds, _mm_add_epi32(_mm_madd_epi16(dh, k.iir), _mm_srai_epi32(_mm_madd_epi16(dl, k.iir), 15)));
  const __m128i refl16 = _mm_packs_epi32(refl, refl);
  // Each side's four comb products summed: lanes 0 and 1 left and right.
  const __m128i pl = _mm_srai_epi32(_mm_madd_epi16(cl, k.comb), 15), pr = _mm_srai_epi32(_mm_madd_epi16(cr, k.comb), 15);
  __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(pl, pr), _mm_unpackhi_epi64(pl, pr));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i combs = _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 2, 2, 0));
  const __m128i q = _mm_srai_epi32(_mm_madd_epi16(ap, k.apf12), 15);  // tap x apf1 in 0-1, tap x apf2 in 2-3
  const __m128i ap_s = sext(ap);
  const __m128i l1_16 = _mm_packs_epi32(_mm_sub_epi32(combs, q), zero);
  const __m128i t = _mm_sub_epi32(
      _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(l1_16, zero), k.apf1), 15), ap_s),
      _mm_unpackhi_epi64(q, q));
  const __m128i l2_16 = _mm_packs_epi32(t, zero);
  const __m128i o = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(l2_16, zero), k.apf2), 15),
                                  _mm_unpackhi_epi64(ap_s, ap_s));
  const __m128i ov = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(_mm_packs_epi32(o, zero), zero), k.vol), 15);
  if (writes) {
    put(kTapReflect + 2, _mm_extract_epi16(refl16, 0));
    put(kTapReflect + 5, _mm_extract_epi16(refl16, 1));
    put(kTapReflect + 8, _mm_extract_epi16(refl16, 2));
    put(kTapReflect + 11, _mm_extract_epi16(refl16, 3));
    put(kTapApf1 + 1, _mm_extract_epi16(l1_16, 0));
    put(kTapApf1 + 3, _mm_extract_epi16(l1_16, 1));
    put(kTapApf2 + 1, _mm_extract_epi16(l2_16, 0));
    put(kTapApf2 + 3, _mm_extract_epi16(l2_16, 1));
  }
  *out_l = _mm_cvtsi128_si32(ov);
  *out_r = _mm_cvtsi128_si32(_mm_shuffle_epi32(ov, _MM_SHUFFLE(1, 1, 1, 1)));
}

// Four default steps at once, the steps in the lanes (default_batch, no tap past the area's end): each
// tap's four halfwords come from one load. `in_l` and `in_r` hold the four steps' averaged inputs; their
// outputs after the reverb volume go to `out_l` and `out_r`. A reflection's memory is the value
// its write made the step before (the first step's in sound RAM); without writes its values go nowhere.
[[gnu::always_inline]]
static inline void rev_default_batch(const RevPlan& plan, const RevDefaultK& k, uint32_t cur, int writes,
                                     __m128i in_l, __m128i in_r, __m128i* out_l, __m128i* out_r) {
  const __m128i zero = _mm_setzero_si128();
  auto tap = [&plan, cur](uint32_t t) { return _mm_loadl_epi64((const __m128i*)&spu_ram[cur + plan.rel[t]]); };
  auto put = [&plan, cur](uint32_t t, __m128i v16) { _mm_storel_epi64((__m128i*)&spu_ram[cur + plan.rel[t]], v16); };
  auto pairs = [zero](__m128i v16) { return _mm_unpacklo_epi16(v16, zero); };
  auto sext = [](__m128i v16) { return _mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16); };
  auto mul = [](__m128i p, __m128i w) { return _mm_srai_epi32(_mm_madd_epi16(p, w), 15); };
  // Lane i of a weight vector. The shuffle takes an immediate: spelled out so that unoptimised builds,
  // which keep i a variable, compile it too.
  auto lane = [](__m128i w, int i) {
    switch (i) {
      case 0: return _mm_shuffle_epi32(w, 0x00);
      case 1: return _mm_shuffle_epi32(w, 0x55);
      case 2: return _mm_shuffle_epi32(w, 0xAA);
      default: return _mm_shuffle_epi32(w, 0xFF);
    }
  };
  const __m128i ins[2] = {mul(pairs(_mm_packs_epi32(in_l, in_l)), _mm_set1_epi32(k.vlin & 0xFFFF)),
                          mul(pairs(_mm_packs_epi32(in_r, in_r)), _mm_set1_epi32(k.vrin & 0xFFFF))};
  if (writes) {
    // Each reflection's ((d x wall) >> 15) + input, then the four reflections' values side by side, a step
    // at a time. The difference from the memory can pass 16 bits; its product with the IIR weight is taken
    // as in rev_default_step_vec.
    __m128i x[4];
    for (uint32_t r = 0; r < 4; r++) x[r] = _mm_add_epi32(mul(pairs(tap(kTapReflect + 3 * r + 1)), k.wall), ins[r & 1]);
    const __m128i x01l = _mm_unpacklo_epi32(x[0], x[1]), x01h = _mm_unpackhi_epi32(x[0], x[1]);
    const __m128i x23l = _mm_unpacklo_epi32(x[2], x[3]), x23h = _mm_unpackhi_epi32(x[2], x[3]);
    const __m128i step[4] = {_mm_unpacklo_epi64(x01l, x23l), _mm_unpackhi_epi64(x01l, x23l),
                             _mm_unpacklo_epi64(x01h, x23h), _mm_unpackhi_epi64(x01h, x23h)};
    const __m128i low15 = _mm_set1_epi32(0x7FFF), low16 = _mm_set1_epi32(0xFFFF);
    auto half = [&plan, cur](uint32_t t) { return (int32_t)(int16_t)spu_ram_read16_at(cur + plan.rel[t]); };
    __m128i old = _mm_setr_epi32(half(kTapReflect), half(kTapReflect + 3), half(kTapReflect + 6), half(kTapReflect + 9));
    __m128i v[4];
    for (int j = 0; j < 4; j++) {
      const __m128i diff = _mm_sub_epi32(step[j], old);
      const __m128i dh = _mm_and_si128(_mm_srai_epi32(diff, 15), low16), dl = _mm_and_si128(diff, low15);
      v[j] = _mm_packs_epi32(
          _mm_add_epi32(old, _mm_add_epi32(_mm_madd_epi16(dh, k.iir), _mm_srai_epi32(_mm_madd_epi16(dl, k.iir), 15))), zero);
      old = sext(v[j]);
    }
    // Back to each reflection's four steps.
    const __m128i v01 = _mm_unpacklo_epi16(v[0], v[1]), v23 = _mm_unpacklo_epi16(v[2], v[3]);
    const __m128i r01 = _mm_unpacklo_epi32(v01, v23), r23 = _mm_unpackhi_epi32(v01, v23);
    put(kTapReflect + 2, r01);
    put(kTapReflect + 5, _mm_unpackhi_epi64(r01, r01));
    put(kTapReflect + 8, r23);
    put(kTapReflect + 11, _mm_unpackhi_epi64(r23, r23));
  }
  __m128i o[2];
#pragma GCC unroll 2
  for (uint32_t s = 0; s < 2; s++) {
    const __m128i combs = _mm_add_epi32(_mm_add_epi32(mul(pairs(tap(kTapComb + 4 * s)), lane(k.comb, 0)),
                                                      mul(pairs(tap(kTapComb + 4 * s + 1)), lane(k.comb, 1))),
                                        _mm_add_epi32(mul(pairs(tap(kTapComb + 4 * s + 2)), lane(k.comb, 2)),
                                                      mul(pairs(tap(kTapComb + 4 * s + 3)), lane(k.comb, 3))));
    const __m128i a1 = tap(kTapApf1 + 2 * s), a2 = tap(kTapApf2 + 2 * s);
    const __m128i l1 = _mm_packs_epi32(_mm_sub_epi32(combs, mul(pairs(a1), lane(k.apf1, 0))), zero);
    const __m128i t = _mm_sub_epi32(_mm_add_epi32(mul(pairs(l1), lane(k.apf1, 0)), sext(a1)), mul(pairs(a2), lane(k.apf2, 0)));
    const __m128i l2 = _mm_packs_epi32(t, zero);
    if (writes) {
      put(kTapApf1 + 2 * s + 1, l1);
      put(kTapApf2 + 2 * s + 1, l2);
    }
    const __m128i v = _mm_packs_epi32(_mm_add_epi32(mul(pairs(l2), lane(k.apf2, 0)), sext(a2)), zero);
    o[s] = mul(pairs(v), lane(k.vol, s));
  }
  *out_l = o[0];
  *out_r = o[1];
}

// Default-model frames of a run with the position inside the work area and the taps apart: a frame
// pair at a time (the held send, then the step), the state in locals.
static uint32_t reverb_default_pairs(const int32_t (*send)[2], int32_t (*out)[2], uint32_t f, uint32_t end,
                                     uint16_t spucnt, const RevPlan& plan) {
  const RevDefaultK k = rev_default_k(plan);
  const uint32_t base = (uint32_t)plan.base, writes = spucnt & 0x80, nowrap_below = kSpuRamBytes - plan.rel_max;
  uint32_t cur = spu.rev_cur;
  int32_t old_l = spu.rev_out_l, old_r = spu.rev_out_r;
  for (; f + 2 <= end; f += 2) {
    if (plan.default_batch && f + 8 <= end && cur + 6 < nowrap_below) {
      alignas(16) int32_t in[2][4], o[2][4];
      for (uint32_t j = 0; j < 4; j++)
        for (uint32_t s = 0; s < 2; s++) in[s][j] = rev_average_input(send[f + 2 * j + 1][s], send[f + 2 * j][s]);
      __m128i ol, orr;
      rev_default_batch(plan, k, cur, writes, _mm_load_si128((const __m128i*)in[0]),
                        _mm_load_si128((const __m128i*)in[1]), &ol, &orr);
      _mm_store_si128((__m128i*)o[0], ol);
      _mm_store_si128((__m128i*)o[1], orr);
      for (uint32_t j = 0; j < 4; j++, f += 2) {
        out[f][0] = old_l;
        out[f][1] = old_r;
        out[f + 1][0] = (int32_t)(((int64_t)old_l + o[0][j]) >> 1);
        out[f + 1][1] = (int32_t)(((int64_t)old_r + o[1][j]) >> 1);
        old_l = o[0][j];
        old_r = o[1][j];
      }
      cur = (cur + 8) & 0x7FFFE;
      if (cur < base) cur = base;
      f -= 2;
      continue;
    }
    out[f][0] = old_l;
    out[f][1] = old_r;
    const int32_t in_l = rev_average_input(send[f + 1][0], send[f][0]);
    const int32_t in_r = rev_average_input(send[f + 1][1], send[f][1]);
    int32_t new_l, new_r;
    if (cur < nowrap_below) rev_default_step_vec<1>(plan, k, cur, writes, in_l, in_r, &new_l, &new_r);
    else rev_default_step_vec<0>(plan, k, cur, writes, in_l, in_r, &new_l, &new_r);
    out[f + 1][0] = (int32_t)(((int64_t)old_l + new_l) >> 1);
    out[f + 1][1] = (int32_t)(((int64_t)old_r + new_r) >> 1);
    old_l = new_l;
    old_r = new_r;
    cur = (cur + 2) & 0x7FFFE;
    if (cur < base) cur = base;
  }
  spu.rev_in_hold_l = send[f - 2][0];
  spu.rev_in_hold_r = send[f - 2][1];
  spu.rev_cur = cur;
  spu.rev_out_l = old_l;
  spu.rev_out_r = old_r;
  return f;
}
#endif

void spu_reverb_frame(int32_t send_l, int32_t send_r, int32_t* out_l, int32_t* out_r) {
  const uint16_t spucnt = spu.regs[kRegSpucnt];
  if (!spu.source_key_timing) return reverb_default_frame(send_l, send_r, out_l, out_r, spucnt, nullptr);
  const int32_t vl = (int16_t)spu.regs[kRegRevVolL], vr = (int16_t)spu.regs[kRegRevVolR];
  const uint32_t p = spu.src_rvb_pos & 63;
  rev_ring_put(spu.src_rvb_in[0], p, spu_clamp16_rare(send_l));
  rev_ring_put(spu.src_rvb_in[1], p, spu_clamp16_rare(send_r));
  int32_t l, r;
  if (!(p & 1)) {
    l = spu.src_rvb_out[0][(p / 2 - 10) & 31];
    r = spu.src_rvb_out[1][(p / 2 - 10) & 31];
  } else {
    const uint32_t h = p / 2;
    const RevStep g = rev_step_regs(spu.rev_cur, spucnt);
    const RevPlan& plan = rev_plan();
    const int no_wrap = (spu.rev_cur >> 1) + plan.src_max < 0x40000;
    if (spu_irq_enabled()) {
      if (no_wrap) source_network<1, 1>(g, plan, p, h);
      else source_network<1, 0>(g, plan, p, h);
    } else if (no_wrap) {
      source_network<0, 1>(g, plan, p, h);
    } else {
      source_network<0, 0>(g, plan, p, h);
    }
    spu.rev_cur = (spu.rev_cur + 2) & 0x7FFFE;
    if (spu.rev_cur == 0) spu.rev_cur = (uint32_t)spu.regs[kRegRevBase] * 8;
    l = source_upsample(0, h);
    r = source_upsample(1, h);
  }
  spu.src_rvb_pos = (uint8_t)((p + 1) & 63);
  *out_l = (l * vl) >> 15;
  *out_r = (r * vr) >> 15;
}

int spu_reverb_apart() {
  const uint32_t base = (uint32_t)spu.regs[kRegRevBase] * 8;
  // A quiet default step reads nothing that matters, wherever its taps are.
  if (!spu.source_key_timing && spu_reverb_quiet(spu.regs[kRegSpucnt])) return 1;
  if (base < 0x1000) return 0;
  // Default taps are reduced into the area. A faithful tap stays in it from a position inside it unless
  // its offset passes the area's size in halfwords, which wraps it below the area's start.
  return !spu.source_key_timing || (spu.rev_cur >= base && spu.rev_cur < kSpuRamBytes &&
                                     rev_plan().src_max <= (kSpuRamBytes - base) / 2);
}

// One side's registers for a run of faithful steps, as the step uses them. Sound RAM stores may alias
// anything, so a step that read them from the register copy read most of them again after each store;
// copied into locals once per run they stay in registers or on the stack.
struct SrcSide {
  uint32_t x[kSrcTaps];
  uint32_t bytes[kSrcTaps];  // the same in bytes
  int32_t vin, wall, iir, iir_mem, comb[4], vapf1, vapf2, q1, q2;
};

static SrcSide src_side(const RevPlan& plan, int side) {
  SrcSide k;
  std::memcpy(k.x, plan.src[side], sizeof k.x);
  for (uint32_t t = 0; t < kSrcTaps; t++) k.bytes[t] = 2 * k.x[t];
  auto sv = [&plan](uint32_t r) { return (int32_t)(int16_t)plan.reg[r]; };
  k.vin = sv(side ? kVRIn : kVLIn);
  k.wall = sv(kVWall);
  k.iir = sv(kVIir);
  k.iir_mem = 0x8000 - k.iir;
  for (int c = 0; c < 4; c++) k.comb[c] = sv(kVComb1 + c);
  k.vapf1 = sv(kVApf1);
  k.vapf2 = sv(kVApf2);
  k.q1 = k.vapf1 == -32768 ? 32767 : -k.vapf1;
  k.q2 = k.vapf2 == -32768 ? 32767 : -k.vapf2;
  return k;
}

// source_network_side with the side's registers in `k`, for an IIR weight above -32768 and no IRQ.
template <int kNoWrap>
[[gnu::always_inline]]
static inline int16_t src_side_step(const SrcSide& k, uint32_t c, uint32_t half_base, int writes, int32_t in) {
  // Without a wrap, each tap is a fixed byte offset from the position's byte address.
  const uint32_t pos = 2 * c;
  auto at = [&k, c, half_base, pos](uint32_t t) {
    if (kNoWrap) return pos + k.bytes[t];
    uint32_t a = c + k.x[t];
    if (a & 0x40000) a += half_base;
    return (a * 2) & 0x7FFFE;
  };
  auto read = [](uint32_t addr) { return (int32_t)(int16_t)spu_ram_read16_at(addr); };
  const int32_t i = (in * k.vin) >> 14;
  const int32_t ds = read(at(kSrcDSame)), dd = read(at(kSrcDOther));
  const int32_t a = spu_clamp16_rare((((ds * k.wall) >> 14) + i) >> 1);
  const int32_t b = spu_clamp16_rare((((dd * k.wall) >> 14) + i) >> 1);
  const int32_t ms = read(at(kSrcMSameOld)), md = read(at(kSrcMDiffOld));
  const int32_t a2 = spu_clamp16_rare((((a * k.iir) >> 14) + ((ms * k.iir_mem) >> 14)) >> 1);
  const int32_t b2 = spu_clamp16_rare((((b * k.iir) >> 14) + ((md * k.iir_mem) >> 14)) >> 1);
  if (writes) {
    spu_ram_write16_at(at(kSrcMSame), (uint16_t)a2);
    spu_ram_write16_at(at(kSrcMDiff), (uint16_t)b2);
  }
  const int32_t c1 = read(at(kSrcComb)), c2 = read(at(kSrcComb + 1)), c3 = read(at(kSrcComb + 2)),
                c4 = read(at(kSrcComb + 3));
  const int32_t ap1 = read(at(kSrcApf1Tap)), ap2 = read(at(kSrcApf2Tap));
  const int32_t f1 = spu_clamp16_rare(((c1 * k.comb[0] >> 14) + (c2 * k.comb[1] >> 14) + (c3 * k.comb[2] >> 14) +
                                       (c4 * k.comb[3] >> 14) + (ap1 * k.q1 >> 14)) >>
                                      1);
  const int32_t f2 = spu_clamp16_rare(((((ap2 * k.q2) >> 14) + ((f1 * k.vapf1) >> 14)) >> 1) + ap1);
  if (writes) {
    spu_ram_write16_at(at(kSrcApf1), (uint16_t)f1);
    spu_ram_write16_at(at(kSrcApf2), (uint16_t)f2);
  }
  return (int16_t)spu_clamp16_rare(ap2 + ((f2 * k.vapf2) >> 15));
}

#if defined(__SSE2__)
// Both sides' registers for src_pair_step, as (weight, 0) pairs for the multiply-adds: lanes 0 and 1
// the left and right side's, 2 and 3 the same again or a second weight.
struct SrcPair {
  __m128i vin, wall, iir, neg_iir, comb12, comb34, q12, vapf1, vapf2;
};

static SrcPair src_pair(const SrcSide& l, const SrcSide& r) {
  auto w = [](int32_t a, int32_t b, int32_t c, int32_t d) {
    return _mm_setr_epi32(a & 0xFFFF, b & 0xFFFF, c & 0xFFFF, d & 0xFFFF);
  };
  SrcPair k;
  k.vin = w(l.vin, r.vin, l.vin, r.vin);
  k.wall = w(l.wall, l.wall, l.wall, l.wall);
  k.iir = w(l.iir, l.iir, l.iir, l.iir);
  k.neg_iir = w(-l.iir, -l.iir, -l.iir, -l.iir);
  k.comb12 = w(l.comb[0], l.comb[0], l.comb[1], l.comb[1]);
  k.comb34 = w(l.comb[2], l.comb[2], l.comb[3], l.comb[3]);
  k.q12 = w(l.q1, l.q1, l.q2, l.q2);
  k.vapf1 = w(l.vapf1, l.vapf1, 0, 0);
  k.vapf2 = w(l.vapf2, l.vapf2, 0, 0);
  return k;
}

// Whether src_pair_step may take both sides' steps side by side: it reads both sides' first taps, writes
// both, then reads both sides' other taps and writes both, where one side after the other would see the
// left side's writes on the right. Without wraps, taps at different offsets are different halfwords.
static int src_pair_apart(const RevPlan& plan) {
  static constexpr uint32_t kWrites[] = {kSrcMSame, kSrcMDiff, kSrcApf1, kSrcApf2};
  for (uint32_t w : kWrites)
    for (uint32_t t = 0; t < kSrcTaps; t++)
      if (plan.src[0][w] == plan.src[1][t] || plan.src[1][w] == plan.src[0][t]) return 0;
  return 1;
}

// src_side_step<1> for both sides at once (an IIR weight above -32768, no IRQ, no wrap, taps apart).
// The products are those of the scalar step: 16-bit values against (weight, 0) pairs, and the IIR
// memory's weight 0x8000 - iir, which can pass 16 bits, as ms * 0x8000 + ms * -iir; each pack's
// saturation is a clamp.
[[gnu::always_inline]]
static inline void src_pair_step(const SrcSide& l, const SrcSide& r, const SrcPair& k, uint32_t c, int writes,
                                 int32_t in_l, int32_t in_r, int16_t* out_l, int16_t* out_r) {
  const uint32_t pos = 2 * c;
  auto half = [pos](const SrcSide& s, uint32_t t) -> int { return spu_ram_read16_at(pos + s.bytes[t]); };
  // Four taps as the low halves of four lanes: left, right, left, right.
  auto taps = [&](uint32_t t0, uint32_t t1) {
    __m128i v = _mm_cvtsi32_si128(half(l, t0));
    v = _mm_insert_epi16(v, half(r, t0), 2);
    v = _mm_insert_epi16(v, half(l, t1), 4);
    return _mm_insert_epi16(v, half(r, t1), 6);
  };
  auto put = [pos](const SrcSide& s, uint32_t t, int v) { spu_ram_write16_at(pos + s.bytes[t], (uint16_t)v); };
  auto sext = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  const __m128i zero = _mm_setzero_si128();
  const __m128i i = _mm_srai_epi32(_mm_madd_epi16(_mm_setr_epi32(in_l & 0xFFFF, in_r & 0xFFFF, in_l & 0xFFFF, in_r & 0xFFFF), k.vin), 14);
  const __m128i d = taps(kSrcDSame, kSrcDOther);
  const __m128i ab = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(d, k.wall), 14), i), 1);
  const __m128i ab16 = _mm_unpacklo_epi16(_mm_packs_epi32(ab, ab), zero);
  const __m128i m = taps(kSrcMSameOld, kSrcMDiffOld);
  const __m128i mem = _mm_add_epi32(_mm_slli_epi32(sext(m), 15), _mm_madd_epi16(m, k.neg_iir));
  const __m128i ab2 = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(ab16, k.iir), 14), _mm_srai_epi32(mem, 14)), 1);
  const __m128i ab2_16 = _mm_packs_epi32(ab2, ab2);
  if (writes) {
    put(l, kSrcMSame, _mm_extract_epi16(ab2_16, 0));
    put(r, kSrcMSame, _mm_extract_epi16(ab2_16, 1));
    put(l, kSrcMDiff, _mm_extract_epi16(ab2_16, 2));
    put(r, kSrcMDiff, _mm_extract_epi16(ab2_16, 3));
  }
  const __m128i c12 = taps(kSrcComb, kSrcComb + 1), c34 = taps(kSrcComb + 2, kSrcComb + 3);
  const __m128i ap = taps(kSrcApf1Tap, kSrcApf2Tap), ap_s = sext(ap);
  const __m128i combs = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(c12, k.comb12), 14),
                                      _mm_srai_epi32(_mm_madd_epi16(c34, k.comb34), 14));
  const __m128i q = _mm_srai_epi32(_mm_madd_epi16(ap, k.q12), 14);  // ap1 * q1 in lanes 0-1, ap2 * q2 in 2-3
  const __m128i f1 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(combs, _mm_unpackhi_epi64(combs, combs)), q), 1);
  const __m128i f1_16 = _mm_packs_epi32(f1, f1);
  const __m128i f1v = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(f1_16, zero), k.vapf1), 14);
  const __m128i f2 = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi64(q, q), f1v), 1), ap_s);
  const __m128i f2_16 = _mm_packs_epi32(f2, f2);
  if (writes) {
    put(l, kSrcApf1, _mm_extract_epi16(f1_16, 0));
    put(r, kSrcApf1, _mm_extract_epi16(f1_16, 1));
    put(l, kSrcApf2, _mm_extract_epi16(f2_16, 0));
    put(r, kSrcApf2, _mm_extract_epi16(f2_16, 1));
  }
  const __m128i o = _mm_add_epi32(_mm_unpackhi_epi64(ap_s, ap_s),
                                  _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(f2_16, zero), k.vapf2), 15));
  const __m128i o16 = _mm_packs_epi32(o, o);
  *out_l = (int16_t)_mm_extract_epi16(o16, 0);
  *out_r = (int16_t)_mm_extract_epi16(o16, 1);
}
#endif

#if defined(__SSE2__)
// Whether src_batch may take four steps at once: it reads a tap's four halfwords at once and writes a
// register's four at once, in an order of its own, which gives what steps one at a time give when no
// write lands within three halfwords of another tap (a step's taps move on by one halfword). The IIR
// memory is the exception: each step reads, one halfword before its own write, what the step before
// wrote, and the batch carries that value from step to step.
static int src_batch_apart(const RevPlan& plan) {
  static constexpr uint32_t kWrites[] = {kSrcMSame, kSrcMDiff, kSrcApf1, kSrcApf2};
  for (uint32_t ws = 0; ws < 2; ws++)
    for (uint32_t w : kWrites) {
      if (plan.src[ws][w] == 0) return 0;  // its memory tap wraps to the top of the range
      for (uint32_t ts = 0; ts < 2; ts++)
        for (uint32_t t = 0; t < kSrcTaps; t++) {
          const int64_t d = (int64_t)plan.src[ws][w] - plan.src[ts][t];
          const bool self = ts == ws && t == w;
          const bool memory = ts == ws && ((w == kSrcMSame && t == kSrcMSameOld) || (w == kSrcMDiff && t == kSrcMDiffOld));
          if (!self && !memory && d >= -3 && d <= 3) return 0;
        }
    }
  return 1;
}

// src_batch's weights as (weight, 0) pairs in every lane; only the input weight differs between sides.
struct SrcBatchK {
  __m128i vin[2], wall, iir, neg_iir, comb[4], q1, q2, vapf1, vapf2;
};

static SrcBatchK src_batch_k(const SrcSide& l, const SrcSide& r) {
  auto w = [](int32_t v) { return _mm_set1_epi32(v & 0xFFFF); };
  SrcBatchK k;
  k.vin[0] = w(l.vin);
  k.vin[1] = w(r.vin);
  k.wall = w(l.wall);
  k.iir = w(l.iir);
  k.neg_iir = w(-l.iir);
  for (int c = 0; c < 4; c++) k.comb[c] = w(l.comb[c]);
  k.q1 = w(l.q1);
  k.q2 = w(l.q2);
  k.vapf1 = w(l.vapf1);
  k.vapf2 = w(l.vapf2);
  return k;
}

// Four steps of src_side_step<1> for each side, the steps in the lanes: each tap's four halfwords come
// from one load. `in_l` and `in_r` hold the four downsampled inputs; the four outputs go to `out_l` and
// `out_r`. `pos`: the first step's byte position. Each IIR memory is the value its write made the step
// before (the first step's in sound RAM): the four memories step side by side.
[[gnu::always_inline]]
static inline void src_batch(const SrcSide& l, const SrcSide& r, const SrcBatchK& k, uint32_t pos, int writes,
                             __m128i in_l, __m128i in_r, int16_t* out_l, int16_t* out_r) {
  const __m128i zero = _mm_setzero_si128();
  auto tap = [pos](const SrcSide& s, uint32_t t) { return _mm_loadl_epi64((const __m128i*)&spu_ram[pos + s.bytes[t]]); };
  auto put = [pos](const SrcSide& s, uint32_t t, __m128i v16) {
    _mm_storel_epi64((__m128i*)&spu_ram[pos + s.bytes[t]], v16);
  };
  auto pairs = [zero](__m128i v16) { return _mm_unpacklo_epi16(v16, zero); };  // (value, 0) per lane
  auto sext = [](__m128i v16) { return _mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16); };
  auto mul = [](__m128i p, __m128i w, int sh) { return _mm_srai_epi32(_mm_madd_epi16(p, w), sh); };
  if (writes) {
    // Each side's (a x iir) >> 14 and (b x iir) >> 14, then the steps' values of all four side by side.
    __m128i t[4];
    for (int side = 0; side < 2; side++) {
      const SrcSide& s = side ? r : l;
      const __m128i in = side ? in_r : in_l;
      const __m128i i = mul(pairs(_mm_packs_epi32(in, in)), k.vin[side], 14);
      const __m128i a = _mm_srai_epi32(_mm_add_epi32(mul(pairs(tap(s, kSrcDSame)), k.wall, 14), i), 1);
      const __m128i b = _mm_srai_epi32(_mm_add_epi32(mul(pairs(tap(s, kSrcDOther)), k.wall, 14), i), 1);
      t[2 * side] = mul(pairs(_mm_packs_epi32(a, a)), k.iir, 14);
      t[2 * side + 1] = mul(pairs(_mm_packs_epi32(b, b)), k.iir, 14);
    }
    const __m128i t01l = _mm_unpacklo_epi32(t[0], t[1]), t01h = _mm_unpackhi_epi32(t[0], t[1]);
    const __m128i t23l = _mm_unpacklo_epi32(t[2], t[3]), t23h = _mm_unpackhi_epi32(t[2], t[3]);
    const __m128i step[4] = {_mm_unpacklo_epi64(t01l, t23l), _mm_unpackhi_epi64(t01l, t23l),
                             _mm_unpacklo_epi64(t01h, t23h), _mm_unpackhi_epi64(t01h, t23h)};
    // The memory's weight 0x8000 - iir can pass 16 bits: m x 0x8000 + m x -iir.
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    auto half = [pos](const SrcSide& s, uint32_t t) { return (int32_t)(int16_t)spu_ram_read16_at(pos + s.bytes[t]); };
    __m128i m = _mm_setr_epi32(half(l, kSrcMSameOld), half(l, kSrcMDiffOld), half(r, kSrcMSameOld), half(r, kSrcMDiffOld));
    __m128i v[4];
    for (int j = 0; j < 4; j++) {
      const __m128i mem = _mm_add_epi32(_mm_slli_epi32(m, 15), _mm_madd_epi16(_mm_and_si128(m, low16), k.neg_iir));
      v[j] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(step[j], _mm_srai_epi32(mem, 14)), 1), zero);
      m = sext(v[j]);
    }
    // Back to each register's four steps: left same, left other, right same, right other.
    const __m128i v01 = _mm_unpacklo_epi16(v[0], v[1]), v23 = _mm_unpacklo_epi16(v[2], v[3]);
    const __m128i left = _mm_unpacklo_epi32(v01, v23), right = _mm_unpackhi_epi32(v01, v23);
    put(l, kSrcMSame, left);
    put(l, kSrcMDiff, _mm_unpackhi_epi64(left, left));
    put(r, kSrcMSame, right);
    put(r, kSrcMDiff, _mm_unpackhi_epi64(right, right));
  }
  for (int side = 0; side < 2; side++) {
    const SrcSide& s = side ? r : l;
    const __m128i ap1_16 = tap(s, kSrcApf1Tap), ap2_16 = tap(s, kSrcApf2Tap);
    const __m128i sum = _mm_add_epi32(
        _mm_add_epi32(_mm_add_epi32(mul(pairs(tap(s, kSrcComb)), k.comb[0], 14), mul(pairs(tap(s, kSrcComb + 1)), k.comb[1], 14)),
                      _mm_add_epi32(mul(pairs(tap(s, kSrcComb + 2)), k.comb[2], 14), mul(pairs(tap(s, kSrcComb + 3)), k.comb[3], 14))),
        mul(pairs(ap1_16), k.q1, 14));
    const __m128i f1_16 = _mm_packs_epi32(_mm_srai_epi32(sum, 1), zero);
    const __m128i f2 = _mm_add_epi32(
        _mm_srai_epi32(_mm_add_epi32(mul(pairs(ap2_16), k.q2, 14), mul(pairs(f1_16), k.vapf1, 14)), 1), sext(ap1_16));
    const __m128i f2_16 = _mm_packs_epi32(f2, zero);
    if (writes) {
      put(s, kSrcApf1, f1_16);
      put(s, kSrcApf2, f2_16);
    }
    const __m128i o = _mm_add_epi32(sext(ap2_16), mul(pairs(f2_16), k.vapf2, 15));
    _mm_storel_epi64((__m128i*)(side ? out_r : out_l), _mm_packs_epi32(o, zero));
  }
}

// The resampling filters for four steps at once, the steps in the lanes. Down: the nonzero taps are
// every second input from the window's start (`e`, those inputs in a row) and the centre (`o`, the
// inputs in between); up: twenty outputs in a row from `o`. Each as (weight, next weight) pairs.
struct SrcFilterPairs {
  int32_t down[10], up[10];
};
static constexpr SrcFilterPairs kSrcFilterPairs = [] {
  SrcFilterPairs t{};
  for (int q = 0; q < 10; q++) {
    t.down[q] = (uint16_t)kHalfbandRows.down[4 * q] | (int32_t)((uint32_t)(uint16_t)kHalfbandRows.down[4 * q + 2] << 16);
    t.up[q] = (uint16_t)kHalfband[2 * q] | (int32_t)((uint32_t)(uint16_t)kHalfband[2 * q + 1] << 16);
  }
  return t;
}();

[[gnu::always_inline]]
static inline __m128i src_down4(const int16_t* e, const int16_t* o) {
  const __m128i zero = _mm_setzero_si128();
  auto at = [](const int16_t* x) { return _mm_loadl_epi64((const __m128i*)x); };
  __m128i acc = _mm_madd_epi16(_mm_unpacklo_epi16(at(o + 9), zero), _mm_set1_epi32(16384));
#pragma GCC unroll 10
  for (int q = 0; q < 10; q++)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(at(e + 2 * q), at(e + 2 * q + 1)),
                                            _mm_set1_epi32(kSrcFilterPairs.down[q])));
  return _mm_srai_epi32(acc, 15);
}

// Clamped to 16 bits, as 32-bit lanes.
[[gnu::always_inline]]
static inline __m128i src_up4(const int16_t* o) {
  auto at = [](const int16_t* x) { return _mm_loadl_epi64((const __m128i*)x); };
  __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 10
  for (int q = 0; q < 10; q++)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(at(o + 2 * q), at(o + 2 * q + 1)),
                                            _mm_set1_epi32(kSrcFilterPairs.up[q])));
  const __m128i v = _mm_packs_epi32(_mm_srai_epi32(acc, 14), acc);
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// Where a batch's inputs and outputs lie: each side's downsampler inputs split by phase (`e`, `o`) and
// its flat output ring at the batch's first step; the batch's frames go to dst[0..6].
struct SrcBatchAt {
  const int16_t *e[2], *o[2];
  int16_t* out[2];
  int32_t (*dst)[2];
};

#if SPU_REVERB_AVX2
// After a batch of eight frames: its eighth (the ring's entry six back), then the next batch's places.
[[gnu::always_inline]]
static inline void src_batch_next(SrcBatchAt& at) {
  at.dst[7][0] = at.out[0][-6];
  at.dst[7][1] = at.out[1][-6];
  for (int side = 0; side < 2; side++) {
    at.e[side] += 4;
    at.o[side] += 4;
    at.out[side] += 4;
  }
  at.dst += 8;
}
#endif

// Four steps (frames 0, 2, 4, 6) and the three frames between them.
[[gnu::always_inline]]
static inline void src_batch_frames(const SrcSide& l, const SrcSide& r, const SrcBatchK& k, uint32_t cur, int writes,
                                    const SrcBatchAt& at) {
  src_batch(l, r, k, cur, writes, src_down4(at.e[0], at.o[0]), src_down4(at.e[1], at.o[1]), at.out[0], at.out[1]);
  alignas(16) int32_t up[2][4];
  _mm_store_si128((__m128i*)up[0], src_up4(at.out[0] - 19));
  _mm_store_si128((__m128i*)up[1], src_up4(at.out[1] - 19));
  for (int j = 0; j < 4; j++) {
    at.dst[2 * j][0] = up[0][j];
    at.dst[2 * j][1] = up[1][j];
    if (j == 3) break;
    at.dst[2 * j + 1][0] = at.out[0][j - 9];
    at.dst[2 * j + 1][1] = at.out[1][j - 9];
  }
}

#if SPU_REVERB_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
// Pairs (x[i], x[i + 1]) for i = 0-3 of the eight halfwords loaded from a and from b, a's in the low half.
[[gnu::always_inline]]
static inline __m256i src_pairs2(const int16_t* a, const int16_t* b) {
  const __m256i x = _mm256_loadu2_m128i((const __m128i*)b, (const __m128i*)a);
  return _mm256_unpacklo_epi16(x, _mm256_srli_si256(x, 2));
}

// src_down4 and src_up4 for both sides at once, the left side in the low half. Each window is read
// sixteen bytes at a time, of which the pairs use the first ten; the rest lie inside the flat rings.
[[gnu::always_inline]]
static inline __m256i src_down8(const SrcBatchAt& at) {
  const __m256i centre = _mm256_loadu2_m128i((const __m128i*)(at.o[1] + 9), (const __m128i*)(at.o[0] + 9));
  __m256i acc = _mm256_madd_epi16(_mm256_unpacklo_epi16(centre, _mm256_setzero_si256()), _mm256_set1_epi32(16384));
#pragma GCC unroll 10
  for (int q = 0; q < 10; q++)
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(src_pairs2(at.e[0] + 2 * q, at.e[1] + 2 * q),
                                                  _mm256_set1_epi32(kSrcFilterPairs.down[q])));
  return _mm256_srai_epi32(acc, 15);
}

[[gnu::always_inline]]
static inline __m256i src_up8(const SrcBatchAt& at) {
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 10
  for (int q = 0; q < 10; q++)
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(src_pairs2(at.out[0] - 19 + 2 * q, at.out[1] - 19 + 2 * q),
                                                  _mm256_set1_epi32(kSrcFilterPairs.up[q])));
  const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(acc, 14), acc);
  return _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16);
}

// src_batch's weights for both sides, the left side's in the low half: made once per run.
struct SrcBatchK8 {
  __m256i vin, wall, iir, neg_iir, comb[4], q1, q2, vapf1, vapf2;
};

[[gnu::noinline]]
static void src_batch_k8(const SrcBatchK& k, SrcBatchK8* w) {
  w->vin = _mm256_setr_m128i(k.vin[0], k.vin[1]);
  w->wall = _mm256_broadcastsi128_si256(k.wall);
  w->iir = _mm256_broadcastsi128_si256(k.iir);
  w->neg_iir = _mm256_broadcastsi128_si256(k.neg_iir);
  for (int c = 0; c < 4; c++) w->comb[c] = _mm256_broadcastsi128_si256(k.comb[c]);
  w->q1 = _mm256_broadcastsi128_si256(k.q1);
  w->q2 = _mm256_broadcastsi128_si256(k.q2);
  w->vapf1 = _mm256_broadcastsi128_si256(k.vapf1);
  w->vapf2 = _mm256_broadcastsi128_si256(k.vapf2);
}

// Sign-extended halfwords 0-3 of each half; (p . w) >> 14 on (value, 0) pairs.
[[gnu::always_inline]]
static inline __m256i src_sext8(__m256i v16) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(v16, v16), 16); }
[[gnu::always_inline]]
static inline __m256i src_mul14(__m256i p, __m256i w) { return _mm256_srai_epi32(_mm256_madd_epi16(p, w), 14); }

// src_batch_frames with both sides side by side, the left in the low half. The batch reads every tap of
// both sides before it writes the all-pass registers: no write lands within three halfwords of a tap
// (src_batch_apart), so the order does not matter.
// With kWrap each tap's first byte address comes from `wrapped` (left, then right side) instead of its
// offset from pos.
template <int kWrap>
[[gnu::always_inline]]
static inline void src_batch_frames_avx2(const SrcSide& l, const SrcSide& r, const SrcBatchK8& k, uint32_t pos,
                                         const uint32_t (*wrapped)[kSrcTaps], int writes, const SrcBatchAt& at) {
  const __m256i zero = _mm256_setzero_si256();
  auto la = [pos, &l, wrapped](uint32_t t) -> uint32_t {
    if constexpr (kWrap) return wrapped[0][t];
    return pos + l.bytes[t];
  };
  auto ra = [pos, &r, wrapped](uint32_t t) -> uint32_t {
    if constexpr (kWrap) return wrapped[1][t];
    return pos + r.bytes[t];
  };
  auto tap = [la, ra](uint32_t t) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64((const __m128i*)&spu_ram[la(t)])),
                                   _mm_loadl_epi64((const __m128i*)&spu_ram[ra(t)]), 1);
  };
  auto put = [la, ra](uint32_t t, __m256i v16) {
    _mm_storel_epi64((__m128i*)&spu_ram[la(t)], _mm256_castsi256_si128(v16));
    _mm_storel_epi64((__m128i*)&spu_ram[ra(t)], _mm256_extracti128_si256(v16, 1));
  };
  auto pairs = [zero](__m256i v16) { return _mm256_unpacklo_epi16(v16, zero); };
  const __m256i in = src_down8(at);
  if (writes) {
    // Each side's (a x iir) >> 14 and (b x iir) >> 14, then the steps' values of all four memories side
    // by side, as src_batch steps them.
    const __m256i i = src_mul14(pairs(_mm256_packs_epi32(in, in)), k.vin);
    const __m256i a = _mm256_srai_epi32(_mm256_add_epi32(src_mul14(pairs(tap(kSrcDSame)), k.wall), i), 1);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(src_mul14(pairs(tap(kSrcDOther)), k.wall), i), 1);
    const __m256i same = src_mul14(pairs(_mm256_packs_epi32(a, a)), k.iir);
    const __m256i other = src_mul14(pairs(_mm256_packs_epi32(b, b)), k.iir);
    const __m256i u = _mm256_unpacklo_epi32(same, other), w = _mm256_unpackhi_epi32(same, other);
    const __m128i u0 = _mm256_castsi256_si128(u), u1 = _mm256_extracti128_si256(u, 1);
    const __m128i w0 = _mm256_castsi256_si128(w), w1 = _mm256_extracti128_si256(w, 1);
    const __m128i step[4] = {_mm_unpacklo_epi64(u0, u1), _mm_unpackhi_epi64(u0, u1), _mm_unpacklo_epi64(w0, w1),
                             _mm_unpackhi_epi64(w0, w1)};
    const __m128i low16 = _mm_set1_epi32(0xFFFF), neg_iir = _mm256_castsi256_si128(k.neg_iir);
    auto half = [](uint32_t addr) { return (int32_t)(int16_t)spu_ram_read16_at(addr); };
    __m128i m = _mm_setr_epi32(half(la(kSrcMSameOld)), half(la(kSrcMDiffOld)), half(ra(kSrcMSameOld)),
                               half(ra(kSrcMDiffOld)));
    __m128i v[4];
    for (int j = 0; j < 4; j++) {
      const __m128i mem = _mm_add_epi32(_mm_slli_epi32(m, 15), _mm_madd_epi16(_mm_and_si128(m, low16), neg_iir));
      v[j] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(step[j], _mm_srai_epi32(mem, 14)), 1), _mm_setzero_si128());
      m = _mm_srai_epi32(_mm_unpacklo_epi16(v[j], v[j]), 16);
    }
    const __m128i v01 = _mm_unpacklo_epi16(v[0], v[1]), v23 = _mm_unpacklo_epi16(v[2], v[3]);
    const __m128i left = _mm_unpacklo_epi32(v01, v23), right = _mm_unpackhi_epi32(v01, v23);
    _mm_storel_epi64((__m128i*)&spu_ram[la(kSrcMSame)], left);
    _mm_storel_epi64((__m128i*)&spu_ram[la(kSrcMDiff)], _mm_unpackhi_epi64(left, left));
    _mm_storel_epi64((__m128i*)&spu_ram[ra(kSrcMSame)], right);
    _mm_storel_epi64((__m128i*)&spu_ram[ra(kSrcMDiff)], _mm_unpackhi_epi64(right, right));
  }
  const __m256i ap1_16 = tap(kSrcApf1Tap), ap2_16 = tap(kSrcApf2Tap);
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_add_epi32(src_mul14(pairs(tap(kSrcComb)), k.comb[0]), src_mul14(pairs(tap(kSrcComb + 1)), k.comb[1])),
                       _mm256_add_epi32(src_mul14(pairs(tap(kSrcComb + 2)), k.comb[2]), src_mul14(pairs(tap(kSrcComb + 3)), k.comb[3]))),
      src_mul14(pairs(ap1_16), k.q1));
  const __m256i f1_16 = _mm256_packs_epi32(_mm256_srai_epi32(sum, 1), zero);
  const __m256i f2 = _mm256_add_epi32(
      _mm256_srai_epi32(_mm256_add_epi32(src_mul14(pairs(ap2_16), k.q2), src_mul14(pairs(f1_16), k.vapf1)), 1), src_sext8(ap1_16));
  const __m256i f2_16 = _mm256_packs_epi32(f2, zero);
  if (writes) {
    put(kSrcApf1, f1_16);
    put(kSrcApf2, f2_16);
  }
  const __m256i o = _mm256_add_epi32(src_sext8(ap2_16), _mm256_srai_epi32(_mm256_madd_epi16(pairs(f2_16), k.vapf2), 15));
  const __m256i o16 = _mm256_packs_epi32(o, zero);
  _mm_storel_epi64((__m128i*)at.out[0], _mm256_castsi256_si128(o16));
  _mm_storel_epi64((__m128i*)at.out[1], _mm256_extracti128_si256(o16, 1));
  // Frames 0, 2, 4, 6 from the upsampler, 1, 3, 5 from the ring nine entries back; left and right of a
  // frame side by side.
  const __m256i up = src_up8(at);
  const __m256i mid = src_sext8(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64((const __m128i*)(at.out[0] - 9))),
                                                   _mm_loadl_epi64((const __m128i*)(at.out[1] - 9)), 1));
  const __m256i f03 = _mm256_unpacklo_epi32(up, mid), f47 = _mm256_unpackhi_epi32(up, mid);
  const __m128i a0 = _mm256_castsi256_si128(f03), a1 = _mm256_extracti128_si256(f03, 1);
  const __m128i b0 = _mm256_castsi256_si128(f47), b1 = _mm256_extracti128_si256(f47, 1);
  _mm_storeu_si128((__m128i*)&at.dst[0][0], _mm_unpacklo_epi32(a0, a1));
  _mm_storeu_si128((__m128i*)&at.dst[2][0], _mm_unpackhi_epi32(a0, a1));
  _mm_storeu_si128((__m128i*)&at.dst[4][0], _mm_unpacklo_epi32(b0, b1));
  _mm_storel_epi64((__m128i*)&at.dst[6][0], _mm_unpackhi_epi32(b0, b1));
}

// The reverb volumes of frames [first, end) four frames at a time, as spu_reverb_run_faithful applies
// them; returns the first frame left.
[[gnu::noinline]]
static uint32_t src_volumes_avx2(int32_t (*out)[2], uint32_t first, uint32_t end, int32_t vl, int32_t vr) {
  const __m256i vol = _mm256_setr_epi32(vl & 0xFFFF, vr & 0xFFFF, vl & 0xFFFF, vr & 0xFFFF, vl & 0xFFFF, vr & 0xFFFF,
                                        vl & 0xFFFF, vr & 0xFFFF);
  uint32_t t = first;
  for (; t + 4 <= end; t += 4) {
    __m256i* o = (__m256i*)&out[t][0];
    _mm256_storeu_si256(o, _mm256_srai_epi32(_mm256_madd_epi16(_mm256_loadu_si256(o), vol), 15));
  }
  return t;
}

// Each tap's byte address at the first of four steps from halfword position c, as src_side_step<0>
// wraps it, where the tap's four halfwords lie in a row: 0 where one does not.
static inline int src_wrapped_taps(const SrcSide& s, uint32_t c, uint32_t half_base, uint32_t* addr) {
  auto at = [half_base](uint32_t a) { return ((a & 0x40000) ? a + half_base : a) & 0x3FFFF; };
  for (uint32_t t = 0; t < kSrcTaps; t++) {
    const uint32_t a0 = at(c + s.x[t]);
    if (at(c + 3 + s.x[t]) != a0 + 3) return 0;
    addr[t] = 2 * a0;
  }
  return 1;
}

// Batches near the top of sound RAM, where some taps have wrapped to the area's start, from frame t of
// the run on, as src_batches_avx2 takes them: each where the position itself does not wrap and each tap's
// four halfwords lie in a row. A wrapped tap then lies the area's size less their offsets' difference
// from any other, more than three halfwords when the area is larger than the furthest tap, so the
// batch's reads and writes stay apart as src_batch_apart found them. Returns the first frame left (t
// when none was taken).
[[gnu::noinline]]
static uint32_t src_batches_wrapped_avx2(const SrcSide& l, const SrcSide& r, const SrcBatchK8& k, uint32_t* cur_io,
                                         uint32_t base, uint32_t src_max, int writes, SrcBatchAt at, uint32_t t,
                                         uint32_t frames) {
  uint32_t cur = *cur_io, wrapped[2][kSrcTaps];
  const uint32_t half_base = base / 2;
  if (0x40000 - half_base <= src_max + 3) return t;
  while (t + 7 <= frames && (cur >> 1) + 3 + src_max >= 0x40000 && (cur >> 1) + 3 < 0x40000 &&
         src_wrapped_taps(l, cur >> 1, half_base, wrapped[0]) && src_wrapped_taps(r, cur >> 1, half_base, wrapped[1])) {
    src_batch_frames_avx2<1>(l, r, k, cur, wrapped, writes, at);
    cur = (cur + 8) & 0x7FFFE;
    if (cur == 0) cur = base;
    if (t + 7 == frames) {
      t += 7;
      break;
    }
    src_batch_next(at);
    t += 8;
  }
  *cur_io = cur;
  return t;
}

// Batches from frame t of the run on, each followed by its eighth frame (the ring's entry six back),
// while the batch conditions hold; `cur` steps as the frame loop steps it. Returns the first frame left.
[[gnu::noinline]]
static uint32_t src_batches_avx2(const SrcSide& l, const SrcSide& r, const SrcBatchK8& k, uint32_t* cur_io,
                                 uint32_t base, uint32_t src_max, int writes, SrcBatchAt at, uint32_t t,
                                 uint32_t frames) {
  uint32_t cur = *cur_io;
  for (;;) {
    src_batch_frames_avx2<0>(l, r, k, cur, nullptr, writes, at);
    cur = (cur + 8) & 0x7FFFE;
    if (cur == 0) cur = base;
    if (t + 7 >= frames) {
      t += 7;
      break;
    }
    src_batch_next(at);
    t += 8;
    if (t + 7 > frames || (cur >> 1) + 3 + src_max >= 0x40000) break;
  }
  *cur_io = cur;
  return t;
}
#pragma GCC pop_options
#endif
#endif

// The faithful reverb over frames [first, end), the resampling rings laid out flat: the filters then
// read their windows in place, 40 and 24 entries wide instead of the whole ring. Flat index i holds
// what ring entry (start + i) mod size holds, the latest value written there.
static void spu_reverb_run_faithful(const int32_t (*send)[2], int32_t (*out)[2], uint32_t first, uint32_t end) {
  const uint32_t base = (uint32_t)spu.regs[kRegRevBase] * 8;
  const RevPlan& plan = rev_plan();
  static struct {
    alignas(16) int16_t in[2][64 + kSpuBlockFrames + 8];
    alignas(16) int16_t out[2][32 + kSpuBlockFrames / 2 + 8];
    // The inputs of one phase and of the other, from `phase` on: in[side][phase + 2 n] and the entry after.
    alignas(16) int16_t even[2][(64 + kSpuBlockFrames) / 2 + 8], odd[2][(64 + kSpuBlockFrames) / 2 + 8];
  } s_flat;
  const uint32_t pos = spu.src_rvb_pos & 63, h0 = pos / 2, frames = end - first;
  for (int side = 0; side < 2; side++) {
    for (uint32_t i = 0; i < 64; i++) s_flat.in[side][i] = spu.src_rvb_in[side][(pos + i) & 63];
    for (uint32_t i = 0; i < 32; i++) s_flat.out[side][i] = spu.src_rvb_out[side][(h0 + i) & 31];
  }
  const int32_t vl = (int16_t)spu.regs[kRegRevVolL], vr = (int16_t)spu.regs[kRegRevVolR];
  RevStep g = rev_step_regs(spu.rev_cur, spu.regs[kRegSpucnt]);
  const SrcSide left = src_side(plan, 0), right = src_side(plan, 1);
  const int plain = left.iir != -32768, writes = g.writes;
#if defined(__SSE2__)
  const int pairs = plain && src_pair_apart(plan);
  const SrcPair pair = src_pair(left, right);
  const int batch = plain && (!writes || src_batch_apart(plan));
  const SrcBatchK batch_k = src_batch_k(left, right);
#if SPU_REVERB_AVX2
  const int wide = spu_host_avx2 && spu_held_wide;
  SrcBatchK8 batch_k8;
  if (wide && batch) src_batch_k8(batch_k, &batch_k8);
#else
  const int wide = 0;
#endif
#endif
  const uint32_t half_base = base / 2;
  uint32_t cur = spu.rev_cur;
  // Every input first: a filter window reads one entry past its newest, at weight 0.
  uint32_t t = 0;
#if defined(__SSE2__)
  for (; t + 4 <= frames; t += 4) {
    // Four frames' sends clamped by the pack, then each side's four together.
    const __m128i x = _mm_packs_epi32(_mm_loadu_si128((const __m128i*)&send[first + t][0]),
                                      _mm_loadu_si128((const __m128i*)&send[first + t + 2][0]));
    const __m128i y = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)),
                                                            _MM_SHUFFLE(3, 1, 2, 0)),
                                        _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storel_epi64((__m128i*)&s_flat.in[0][64 + t], y);
    _mm_storel_epi64((__m128i*)&s_flat.in[1][64 + t], _mm_unpackhi_epi64(y, y));
  }
#endif
  for (; t < frames; t++) {
    s_flat.in[0][64 + t] = (int16_t)spu_clamp16_rare(send[first + t][0]);
    s_flat.in[1][64 + t] = (int16_t)spu_clamp16_rare(send[first + t][1]);
  }
#if defined(__SSE2__)
  // A step's window starts at flat index 26 + t, with t of the same parity for every step of the run.
  const uint32_t phase = (pos + 1) & 1;
  if (batch)
    for (int side = 0; side < 2; side++)
      for (uint32_t n = 0; phase + 2 * n < 64 + frames; n += 8) {
        // Sixteen inputs into eight of each phase: the low and high halfwords of each pair, packed.
        const __m128i x0 = _mm_loadu_si128((const __m128i*)&s_flat.in[side][phase + 2 * n]);
        const __m128i x1 = _mm_loadu_si128((const __m128i*)&s_flat.in[side][phase + 2 * n + 8]);
        auto low = [](__m128i x) { return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16); };
        _mm_store_si128((__m128i*)&s_flat.even[side][n], _mm_packs_epi32(low(x0), low(x1)));
        _mm_store_si128((__m128i*)&s_flat.odd[side][n], _mm_packs_epi32(_mm_srai_epi32(x0, 16), _mm_srai_epi32(x1, 16)));
      }
#endif
  for (uint32_t t = 0; t < frames; t++) {
    const uint32_t u = pos + t, i = 64 + t, k = 32 + u / 2 - h0;
    int32_t l, r;
    if (!(u & 1)) {
      l = s_flat.out[0][k - 10];
      r = s_flat.out[1][k - 10];
    } else {
#if defined(__SSE2__)
      if (batch && t + 7 <= frames && (wide || (cur >> 1) + 3 + plan.src_max < 0x40000)) {
        // Four steps (frames t, t + 2, t + 4, t + 6) and the three frames between them.
        const uint32_t n0 = (i - 38 - phase) / 2;
        const SrcBatchAt at{{&s_flat.even[0][n0], &s_flat.even[1][n0]},
                            {&s_flat.odd[0][n0], &s_flat.odd[1][n0]},
                            {&s_flat.out[0][k], &s_flat.out[1][k]},
                            &out[first + t]};
#if SPU_REVERB_AVX2
        if (wide) {
          const uint32_t next =
              (cur >> 1) + 3 + plan.src_max < 0x40000
                  ? src_batches_avx2(left, right, batch_k8, &cur, base, plan.src_max, writes, at, t, frames)
                  : src_batches_wrapped_avx2(left, right, batch_k8, &cur, base, plan.src_max, writes, at, t, frames);
          if (next != t) {
            t = next - 1;
            continue;
          }
        } else
#endif
        {
          src_batch_frames(left, right, batch_k, cur, writes, at);
          cur = (cur + 8) & 0x7FFFE;
          if (cur == 0) cur = base;
          t += 6;
          continue;
        }
      }
#endif
      g.cur = cur;
      const int32_t in_l = spu_clamp16_rare(rev_dot(&s_flat.in[0][i - 38], kHalfbandRows.down, 40) >> 15);
      const int32_t in_r = spu_clamp16_rare(rev_dot(&s_flat.in[1][i - 38], kHalfbandRows.down, 40) >> 15);
      const uint32_t c = cur >> 1;
#if defined(__SSE2__)
      if (pairs && c + plan.src_max < 0x40000) {
        src_pair_step(left, right, pair, c, writes, in_l, in_r, &s_flat.out[0][k], &s_flat.out[1][k]);
      } else
#endif
      if (plain && c + plan.src_max < 0x40000) {
        s_flat.out[0][k] = src_side_step<1>(left, c, half_base, writes, in_l);
        s_flat.out[1][k] = src_side_step<1>(right, c, half_base, writes, in_r);
      } else if (plain) {
        s_flat.out[0][k] = src_side_step<0>(left, c, half_base, writes, in_l);
        s_flat.out[1][k] = src_side_step<0>(right, c, half_base, writes, in_r);
      } else if (c + plan.src_max < 0x40000) {
        s_flat.out[0][k] = source_network_side<0, 1>(g, plan, 0, in_l);
        s_flat.out[1][k] = source_network_side<0, 1>(g, plan, 1, in_r);
      } else {
        s_flat.out[0][k] = source_network_side<0, 0>(g, plan, 0, in_l);
        s_flat.out[1][k] = source_network_side<0, 0>(g, plan, 1, in_r);
      }
      cur = (cur + 2) & 0x7FFFE;
      if (cur == 0) cur = base;
      l = spu_clamp16_rare(rev_dot(&s_flat.out[0][k - 19], kHalfbandRows.up, 24) >> 14);
      r = spu_clamp16_rare(rev_dot(&s_flat.out[1][k - 19], kHalfbandRows.up, 24) >> 14);
    }
    out[first + t][0] = l;
    out[first + t][1] = r;
  }
  // The volumes, on outputs that fit 16 bits: a multiply-add against (volume, 0) pairs gives each exact
  // product, two frames at a time.
  t = first;
#if SPU_REVERB_AVX2
  if (spu_host_avx2 && spu_held_wide) t = src_volumes_avx2(out, first, end, vl, vr);
#endif
#if defined(__SSE2__)
  const __m128i vol = _mm_setr_epi32(vl & 0xFFFF, vr & 0xFFFF, vl & 0xFFFF, vr & 0xFFFF);
  for (; t + 2 <= end; t += 2) {
    __m128i* o = (__m128i*)&out[t][0];
    _mm_storeu_si128(o, _mm_srai_epi32(_mm_madd_epi16(_mm_loadu_si128(o), vol), 15));
  }
#endif
  for (; t < end; t++) {
    out[t][0] = (out[t][0] * vl) >> 15;
    out[t][1] = (out[t][1] * vr) >> 15;
  }
  spu.rev_cur = cur;
  // The rings as the frames leave them: the last 64 inputs and the last 32 outputs.
  const uint32_t outs = (pos + frames) / 2 - h0;
  for (int side = 0; side < 2; side++) {
    for (uint32_t i = frames; i < frames + 64; i++) spu.src_rvb_in[side][(pos + i) & 63] = s_flat.in[side][i];
    for (uint32_t i = outs; i < outs + 32; i++) spu.src_rvb_out[side][(h0 + i) & 31] = s_flat.out[side][i];
  }
  spu.src_rvb_pos = (uint8_t)((pos + frames) & 63);
}

void spu_reverb_run(const int32_t (*send)[2], int32_t (*out)[2], uint32_t first, uint32_t end) {
  if (spu.source_key_timing) return spu_reverb_run_faithful(send, out, first, end);
  const uint16_t spucnt = spu.regs[kRegSpucnt];
  const RevPlan& plan = rev_plan();
  uint32_t f = first;
#if defined(__SSE2__)
  const uint32_t base = (uint32_t)plan.base;
  if (end - first >= 3 && plan.default_apart && !spu_reverb_quiet(spucnt) && spu.rev_cur >= base &&
      spu.rev_cur < kSpuRamBytes && !(spu.rev_cur & 1)) {
    if (spu.rev_phase) {
      reverb_default_frame(send[f][0], send[f][1], &out[f][0], &out[f][1], spucnt, &plan);
      f++;
    }
    f = reverb_default_pairs(send, out, f, end, spucnt, plan);
  }
#endif
  for (; f < end; f++) reverb_default_frame(send[f][0], send[f][1], &out[f][0], &out[f][1], spucnt, &plan);
}

void spu_reverb_mark_writes(uint32_t frames) {
  if (!(spu.regs[kRegSpucnt] & 0x80)) return;
  const uint32_t base = (uint32_t)spu.regs[kRegRevBase] * 8;
  uint32_t cur = spu.rev_cur;
  if (!spu.source_key_timing) {
    // From a position inside the work area, step i writes base + (cur - base + offset + 2 i) mod size for
    // each written register: one run of halfwords per register, wrapping once at most.
    const uint32_t size = kSpuRamBytes - base;
    if (cur >= base && cur < kSpuRamBytes && !(cur & 1)) {
      const uint32_t steps = spu.rev_phase ? (frames + 1) / 2 : frames / 2;
      if (steps == 0) return;
      const uint32_t bytes = 2 * steps < size ? 2 * steps : size;
      static constexpr uint32_t kWritten[] = {kMLSame, kMRSame, kMLDiff, kMRDiff, kMLApf1, kMRApf1, kMLApf2, kMRApf2};
      for (uint32_t r : kWritten) {
        const uint32_t rel = (cur - base + (uint32_t)spu.regs[kRegReverbParams + r] * 8) % size;
        const uint32_t first = bytes < size - rel ? bytes : size - rel;
        spu_run_mark_written_range(base + rel, base + rel + first);
        if (bytes > first) spu_run_mark_written_range(base, base + (bytes - first));
      }
      return;
    }
    // Mirrors reverb_step's writes and its position step, on every second frame.
    uint32_t phase = spu.rev_phase;
    static constexpr uint32_t kWritten[] = {kMLSame, kMRSame, kMLDiff, kMRDiff, kMLApf1, kMRApf1, kMLApf2, kMRApf2};
    for (uint32_t f = 0; f < frames; f++) {
      if (phase == 0) {
        phase = 1;
        continue;
      }
      phase = 0;
      const RevStep g = rev_step_regs(cur, 0x80);
      for (uint32_t r : kWritten) spu_run_mark_written(rev_addr(g, g.off(r)));
      cur = (cur + 2) & 0x7FFFE;
      if (cur < base) cur = base;
    }
    return;
  }
  // Mirrors source_network_side's writes for both sides on odd resampler positions. In halfwords, step
  // i writes at(c + i) with c = cur / 2, and c runs on by one to 0x40000, where it starts again at
  // base / 2; at() moves on by one with c except right after 0x3FFFF. So each register's writes are a few
  // runs of consecutive halfwords, marked a block at a time.
  static constexpr uint32_t kWrittenLeft[] = {kMLSame, kMLDiff, kMLApf1, kMLApf2};
  if (cur >= kSpuRamBytes) {  // not a position steps leave: step by step
    uint32_t p = spu.src_rvb_pos & 63;
    for (uint32_t f = 0; f < frames; f++, p = (p + 1) & 63) {
      if (!(p & 1)) continue;
      const RevStep g = rev_step_regs(cur, 0x80);
      for (uint32_t side = 0; side < 2; side++)
        for (uint32_t r : kWrittenLeft) spu_run_mark_written(src_addr(g, g.reg[r + side], 0));
      cur = (cur + 2) & 0x7FFFE;
      if (cur == 0) cur = base;
    }
    return;
  }
  const uint32_t steps = (spu.src_rvb_pos & 1) ? (frames + 1) / 2 : frames / 2;
  const uint32_t half_base = base / 2;
  for (uint32_t side = 0; side < 2; side++) {
    for (uint32_t r : kWrittenLeft) {
      const uint32_t x4 = (uint32_t)spu.regs[kRegReverbParams + r + side] * 4;
      uint32_t c = cur >> 1, left = steps;
      while (left) {
        uint32_t h = c + x4;
        if (h & 0x40000) h += half_base;
        const uint32_t at = h & 0x3FFFF;
        uint32_t len = left;
        if (0x40000 - at < len) len = 0x40000 - at;
        if (0x40000 - c < len) len = 0x40000 - c;
        spu_run_mark_written_range(2 * at, 2 * (at + len));
        left -= len;
        c += len;
        if (c == 0x40000) c = half_base;
      }
    }
  }
}
