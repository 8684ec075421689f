// SPU reverb: the delay-line network in the work area at the top of sound RAM, run at 22,050 Hz.
// The default model runs it every second frame on averaged input; the faithful model resamples
// through a 20-tap halfband filter in both directions.
#include "media/spu_internal.h"

enum : uint32_t {
  kDApf1, kDApf2, kVIir, kVComb1, kVComb2, kVComb3, kVComb4, kVWall, kVApf1, kVApf2,
  kMLSame, kMRSame, kMLComb1, kMRComb1, kMLComb2, kMRComb2, kDLSame, kDRSame, kMLDiff, kMRDiff,
  kMLComb3, kMRComb3, kMLComb4, kMRComb4, kDLDiff, kDRDiff, kMLApf1, kMRApf1, kMLApf2, kMRApf2,
  kVLIn, kVRIn,
};

static constexpr int32_t kHalfband[20] = {-1, 2, -10, 35, -103, 266, -616, 1332, -2960, 10246,
                                      10246, -2960, 1332, -616, 266, -103, 35, -10, 2, -1};

static inline uint16_t rvu(uint32_t r) { return spu.regs[kRegReverbParams + r]; }
static inline int32_t rvs(uint32_t r) { return (int16_t)spu.regs[kRegReverbParams + r]; }

static inline int16_t rev_read(uint32_t addr) {
  if (spu_irq_enabled()) spu_irq_check(addr, 2);
  return (int16_t)spu_ram_read16(addr);
}
static inline void rev_write(uint32_t addr, int16_t value, uint16_t spucnt) {
  if (!(spucnt & 0x80)) return;
  if (spu_irq_enabled()) spu_irq_check(addr, 2);
  spu_ram_write16(addr, (uint16_t)value);
}

// ---- default model ----

// Byte address of an offset (bytes, possibly negative) from the current position, inside the work area.
// The position is nearly always within one work-area size of the area, so a single add or subtract
// replaces the 64-bit remainder, which is kept for the rest.
static inline uint32_t rev_addr(int64_t offset) {
  const int64_t base = (int64_t)spu.regs[kRegRevBase] * 8, size = (int64_t)kSpuRamBytes - base;
  int64_t rel = (int64_t)spu.rev_cur - base + offset;
  if (rel >= size) {
    rel = rel < 2 * size ? rel - size : rel % size;
  } else if (rel < 0) {
    rel = rel >= -size ? rel + size : rel % size;
    if (rel < 0) rel += size;
  }
  return (uint32_t)(base + rel) & 0x7FFFE;
}
static inline int64_t off(uint32_t r) { return (int64_t)rvu(r) * 8; }

static void reverb_step(int32_t in_l, int32_t in_r, uint16_t spucnt) {
  const int32_t lin = (rvs(kVLIn) * in_l) >> 15, rin = (rvs(kVRIn) * in_r) >> 15;
  const int32_t wall = rvs(kVWall), iir = rvs(kVIir);
  struct Reflect {
    uint32_t m, d;
    int32_t in;
  };
  const Reflect reflects[4] = {{kMLSame, kDLSame, lin}, {kMRSame, kDRSame, rin}, {kMLDiff, kDRDiff, lin},
                               {kMRDiff, kDLDiff, rin}};
  for (const Reflect& r : reflects) {
    const int32_t old = rev_read(rev_addr(off(r.m) - 2));
    const int32_t d = rev_read(rev_addr(off(r.d)));
    const int16_t value = spu_clamp16(old + (((((d * wall) >> 15) + r.in - old) * iir) >> 15));
    rev_write(rev_addr(off(r.m)), value, spucnt);
  }
  int32_t out[2] = {0, 0};
  for (int s = 0; s < 2; s++) {
    out[s] = ((rev_read(rev_addr(off(kMLComb1 + s))) * rvs(kVComb1)) >> 15) +
             ((rev_read(rev_addr(off(kMLComb2 + s))) * rvs(kVComb2)) >> 15) +
             ((rev_read(rev_addr(off(kMLComb3 + s))) * rvs(kVComb3)) >> 15) +
             ((rev_read(rev_addr(off(kMLComb4 + s))) * rvs(kVComb4)) >> 15);
  }
  const int32_t apf1 = rvs(kVApf1), apf2 = rvs(kVApf2);
  int32_t a1[2], l1[2];
  for (int s = 0; s < 2; s++) {
    out[s] -= (rev_read(rev_addr(off(kMLApf1 + s) - off(kDApf1))) * apf1) >> 15;
    rev_write(rev_addr(off(kMLApf1 + s)), spu_clamp16(out[s]), spucnt);
    l1[s] = spu_clamp16(out[s]);
    a1[s] = rev_read(rev_addr(off(kMLApf1 + s) - off(kDApf1)));
  }
  int32_t a2[2], l2[2];
  for (int s = 0; s < 2; s++) {
    const int32_t b = rev_read(rev_addr(off(kMLApf2 + s) - off(kDApf2)));
    const int32_t t = ((apf1 * l1[s]) >> 15) + a1[s] - ((b * apf2) >> 15);
    rev_write(rev_addr(off(kMLApf2 + s)), spu_clamp16(t), spucnt);
    l2[s] = spu_clamp16(t);
    a2[s] = rev_read(rev_addr(off(kMLApf2 + s) - off(kDApf2)));
  }
  spu.rev_out_l = (spu_clamp16(((apf2 * l2[0]) >> 15) + a2[0]) * (int16_t)spu.regs[kRegRevVolL]) >> 15;
  spu.rev_out_r = (spu_clamp16(((apf2 * l2[1]) >> 15) + a2[1]) * (int16_t)spu.regs[kRegRevVolR]) >> 15;
  const uint32_t base = (uint32_t)spu.regs[kRegRevBase] * 8;
  spu.rev_cur = (spu.rev_cur + 2) & 0x7FFFE;
  if (spu.rev_cur < base) spu.rev_cur = base;
}

