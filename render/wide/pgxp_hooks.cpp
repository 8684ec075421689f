// The five CPU hooks: after every load, store, GTE move, ALU instruction and multiply or divide they
// carry the shadows of the sources to the destination register or memory word.
#include <cmath>
#include <optional>

#include "render/wide/pgxp_internal.h"

using namespace pgxp;

namespace {

// Carries, beside the integers the CPU sees, a 16.16 value for each half of a word, a depth, and
// in CPU mode a real-valued scalar. Loads, stores and GTE moves copy these shadows between
// register tables and memory, while the ALU hook asks alu_scalar and alu_vector for the result's
// two forms and stores them under the current generation. A shadow counts while its generation is
// current and its recorded integer still agrees with the value at hand; otherwise the integer
// alone is used. With CPU mode off, moves, halfword loads and bitwise operations still propagate,
// but sums and shifts give plain shadows.
constexpr uint16_t kXY = PGXP_X_VALID | PGXP_Y_VALID;
// Overwriting one half also drops depth, projection and the unclamped mark, because those belong
// to the word as a whole; the other half keeps its own valid and off-cell bits.
constexpr uint16_t kClearLow = PGXP_X_VALID | PGXP_Z_VALID | PGXP_PROJECTION | PGXP_X_OFFCELL | PGXP_UNCLAMPED;
constexpr uint16_t kClearHigh = PGXP_Y_VALID | PGXP_Z_VALID | PGXP_PROJECTION | PGXP_Y_OFFCELL | PGXP_UNCLAMPED;

inline int16_t lo16(uint32_t v) { return int16_t(v & 0xFFFF); }
inline int16_t hi16(uint32_t v) { return int16_t(v >> 16); }
// The shift is done unsigned so that a negative half is well defined: -3 becomes 0xFFFD0000, which
// is -3.0 in 16.16.
inline int32_t fixed(int16_t h) { return int32_t(uint32_t(int32_t(h)) << 16); }

// Whether shadow S of a register holding v gives a precise half (0 low, 1 high).
inline bool supplies(const PGXPValue& s, uint32_t v, int half) {
  // An unclamped shadow is refused for arithmetic, since its precise value may lie far from the
  // clamped integer half.
  if (!current(s) || (s.flags & PGXP_UNCLAMPED)) return false;
  if (!(s.flags & (half ? PGXP_Y_VALID : PGXP_X_VALID))) return false;
  // The test covers one half, so a word whose other half has changed can still supply this one.
  return half ? (s.value >> 16) == (v >> 16) : (s.value & 0xFFFF) == (v & 0xFFFF);
}
inline int32_t precise_half(const PGXPValue& s, int half) { return half ? s.y16 : s.x16; }
inline bool half_offcell(const PGXPValue& s, int half) {
  return (s.flags & (half ? PGXP_Y_OFFCELL : PGXP_X_OFFCELL)) != 0;
}
// A depth of zero counts as none even when the flag is set.
inline bool has_depth(const PGXPValue& s) { return current(s) && (s.flags & PGXP_Z_VALID) && s.z != 0; }

// The destination takes a copy of a source shadow, reconciled with `v`; plain when the source is
// not current.
inline PGXPValue reconciled_copy(const PGXPValue& src, uint32_t v) {
  if (!current(src)) return plain(v);
  PGXPValue d = src;
  reconcile(d, v);
  return d;
}

// As above, but the source itself is reconciled in place first (a register or memory shadow).
inline void copy_in_place(PGXPValue& src, PGXPValue& dst, uint32_t v) {
  if (current(src)) {
    // Reconciling before the copy leaves source and destination alike, so a half that no longer
    // matches is dropped from both.
    reconcile(src, v);
    dst = src;
  } else {
    dst = plain(v);
  }
}

// Builds each result half from the first operand whose same half agrees with it in the low 11
// bits. A difference in the upper bits is a whole number of units and is added to the precise
// value: a half of 0x0805 held as 2053.25 and masked to 5 moves by 5 - 2053 = -2048 and gives
// 5.25, provided consistent() accepts the operand. q is null for the immediate forms.
PGXPValue alu_bitwise(const PGXPValue* p, uint32_t pv, const PGXPValue* q, uint32_t qv, uint32_t result) {
  PGXPValue d = plain(result);
  // The loop below tries p first, so the operand with depth goes there and wins a half that both
  // could supply.
  if (q && !has_depth(*p) && has_depth(*q)) {
    std::swap(p, q);
    std::swap(pv, qv);
  }
  const PGXPValue* from[2] = {nullptr, nullptr};
  for (int half = 0; half < 2; ++half) {
    const int16_t rh = half ? hi16(result) : lo16(result);
    for (int k = 0; k < 2; ++k) {
      const PGXPValue* o = k ? q : p;
      const uint32_t ov = k ? qv : pv;
      if (!o || !supplies(*o, ov, half)) continue;
      const int16_t oh = half ? hi16(ov) : lo16(ov);
      if (((uint16_t(rh) ^ uint16_t(oh)) & 0x7FF) != 0) continue;
      if (!consistent(precise_half(*o, half), oh, half_offcell(*o, half), in_range_11(uint16_t(oh)))) continue;
      const int32_t moved = int32_t(uint32_t(int32_t(rh) - int32_t(oh)) << 16) + precise_half(*o, half);
      (half ? d.y16 : d.x16) = moved;
      d.flags |= half ? PGXP_Y_VALID : PGXP_X_VALID;
      if (half_offcell(*o, half)) d.flags |= half ? PGXP_Y_OFFCELL : PGXP_X_OFFCELL;
      from[half] = o;
      break;
    }
    // A zero half that no operand supplied is exactly 0.0, which plain() already stored, so it can
    // be marked valid. A later OR can then merge a precise half into it.
    if (!from[half] && rh == 0) d.flags |= half ? PGXP_Y_VALID : PGXP_X_VALID;
  }
  // Depth describes a whole vertex, so it passes on when both halves come from one operand and the
  // other has no depth of its own to compete with it.
  if (from[0] && from[0] == from[1] && has_depth(*from[0])) {
    const PGXPValue* other = from[0] == p ? q : p;
    if (!other || !has_depth(*other)) {
      d.z = from[0]->z;
      d.flags |= PGXP_Z_VALID;
    }
  }
  return d;
}

// The real-valued scalar of a register holding v, if any.
std::optional<double> scalar_of(uint32_t reg, uint32_t v) {
  if (reg == 0) return std::nullopt;
  if (scalar_current(s_gpr_s[reg], v)) return s_gpr_s[reg].precise;
  const PGXPValue& s = s_gpr[reg];
  if (!current(s) || s.value != v || (s.flags & kXY) != kXY) return std::nullopt;
  if (!(v <= 0xFFFFu || v >= 0xFFFF8000u)) return std::nullopt;
  if (uint32_t(s.y16) != (v & 0xFFFF0000u)) return std::nullopt;
  double p = double(s.x16) / 65536.0;
  // x16 is signed, so a zero-extended halfword needs 65536 added back: v = 0xFFF0 with x16 at
  // -15.75 stands for 65520.25.
  if (v >= 0x8000u && v <= 0xFFFFu) p += 65536.0;
  return p;
}

// Computes the real-valued result, or nothing when no source is precise or when the integer result
// wrapped and no longer follows the real arithmetic. For shifts a is the value of rt, and for the
// moves into HI and LO result is already the value written.
std::optional<double> alu_scalar(uint32_t word, uint32_t result, uint32_t a, uint32_t b) {
  const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31, fn = word & 63;
  const int32_t simm = int16_t(word & 0xFFFF);
  if (op == 0x08 || op == 0x09) {
    // An immediate added to register 0 is an exact integer and has no fraction to carry.
    if (rs == 0) return std::nullopt;
    const int64_t sum = int64_t(int32_t(a)) + simm;
    if (sum != int32_t(sum)) return std::nullopt;
    if (auto s = scalar_of(rs, a)) return *s + simm;
    return std::nullopt;
  }
  if (op != 0) return std::nullopt;
  switch (fn) {
    case 0x00: case 0x04: case 0x02: case 0x06: case 0x03: case 0x07: {
      // Bit 2 of fn separates the shifts that take their count from a register, passed in b, from
      // those that encode it in the word.
      const uint32_t sh = (fn & 4) ? (b & 31) : ((word >> 6) & 31);
      auto s = scalar_of(rt, a);
      if (!s) return std::nullopt;
      if (fn == 0x00 || fn == 0x04) {
        // Bits pushed out of the word would break the equality with a plain multiplication. A
        // negative value shifted by one or more fails this test too.
        if ((uint64_t(a) << sh) != uint64_t(result)) return std::nullopt;
        return *s * std::ldexp(1.0, int(sh));
      }
      // A logical right shift of a negative value is not a division by a power of two, so it gives
      // no scalar.
      if ((fn == 0x02 || fn == 0x06) && int32_t(a) < 0) return std::nullopt;
      // The scalar keeps what the integer shift discards: 5.0 shifted right by 1 is 2.5 while the
      // register holds 2.
      return *s * std::ldexp(1.0, -int(sh));
    }
    case 0x10: case 0x12: {
      const PgxpScalar& h = s_gpr_s[fn == 0x10 ? 32 : 33];
      if (scalar_current(h, result)) return h.precise;
      return std::nullopt;
    }
    case 0x11: case 0x13: return scalar_of(rs, a);
    case 0x20: case 0x21: case 0x22: case 0x23: {
      const bool sub = fn >= 0x22;
      const auto sa = scalar_of(rs, a), sb = scalar_of(rt, b);
      if (!sa && !sb) return std::nullopt;
      const int64_t wide = sub ? int64_t(int32_t(a)) - int32_t(b) : int64_t(int32_t(a)) + int32_t(b);
      if (wide != int32_t(wide)) return std::nullopt;
      // An operand without a scalar takes part as its signed integer; the check above has ensured
      // that at least one is precise.
      const double x = sa ? *sa : rs ? double(int32_t(a)) : 0.0, y = sb ? *sb : rt ? double(int32_t(b)) : 0.0;
      return sub ? x - y : x + y;
    }
    case 0x25:
      // OR with register 0 on exactly one side is a register move, so the scalar passes unchanged.
      if ((rs == 0) != (rt == 0)) return rs == 0 ? scalar_of(rt, b) : scalar_of(rs, a);
      return std::nullopt;
    default: return std::nullopt;
  }
}

// ADD/ADDU/SUB/SUBU over both operands (CPU mode).
PGXPValue alu_addsub(uint32_t rs, uint32_t rt, uint32_t a, uint32_t b, uint32_t result, bool sub, bool add_kind) {
  const PGXPValue& A = rs ? s_gpr[rs] : kNoShadow;
  const PGXPValue& B = rt ? s_gpr[rt] : kNoShadow;
  const uint32_t lo = sub ? (a & 0xFFFF) - (b & 0xFFFF) : (a & 0xFFFF) + (b & 0xFFFF);
  // A carry or borrow between the halves would change the high half by one, which separate sums
  // cannot express. A borrow also shows as lo above 0xFFFF, because the subtraction is unsigned.
  if (lo > 0xFFFF || (result & 0xFFFF) != lo) return plain(result);
  PGXPValue d = plain(result);
  bool any = false;
  for (int half = 0; half < 2; ++half) {
    const bool pa = supplies(A, a, half), pb = supplies(B, b, half);
    any |= pa || pb;
    const int64_t x = pa ? precise_half(A, half) : int64_t(fixed(half ? hi16(a) : lo16(a)));
    const int64_t y = pb ? precise_half(B, half) : int64_t(fixed(half ? hi16(b) : lo16(b)));
    (half ? d.y16 : d.x16) = int32_t(uint32_t(uint64_t(sub ? x - y : x + y)));
    const uint16_t ocb = half ? PGXP_Y_OFFCELL : PGXP_X_OFFCELL;
    if ((pa && half_offcell(A, half)) || (pb && half_offcell(B, half))) d.flags |= ocb;
  }
  if (!any) return plain(result);
  d.flags |= kXY;
  const auto full_depth = [](const PGXPValue& s, uint32_t v) {
    return has_depth(s) && (s.flags & kXY) == kXY && s.value == v;
  };
  // A vertex plus or minus an offset keeps the vertex's depth. An offset minus a vertex does not,
  // hence add_kind below, and two operands that both have depth give none.
  if (full_depth(A, a) && !has_depth(B)) {
    d.z = A.z, d.flags |= PGXP_Z_VALID;
  } else if (add_kind && full_depth(B, b) && !has_depth(A)) {
    d.z = B.z, d.flags |= PGXP_Z_VALID;
  }
  return d;
}

// Chooses the vector shadow by instruction. Register 0 is replaced by kNoShadow, so whatever its
// table slot holds is not read as a source.
PGXPValue alu_vector(uint32_t word, uint32_t result, uint32_t a, uint32_t b) {
  const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31, fn = word & 63;
  const PGXPValue& A = rs ? s_gpr[rs] : kNoShadow;
  switch (op) {
    case 0x0F: {
      PGXPValue d = plain(result);
      d.y16 = int32_t(result & 0xFFFF0000u);
      d.flags = kXY;
      return d;
    }
    case 0x08: case 0x09: {
      const int32_t k = int16_t(word & 0xFFFF);
      // Adding zero is a register move, so the full shadow, depth included, is copied even with
      // CPU mode off.
      if (k == 0) return rs ? reconciled_copy(A, result) : plain(result);
      if (!s_cpu_mode || !current(A) || (A.flags & PGXP_UNCLAMPED)) return plain(result);
      const int32_t low = int32_t(a & 0xFFFF) + k;
      // The low half must not carry or borrow: 0xFFFF + 1 and 0 - 1 both fall back to the plain
      // result. Past this test the high half is unchanged and A.y16 can be kept.
      if (low < 0 || low > 0xFFFF) return plain(result);
      const bool pl = supplies(A, a, 0), ph = supplies(A, a, 1);
      if (!pl && !ph) return plain(result);
      PGXPValue d = plain(result);
      d.x16 = pl ? int32_t(uint32_t(A.x16) + (uint32_t(k) << 16)) : fixed(lo16(result));
      d.y16 = ph ? A.y16 : fixed(hi16(result));
      d.flags = kXY;
      if (pl && (A.flags & (PGXP_X_VALID | PGXP_X_OFFCELL)) == (PGXP_X_VALID | PGXP_X_OFFCELL)) d.flags |= PGXP_X_OFFCELL;
      if (ph && (A.flags & (PGXP_Y_VALID | PGXP_Y_OFFCELL)) == (PGXP_Y_VALID | PGXP_Y_OFFCELL)) d.flags |= PGXP_Y_OFFCELL;
      if ((A.flags & kXY) == kXY && A.value == a && (A.flags & PGXP_Z_VALID) && A.z) {
        d.z = A.z;
        d.flags |= PGXP_Z_VALID;
      }
      return d;
    }
    case 0x0C: case 0x0D: case 0x0E: {
      PGXPValue d = alu_bitwise(&A, a, nullptr, 0, result);
      // ORing an immediate into an empty low half makes that half exactly the immediate. After
      // 0x0007 is placed in the high half, ORing 0x0003 gives an x of exactly 3.0.
      if (op == 0x0D && !(d.flags & PGXP_X_VALID) && (a & 0xFFFF) == 0) {
        d.x16 = fixed(lo16(result));
        d.flags |= PGXP_X_VALID;
      }
      return d;
    }
    case 0x00: break;
    default: return plain(result);
  }
  const PGXPValue& B = rt ? s_gpr[rt] : kNoShadow;
  switch (fn) {
    case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {
      PGXPValue d = plain(result);
      const uint32_t sh = (fn & 4) ? (b & 31) : ((word >> 6) & 31);
      // A shift by 16 moves one half onto the other; other counts mix bits of both and stay plain.
      if (!s_cpu_mode || sh != 16 || !current(B)) return d;
      // For shifts `a` holds rt's value.
      if (fn == 0x00 || fn == 0x04) {
        if (supplies(B, a, 0)) {
          d.y16 = B.x16;
          d.x16 = 0;
          // The off-cell mark travels with the half it describes, here from x to y. Depth is left
          // behind because the result is no longer the same vertex.
          d.flags = kXY | ((B.flags & PGXP_X_OFFCELL) ? PGXP_Y_OFFCELL : 0);
        }
      } else if (supplies(B, a, 1)) {
        d.x16 = B.y16;
        // The high half now holds zeros or copies of the sign, which are exact integers.
        d.y16 = fixed(hi16(result));
        d.flags = kXY | ((B.flags & PGXP_Y_OFFCELL) ? PGXP_X_OFFCELL : 0);
      }
      return d;
    }
    case 0x10: case 0x12:
      return s_cpu_mode ? reconciled_copy(s_gpr[fn == 0x10 ? 32 : 33], result) : plain(result);
    case 0x11: case 0x13:
      if (s_cpu_mode && rs && current(s_gpr[rs])) {
        reconcile(s_gpr[rs], a);
        return s_gpr[rs];
      }
      // The value written is the operand, so a non-precise source leaves a plain shadow of a.
      return plain(a);
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x25: {
      const bool sub = fn == 0x22 || fn == 0x23;
      if (fn == 0x25 || !sub) {
        // With one operand in register 0 the sum or OR is a move and copies without CPU mode. For
        // subtraction this holds just for rt, since 0 - x negates.
        if (rs == 0 || rt == 0) return rs == 0 ? reconciled_copy(B, result) : reconciled_copy(A, result);
      } else if (rt == 0) {
        return reconciled_copy(A, result);
      }
      if (fn == 0x25) return alu_bitwise(&A, a, &B, b, result);
      if (!s_cpu_mode) return plain(result);
      return alu_addsub(rs, rt, a, b, result, sub, !sub);
    }
    case 0x24: case 0x26: case 0x27: return alu_bitwise(&A, a, &B, b, result);
    default: return plain(result);
  }
}

}  // namespace