// 64-bit sums: the holds come back from save states and are not range-checked.
static inline int32_t rev_average_input(int32_t send, int32_t hold) {
  const int64_t sum = (int64_t)send + hold;
  if (sum < -65536) return -32768;
  const int64_t v = sum >> 1;
  return v > 32767 ? 32767 : (int32_t)v;
}

// ---- faithful model ----

static inline uint32_t src_addr(uint32_t x, int minus_one) {
  const uint32_t c = spu.rev_cur >> 1;
  uint32_t h = minus_one ? ((x * 4 - 1) & 0x3FFFF) + c : c + x * 4;
  if (h & 0x40000) h += (uint32_t)spu.regs[kRegRevBase] * 4;
  return (h * 2) & 0x7FFFE;
}

static void source_network_side(int side, uint32_t p, uint32_t h, uint16_t spucnt) {
  const int16_t* ring = spu.src_rvb_in[side];
  // The filter is symmetric: pairing taps k and 19 - k halves the multiplies; every partial sum
  // fits in 32 bits, so the result is unchanged.
  int32_t acc = 16384 * ring[(p - 19) & 63];
#pragma GCC unroll 10
  for (uint32_t k = 0; k < 10; k++) acc += kHalfband[k] * (ring[(p - 38 + 2 * k) & 63] + ring[(p - 2 * k) & 63]);
  const int32_t in = spu_clamp16(acc >> 15);
  const int32_t i = (in * rvs(side ? kVRIn : kVLIn)) >> 14;
  const uint32_t m_same = rvu(kMLSame + side), d_same = rvu(kDLSame + side);
  const uint32_t m_diff = rvu(kMLDiff + side), d_other = rvu(side ? kDLDiff : kDRDiff);
  const int32_t wall = rvs(kVWall), iir = rvs(kVIir);
  const int32_t ds = rev_read(src_addr(d_same, 0));
  const int32_t dd = rev_read(src_addr(d_other, 0));
  const int32_t a = spu_clamp16((((ds * wall) >> 14) + i) >> 1);
  const int32_t b = spu_clamp16((((dd * wall) >> 14) + i) >> 1);
  const int32_t ms = rev_read(src_addr(m_same, 1));
  const int32_t md = rev_read(src_addr(m_diff, 1));
  auto iir_mix = [iir](int32_t x, int32_t mem) -> int32_t {
    if (iir == -32768) {
      if (mem == -32768) return spu_clamp16((x * iir) >> 15);
      return spu_clamp16((((x * iir) >> 14) + (int32_t)(((int64_t)-mem * 0x10000) >> 14)) >> 1);
    }
    return spu_clamp16((((x * iir) >> 14) + ((mem * (0x8000 - iir)) >> 14)) >> 1);
  };
  const int16_t a2 = (int16_t)iir_mix(a, ms), b2 = (int16_t)iir_mix(b, md);
  rev_write(src_addr(m_same, 0), a2, spucnt);
  rev_write(src_addr(m_diff, 0), b2, spucnt);
  const int32_t c1 = rev_read(src_addr(rvu(kMLComb1 + side), 0));
  const int32_t c2 = rev_read(src_addr(rvu(kMLComb2 + side), 0));
  const int32_t c3 = rev_read(src_addr(rvu(kMLComb3 + side), 0));
  const int32_t c4 = rev_read(src_addr(rvu(kMLComb4 + side), 0));
  const uint32_t m_apf1 = rvu(kMLApf1 + side), m_apf2 = rvu(kMLApf2 + side);
  const int32_t ap1 = rev_read(src_addr((m_apf1 - rvu(kDApf1)) & 0xFFFF, 0));
  const int32_t ap2 = rev_read(src_addr((m_apf2 - rvu(kDApf2)) & 0xFFFF, 0));
  const int32_t vapf1 = rvs(kVApf1), vapf2 = rvs(kVApf2);
  const int32_t q1 = vapf1 == -32768 ? 32767 : -vapf1, q2 = vapf2 == -32768 ? 32767 : -vapf2;
  const int32_t f1 = spu_clamp16(((c1 * rvs(kVComb1) >> 14) + (c2 * rvs(kVComb2) >> 14) + (c3 * rvs(kVComb3) >> 14) +
                                  (c4 * rvs(kVComb4) >> 14) + (ap1 * q1 >> 14)) >>
                                 1);
  const int32_t f2 = spu_clamp16(((((ap2 * q2) >> 14) + ((f1 * vapf1) >> 14)) >> 1) + ap1);
  rev_write(src_addr(m_apf1, 0), (int16_t)f1, spucnt);
  rev_write(src_addr(m_apf2, 0), (int16_t)f2, spucnt);
  spu.src_rvb_out[side][h & 31] = spu_clamp16(ap2 + ((f2 * vapf2) >> 15));
}