// ---- load and store ----

void psx_pgxp_load(const CPUState*, uint32_t word, uint32_t address, uint32_t loaded) {
  if (!g_pgxp_active) return;
  const uint32_t rt = (word >> 16) & 31, op = word >> 26;
  if (rt == 0) return;
  // Memory shadows have no scalar, so the register's old one is retired whatever the load width.
  s_gpr_s[rt].gen = 0;
  // At these alignments the left and right forms transfer the full word; at others they merge with
  // the old register and get a plain shadow.
  const bool whole = op == 0x23 || (op == 0x22 && (address & 3) == 3) || (op == 0x26 && (address & 3) == 0);
  uint64_t bit = 0;
  if (whole) {
    PGXPValue* m = shadow_at(address, &bit);
    if (m && current(*m)) {
      // Reconciling is about to change the memory shadow, so an open checkpoint must see the old
      // contents first.
      if (m->value != loaded) ck_note(m, bit);
      reconcile(*m, loaded);
      s_gpr[rt] = *m;
    } else {
      s_gpr[rt] = plain(loaded);
    }
    return;
  }
  if (op == 0x21 || op == 0x25) {
    PGXPValue d = plain(loaded);
    // After a halfword load the upper half is just the sign or zero extension, so it is exact and
    // valid even when the low half has no precise source.
    d.y16 = int32_t(loaded & 0xFFFF0000u);
    d.flags = PGXP_Y_VALID;
    const PGXPValue* m = shadow_at(address);
    const int half = (address >> 1) & 1;
    if (m && current(*m) && !(m->flags & PGXP_UNCLAMPED) && (m->flags & (half ? PGXP_Y_VALID : PGXP_X_VALID)) &&
        ((m->value >> (16 * half)) & 0xFFFF) == (loaded & 0xFFFF)) {
      d.x16 = precise_half(*m, half);
      d.flags = kXY | (half_offcell(*m, half) ? PGXP_X_OFFCELL : 0);
    }
    s_gpr[rt] = d;
    return;
  }
  s_gpr[rt] = plain(loaded);
}

void psx_pgxp_store(const CPUState*, uint32_t word, uint32_t address, uint32_t stored) {
  if (!g_pgxp_active) return;
  uint64_t bit = 0;
  PGXPValue* m = shadow_at(address, &bit);
  if (!m) return;
  const uint32_t rt = (word >> 16) & 31, op = word >> 26;
  PGXPValue* r = rt ? &s_gpr[rt] : nullptr;
  // Must come before the first write to the shadow, or a checkpoint would record the new contents.
  ck_note(m, bit);
  if (op == 0x28) {
    if (!current(*m)) return;
    const uint32_t sh = (address & 3) * 8;
    // The recorded integer follows memory, so a later lookup can still match the untouched half,
    // which keeps its precision.
    m->value = (m->value & ~(0xFFu << sh)) | ((stored & 0xFF) << sh);
    m->z = 0;
    m->flags &= uint16_t(~((address & 2) ? kClearHigh : kClearLow));
    return;
  }
  if (op == 0x29) {
    const int half = (address >> 1) & 1;
    const uint32_t h = stored & 0xFFFF;
    if (current(*m)) {
      m->value = half ? (m->value & 0xFFFF) | (h << 16) : (m->value & 0xFFFF0000u) | h;
    } else {
      *m = plain(half ? h << 16 : h);
    }
    m->flags &= uint16_t(~(half ? kClearHigh : kClearLow));
    m->z = 0;
    const uint16_t valid = half ? PGXP_Y_VALID : PGXP_X_VALID, off = half ? PGXP_Y_OFFCELL : PGXP_X_OFFCELL;
    int32_t& target = half ? m->y16 : m->x16;
    const PgxpScalar* sc = rt ? &s_gpr_s[rt] : nullptr;
    const double d = sc ? sc->precise - double(int16_t(h)) : 0.0;
    // The scalar is preferred if it belongs to this halfword and lies within (-1, 2) of it. For h
    // = 3 a scalar of 4.25 is stored and marked off-cell, since its floor is 4; a scalar of 5.0 is
    // refused.
    if (s_cpu_mode && sc && sc->gen == s_gen && (uint32_t(sc->value) & 0xFFFF) == h && d > -1.0 && d < 2.0) {
      target = int32_t(std::floor(sc->precise * 65536.0));
      m->flags |= valid;
      if (std::floor(sc->precise) != double(int16_t(h))) m->flags |= off;
    } else if (r && current(*r) && (r->flags & PGXP_X_VALID) && !(r->flags & PGXP_UNCLAMPED) &&
               (r->value & 0xFFFF) == h) {
      target = r->x16;
      m->flags |= valid;
      if (r->flags & PGXP_X_OFFCELL) m->flags |= off;
    }
    store_record(0x29, address, h, uint8_t(rt), r, *m);
    return;
  }
  const bool whole = op == 0x2B || (op == 0x2A && (address & 3) == 3) || (op == 0x2E && (address & 3) == 0);
  if (!whole) {
    // A partial merge leaves the recorded value unknown here, and generation 0 is not current
    // under any live generation.
    m->gen = 0;
    return;
  }
  // Copied before reconcile() edits the register, so the store record shows the shadow as it was
  // when the store began.
  const PGXPValue src = r ? *r : kNoShadow;
  if (r && current(*r)) {
    reconcile(*r, stored);
    *m = *r;
  } else {
    *m = plain(stored);
  }
  if (s_cpu_mode && rt) {
    const PgxpScalar& sc = s_gpr_s[rt];
    const int32_t sv = int32_t(stored);
    // A 16-bit quantity with a current scalar replaces the vector shadow just stored: the fraction
    // goes to x and y becomes the exact sign extension, so scalar_of can read it back after a
    // load.
    if (scalar_current(sc, stored) && sv >= -32768 && sv <= 32767 && sc.precise - sv > -1.0 && sc.precise - sv < 2.0) {
      *m = plain(stored);
      m->x16 = int32_t(std::floor(sc.precise * 65536.0));
      m->y16 = int32_t(stored & 0xFFFF0000u);
      m->flags = kXY | (std::floor(sc.precise) != double(sv) ? PGXP_X_OFFCELL : 0);
    }
  }
  store_record(0x2B, address, stored, uint8_t(rt), r ? &src : nullptr, *m);
}