static int32_t source_upsample(int side, uint32_t h) {
  const int16_t* ring = spu.src_rvb_out[side];
  int32_t acc = 0;
#pragma GCC unroll 10
  for (uint32_t k = 0; k < 10; k++) acc += kHalfband[k] * (ring[(h - 19 + k) & 31] + ring[(h - k) & 31]);
  return spu_clamp16(acc >> 14);
}

void spu_reverb_frame(int32_t send_l, int32_t send_r, int32_t* out_l, int32_t* out_r) {
  const uint16_t spucnt = spu.regs[kRegSpucnt];
  const int32_t vl = (int16_t)spu.regs[kRegRevVolL], vr = (int16_t)spu.regs[kRegRevVolR];
  if (!spu.source_key_timing) {
    if (spu.rev_phase == 0) {
      spu.rev_in_hold_l = send_l;
      spu.rev_in_hold_r = send_r;
      spu.rev_phase = 1;
      *out_l = spu.rev_out_l;
      *out_r = spu.rev_out_r;
      return;
    }
    const int32_t old_l = spu.rev_out_l, old_r = spu.rev_out_r;
    reverb_step(rev_average_input(send_l, spu.rev_in_hold_l), rev_average_input(send_r, spu.rev_in_hold_r), spucnt);
    spu.rev_phase = 0;
    *out_l = (int32_t)(((int64_t)old_l + spu.rev_out_l) >> 1);
    *out_r = (int32_t)(((int64_t)old_r + spu.rev_out_r) >> 1);
    return;
  }
  const uint32_t p = spu.src_rvb_pos & 63;
  spu.src_rvb_in[0][p] = spu_clamp16(send_l);
  spu.src_rvb_in[1][p] = spu_clamp16(send_r);
  int32_t l, r;
  if (!(p & 1)) {
    l = spu.src_rvb_out[0][(p / 2 - 10) & 31];
    r = spu.src_rvb_out[1][(p / 2 - 10) & 31];
  } else {
    const uint32_t h = p / 2;
    source_network_side(0, p, h, spucnt);
    source_network_side(1, p, h, spucnt);
    spu.rev_cur = (spu.rev_cur + 2) & 0x7FFFE;
    if (spu.rev_cur == 0) spu.rev_cur = (uint32_t)spu.regs[kRegRevBase] * 8;
    l = source_upsample(0, h);
    r = source_upsample(1, h);
  }
  spu.src_rvb_pos = (uint8_t)((p + 1) & 63);
  *out_l = (l * vl) >> 15;
  *out_r = (r * vr) >> 15;
}