// ---- coprocessor 2 moves ----

void psx_pgxp_cop2(const CPUState*, uint32_t word, uint32_t value, uint32_t address) {
  if (!g_pgxp_active) return;
  const uint32_t op = word >> 26, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
  // Registers 14 and 15 show the same coordinate, so a write through either hook path keeps their
  // shadows equal.
  const auto mirror = [](uint32_t reg) {
    if (reg == 14) s_gte[15] = s_gte[14];
    else if (reg == 15) s_gte[14] = s_gte[15];
  };
  if (op == 0x32) {
    uint64_t bit = 0;
    PGXPValue* m = shadow_at(address, &bit);
    if (m) {
      if (current(*m) && m->value != value) ck_note(m, bit);
      copy_in_place(*m, s_gte[rt], value);
    } else {
      s_gte[rt] = plain(value);
    }
    s_gte_s[rt].gen = 0;
    mirror(rt);
    return;
  }
  if (op == 0x3A) {
    uint64_t bit = 0;
    PGXPValue* m = shadow_at(address, &bit);
    if (!m) return;
    ck_note(m, bit);
    const PGXPValue src = s_gte[rt];
    copy_in_place(s_gte[rt], *m, value);
    store_record(0x3A, address, value, uint8_t(rt), &src, *m);
    return;
  }
  if (op != 0x12) return;
  switch ((word >> 21) & 31) {
    case 0:  // MFC2
      if (!rt) return;
      copy_in_place(s_gte[rd], s_gpr[rt], value);
      if (s_cpu_mode && scalar_current(s_gte_s[rd], value)) s_gpr_s[rt] = s_gte_s[rd];
      else s_gpr_s[rt].gen = 0;
      return;
    case 2:  // CFC2
      if (!rt) return;
      if (s_cpu_mode) {
        copy_in_place(s_gtc[rd], s_gpr[rt], value);
        if (scalar_current(s_gtc_s[rd], value)) s_gpr_s[rt] = s_gtc_s[rd];
        else s_gpr_s[rt].gen = 0;
      } else {
        s_gpr[rt] = plain(value);
        s_gpr_s[rt].gen = 0;
      }
      return;
    case 4: {  // MTC2
      if (rt) copy_in_place(s_gpr[rt], s_gte[rd], value);
      else s_gte[rd] = plain(value);
      // Cleared first; the condition below sets it again just for registers 8 to 11 in CPU mode,
      // with a signed 16-bit value.
      s_gte_s[rd].gen = 0;
      const int32_t sv = int32_t(value);
      if (s_cpu_mode && rd >= 8 && rd <= 11 && rt && scalar_current(s_gpr_s[rt], value) && sv >= -32768 && sv <= 32767)
        s_gte_s[rd] = s_gpr_s[rt];
      mirror(rd);
      return;
    }
    case 6:  // CTC2
      if (s_cpu_mode && rt) {
        copy_in_place(s_gpr[rt], s_gtc[rd], value);
        if (scalar_current(s_gpr_s[rt], value)) s_gtc_s[rd] = s_gpr_s[rt];
        else s_gtc_s[rd].gen = 0;
      } else {
        s_gtc[rd] = plain(value);
        s_gtc_s[rd].gen = 0;
      }
      return;
    default: return;
  }
}

// ---- arithmetic ----

void psx_pgxp_alu(const CPUState*, uint32_t word, uint32_t result, uint32_t a, uint32_t b) {
  if (!g_pgxp_active) return;
  const uint32_t op = word >> 26, fn = word & 63;
  uint32_t dst = op ? (word >> 16) & 31 : (word >> 11) & 31;
  // The moves to HI and LO must get their slots, 32 and 33, before the test for register 0,
  // because they name no rd.
  if (op == 0 && fn == 0x11) dst = 32;
  if (op == 0 && fn == 0x13) dst = 33;
  if (dst == 0) return;
  const uint32_t written = (op == 0 && (fn == 0x11 || fn == 0x13)) ? a : result;
  std::optional<double> sc;
  // Both forms are computed before either table is written, because the destination may also be a
  // source, as in adding 1 to a register in place.
  if (s_cpu_mode) sc = alu_scalar(word, written, a, b);
  const PGXPValue d = alu_vector(word, written, a, b);
  s_gpr[dst] = d;
  if (sc) s_gpr_s[dst] = {*sc, int32_t(written), s_gen};
  else s_gpr_s[dst].gen = 0;
}

void psx_pgxp_muldiv(const CPUState*, uint32_t word, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
  if (!g_pgxp_active) return;
  // Clearing both results first makes each early return below leave plain shadows and no stale
  // scalars.
  s_gpr[32] = plain(hi);
  s_gpr[33] = plain(lo);
  s_gpr_s[32].gen = s_gpr_s[33].gen = 0;
  if (!s_cpu_mode) return;
  const uint32_t fn = word & 63, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
  const bool is_unsigned = fn == 0x19 || fn == 0x1B;
  // scalar_of and the fallback read operands as signed, which differs from an unsigned operation
  // once a top bit is set.
  if (is_unsigned && (int32_t(a) < 0 || int32_t(b) < 0)) return;
  const auto sa = scalar_of(rs, a), sb = scalar_of(rt, b);
  if (!sa && !sb) return;
  const double x = sa ? *sa : rs ? double(int32_t(a)) : 0.0, y = sb ? *sb : rt ? double(int32_t(b)) : 0.0;
  if (fn == 0x18 || fn == 0x19) {
    const int64_t p = int64_t(int32_t(a)) * int64_t(int32_t(b));
    // The scalar is kept if the full product fits in LO: 2 times 3 gives 6, and with the first
    // operand at 2.5 the scalar is 7.5. HI stays plain.
    if (p == int64_t(int32_t(lo))) s_gpr_s[33] = {x * y, int32_t(lo), s_gen};
  } else if (fn == 0x1A || fn == 0x1B) {
    if (b == 0 || y == 0.0 || (a == 0x80000000u && b == 0xFFFFFFFFu)) return;
    // The quotient keeps the fraction that the integer division drops, so 7.0 / 2 is 3.5 while LO
    // holds 3.
    s_gpr_s[33] = {x / y, int32_t(lo), s_gen};
  }
}
