// The precision layer's meeting point with the GTE (the screen FIFO, register writes, MVMVA and
// NCLIP) and with the GPU (per-vertex and per-word lookups).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "render/wide/pgxp_internal.h"
#include "runtime/core/gte_precision.h"

using namespace pgxp;

namespace {

// Carries precise screen coordinates from the GTE to the GPU. A projected vertex enters the shadow
// of the screen FIFO, a store copies it to the shadow of a memory word, and the GPU lookups later
// find it by address, accepting it only if the word still matches. Register writes replace shadows
// with plain integers so that old precision cannot survive them. MVMVA and NCLIP use the shadows
// as inputs, and wherever a check fails the integer result stands.
constexpr uint16_t kXY = PGXP_X_VALID | PGXP_Y_VALID;

PgxpWordMiss s_miss_ring[kMissRing];
uint64_t s_miss_seq = 0;

inline int16_t lo16(uint32_t v) { return int16_t(v & 0xFFFF); }
inline int16_t hi16(uint32_t v) { return int16_t(v >> 16); }

void fifo_shift() {
  // The order matters, as register 13 must be read before it is overwritten. The caller then fills
  // register 14 and copies it to 15.
  s_gte[12] = s_gte[13];
  s_gte[13] = s_gte[14];
}

void note_miss(uint32_t addr, uint32_t packet, const PGXPValue* s, uint8_t reason) {
  PgxpWordMiss& m = s_miss_ring[s_miss_seq & (kMissRing - 1)];
  m = PgxpWordMiss{};
  m.seq = s_miss_seq++;
  m.addr = addr;
  m.packet = packet;
  if (s) {
    m.shadow = s->value;
    m.flags = uint8_t(s->flags);
    m.live = current(*s);
  }
  m.reason = reason;
}

// Limits the result to a signed 28-bit range, which is -4096 to just under 4096 in 16.16. Rounding
// goes down, as an arithmetic shift does, so -0.5 becomes -1.
inline int32_t clamp28(double v) {
  if (v < -268435456.0) return -0x10000000;
  if (v > 268435455.0) return 0x0FFFFFFF;
  return int32_t(std::floor(v));
}

// The shared body of the vertex lookup and its probe; `counted` selects counters and outputs.
int precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* ox, int32_t* oy, uint16_t* oz,
                   bool counted) {
  // Returns 2 for a vertex traced through memory, 1 for one found by its word alone and 0 for
  // integer coordinates. The probe passes null outputs, so each write to them must stay behind the
  // counted test.
  if (counted) ++s_stats.lookups;
  int32_t cx = 0, cy = 0;
  uint16_t cz = 0, cflags = 0;
  int source = 0;
  if (s_enabled && address != 0xFFFFFFFFu) {
    const PGXPValue* s = shadow_at(address);
    if (s && current(*s) && (s->flags & kXY)) {
      if (s->value == word && (s->flags & kXY) == kXY) {
        cx = s->x16, cy = s->y16;
        cz = (s->flags & PGXP_Z_VALID) ? s->z : 0;
        cflags = s->flags & (PGXP_X_OFFCELL | PGXP_Y_OFFCELL | PGXP_UNCLAMPED);
        source = 2;
      } else if (counted) {
        // Also counts a live shadow whose word matches but which has only one valid half.
        ++s_stats.value_mismatch;
      }
    }
  }
  const auto integer = [&](uint16_t z) {
    if (counted) *ox = x * 65536, *oy = y * 65536, *oz = z;
    return 0;
  };
  if (!source) {
    int32_t gx, gy;
    // This lookup knows the word but not the address, and it yields no depth, so cz and cflags
    // stay 0.
    const int known = s_position_fallback && (counted ? gte_geometry_correction_lookup(word, &gx, &gy)
                                                      : gte_geometry_correction_lookup_probe(word, &gx, &gy));
    if (!known) {
      if (counted) ++s_stats.native;
      return integer(0);
    }
    cx = gx, cy = gy, source = 1;
  }
  // The GPU reads only 11 bits of each coordinate: undo a wrap the upper bits would add.
  if (x == (int32_t(word << 21) >> 21) && lo16(word) != x) cx = int32_t(uint32_t(cx) + (uint32_t(x - lo16(word)) << 16));
  if (y == (int32_t((word >> 16) << 21) >> 21) && hi16(word) != y)
    cy = int32_t(uint32_t(cy) + (uint32_t(y - hi16(word)) << 16));
  // An unclamped vertex may lie far from its saturated integer, so under preserved projection it
  // skips this test; the tolerance below still applies.
  if (!(s_preserve_projection && (cflags & PGXP_UNCLAMPED))) {
    if (!consistent(cx, x, cflags & PGXP_X_OFFCELL, in_range_11(word & 0xFFFF)) ||
        !consistent(cy, y, cflags & PGXP_Y_OFFCELL, in_range_11(word >> 16))) {
      if (counted) ++s_stats.trunc_reject, ++s_stats.native;
      return integer(0);
    }
  }
  if (!tolerance_ok(cx, x) || !tolerance_ok(cy, y)) {
    if (counted) ++s_stats.tolerance_reject, ++s_stats.native;
    // The position is refused but the depth is still usable. The return value is 0 as for a plain
    // integer vertex, so only a nonzero oz reveals it.
    if (source == 2 && cz) {
      if (counted) ++s_stats.depth_only;
      return integer(cz);
    }
    return integer(0);
  }
  if (counted) {
    ++(source == 2 ? s_stats.dataflow_hit : s_stats.fallback_hit);
    if (cz) ++s_stats.w_valid;
    *ox = cx, *oy = cy, *oz = cz;
  }
  return source;
}

// A precise MVMVA input from a control-register half holding `element`.
double matrix_input(uint32_t reg, int half, int16_t element) {
  const PGXPValue& s = s_gtc[reg];
  if (!current(s) || !(s.flags & (half ? PGXP_Y_VALID : PGXP_X_VALID))) return element;
  // The half must still hold the very element the operation used, otherwise the precise value
  // belongs to something else.
  if ((half ? hi16(s.value) : lo16(s.value)) != element) return element;
  const int32_t p = half ? s.y16 : s.x16;
  const double v = double(p) / 65536.0;
  if (s.flags & (half ? PGXP_Y_OFFCELL : PGXP_X_OFFCELL)) return (v > element - 1 && v < element + 2) ? v : element;
  return (p >> 16) == element ? v : element;
}

double data_input(uint32_t reg, int half, int16_t element, bool* precise) {
  const PGXPValue& s = s_gte[reg];
  if (!current(s) || !(s.flags & (half ? PGXP_Y_VALID : PGXP_X_VALID))) return element;
  if ((half ? hi16(s.value) : lo16(s.value)) != element) return element;
  const int32_t p = half ? s.y16 : s.x16;
  const double v = double(p) / 65536.0;
  const bool ok = (s.flags & (half ? PGXP_Y_OFFCELL : PGXP_X_OFFCELL)) ? (v > element - 1 && v < element + 2)
                                                                      : (p >> 16) == element;
  if (!ok) return element;
  *precise |= v != double(element);
  return v;
}

double ir_input(uint32_t reg, int16_t element, bool* precise) {
  const PgxpScalar& sc = s_gte_s[reg];
  const uint32_t v = uint32_t(int32_t(element));
  if (scalar_current(sc, v)) {
    *precise = true;
    return sc.precise;
  }
  const PGXPValue& s = s_gte[reg];
  // In the shadow the upper half must be nothing but the sign extension. For -3 the word is
  // 0xFFFFFFFD, so y16 has to be exactly 0xFFFF0000.
  if (current(s) && (s.flags & kXY) == kXY && s.value == v && uint32_t(s.y16) == (v & 0xFFFF0000u)) {
    *precise = true;
    return double(s.x16) / 65536.0;
  }
  return element;
}

double translation_input(uint32_t reg, int64_t tr12, bool* precise) {
  // The translation arrives multiplied by 4096, so 0x5000 stands for a register value of 5.
  // Precise results are scaled back up to match.
  const int64_t t = tr12 >> 12;
  const PgxpScalar& sc = s_gtc_s[reg];
  if (scalar_current(sc, uint32_t(t))) {
    *precise = true;
    return sc.precise * 4096.0;
  }
  const PGXPValue& s = s_gtc[reg];
  const uint32_t v = uint32_t(t);
  if (current(s) && (s.flags & kXY) == kXY && s.value == v && (v <= 0xFFFFu || v >= 0xFFFF8000u) &&
      uint32_t(s.y16) == (v & 0xFFFF0000u)) {
    *precise = true;
    return double(s.x16) / 65536.0 * 4096.0;
  }
  return double(tr12);
}

// Applies the same pair of tests as the vertex lookup, but against the full 16-bit half instead of
// the GPU's 11 bits.
bool gte_half_ok(const PGXPValue& s, int half) {
  const int32_t p = half ? s.y16 : s.x16;
  const int16_t h = half ? hi16(s.value) : lo16(s.value);
  const bool off = s.flags & (half ? PGXP_Y_OFFCELL : PGXP_X_OFFCELL);
  if (!(s_preserve_projection && (s.flags & PGXP_UNCLAMPED)) && !consistent(p, h, off, in_range_16(h))) return false;
  return tolerance_ok(p, h);
}

}  // namespace

// ---- the GTE ----

void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t z, uint32_t word) {
  if (!g_pgxp_active) return;
  ++s_stats.produced;
  fifo_shift();
  PGXPValue& s = s_gte[14];
  s.x16 = x16, s.y16 = y16, s.z = uint16_t(z);
  // A zero depth means that none is known, so the vertex then carries position only.
  s.flags = uint16_t(kXY | ((z & 0xFFFF) ? PGXP_Z_VALID : 0));
  s.value = word;
  s.gen = s_gen;
  // Register 15 reads as the newest FIFO entry, so each change to 14 has to be repeated there.
  s_gte[15] = s;
}

int pgxp_project_precise(int64_t mac_x, int64_t mac_y, int64_t mac_z, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int64_t aspect_num, int64_t aspect_den, int32_t* x16,
                         int32_t* y16) {
  // The MAC values carry 12 fraction bits, so this demands a depth of at least 1.0.
  if (aspect_den <= 0 || shift != 12 || mac_z < 4096) return 0;
  bool unclamped = false;
  // Normally the IR values must be the exact integer parts. A difference means saturation, which
  // is followed only under preserved projection.
  if (ir1 != (mac_x >> 12) || ir2 != (mac_y >> 12) || mac_z > 0x0FFFFFFF) {
    if (!s_preserve_projection) return 0;
    constexpr int64_t lo = -(int64_t(1) << 43), hi = (int64_t(1) << 43) - 1;
    if (mac_x < lo || mac_x > hi || mac_y < lo || mac_y > hi || mac_z < lo || mac_z > hi) return 0;
    const auto sat = [](int64_t v) { return v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v; };
    // The IR values must be exactly what saturating these MACs gives; anything else means the
    // inputs do not belong together.
    if (ir1 != sat(mac_x >> 12) || ir2 != sat(mac_y >> 12)) return 0;
    unclamped = true;
  }
  const uint32_t z12 = mac_z >= 0x10000000 ? 0xFFFF : uint32_t(mac_z >> 12);
  // Refuses depths at which the GTE division overflows, because the hardware result is then a
  // clamped quotient.
  if (sz3 != z12 || h >= 2 * uint32_t(mac_z >> 12)) return 0;
  // The 4096 scale cancels and leaves 16.16. With h = 320 and a depth of 640, q is 8; an X of 100
  // is 409600 in mac_x and gives 3276800, which is 50.0, before the offset is added.
  const double q = double(h) * 65536.0 / double(mac_z);
  const double x = double(mac_x) * q * double(aspect_num) / double(aspect_den) + ofx;
  const double y = double(mac_y) * q + ofy;
  if (x16) *x16 = clamp28(x);
  if (y16) *y16 = clamp28(y);
  // 2 tells the caller that the inputs had saturated.
  return unclamped ? 2 : 1;
}

int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t word) {
  const auto pass = [](int32_t p, int32_t h) {
    const int64_t d = int64_t(p) - int64_t(h) * 65536;
    // The wide window leaves out -1024 and 1023, the limits where the GTE saturates screen
    // coordinates and the integer says little about the true position.
    if (s_preserve_projection && h >= -1023 && h <= 1022) return d > -262144 && d < 327680;
    return (p >> 16) == h;
  };
  if (pass(x16, lo16(word)) && pass(y16, hi16(word))) {
    ++s_stats.ppp_produced;
    return 1;
  }
  ++s_stats.ppp_window_fallback;
  return 0;
}

// Works on the newest FIFO entry, so it has to follow the push of the same vertex. The depth goes
// into projection[2], where pgxp_get_unclamped_depth reads it; a later pgxp_gte_set_projection
// replaces the whole array.
void pgxp_gte_mark_unclamped(uint32_t z_unclamped) {
  if (!g_pgxp_active) return;
  s_gte[14].flags |= PGXP_UNCLAMPED;
  s_gte[14].projection[2] = float(z_unclamped);
  s_gte[15] = s_gte[14];
}

void pgxp_gte_set_projection(const float record[4]) {
  if (!g_pgxp_active || !s_projection_tracking || !record) return;
  s_gte[14].flags |= PGXP_PROJECTION;
  std::memcpy(s_gte[14].projection, record, sizeof s_gte[14].projection);
  s_gte[15] = s_gte[14];
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t word) {
  // Tests suppression only, so register shadows follow writes even while the layer is disabled.
  if (s_suppress || reg > 31) return;
  if (reg == 15) {
    // Writing register 15 pushes the FIFO rather than replacing an entry.
    fifo_shift();
    s_gte[14] = plain(word);
    s_gte[15] = s_gte[14];
    return;
  }
  s_gte[reg] = plain(word);
  if (reg == 14) s_gte[15] = s_gte[14];
}

void pgxp_gte_op_end(uint32_t op) {
  // Scalars are dropped after an operation because its results have replaced the registers they
  // described.
  s_gte_s[24].gen = 0;
  // NCLIP and the two depth averages leave IR1 to IR3 and MAC1 to MAC3 alone, and MVMVA has just
  // set those scalars in pgxp_gte_mvmva.
  if (op == 0x06 || op == 0x12 || op == 0x2D || op == 0x2E) return;
  for (uint32_t r : {8u, 9u, 10u, 11u, 25u, 26u, 27u}) s_gte_s[r].gen = 0;
}

void pgxp_gte_mvmva(const PgxpMvmvaRecord* m) {
  if (!g_pgxp_active || !m) return;
  for (int n = 0; n < 3; ++n) {
    // The integer results go in first and the scalars are dropped, so each early exit below leaves
    // a correct integer state.
    s_gte[25 + n] = plain(uint32_t(m->mac[n]));
    s_gte[9 + n] = plain(uint32_t(m->ir[n]));
    s_gte_s[25 + n].gen = s_gte_s[9 + n].gen = 0;
  }
  if (!s_cpu_mode || m->mx > 2 || m->cv == 2) return;
  bool precise = false;
  const uint32_t base = uint32_t(m->mx) * 8;
  double mat[9];
  for (int i = 0; i < 9; ++i) {
    // A control register packs two elements: element 5 is the upper half of base + 2, and element
    // 8 is the lower half of base + 4.
    mat[i] = matrix_input(base + uint32_t(i) / 2, i & 1, m->matrix[i]);
    precise |= mat[i] != double(m->matrix[i]);
  }
  double vec[3];
  if (m->v <= 2) {
    // Vectors 0 to 2 take two data registers each, with X and Y packed in the first and Z in the
    // second; the alternative reads IR1 to IR3.
    vec[0] = data_input(2 * uint32_t(m->v), 0, m->vector[0], &precise);
    vec[1] = data_input(2 * uint32_t(m->v), 1, m->vector[1], &precise);
    vec[2] = data_input(2 * uint32_t(m->v) + 1, 0, m->vector[2], &precise);
  } else {
    for (int i = 0; i < 3; ++i) vec[i] = ir_input(9 + uint32_t(i), m->vector[i], &precise);
  }
  double tr[3] = {0, 0, 0};
  if (m->cv < 2) {
    // The translation registers start at 5 and the background colour at 13. A cv of 3 adds
    // nothing.
    const uint32_t tbase = m->cv == 0 ? 5 : 13;
    for (int i = 0; i < 3; ++i) tr[i] = translation_input(tbase + uint32_t(i), m->translation[i], &precise);
  }
  if (!precise) return;
  static constexpr uint32_t kMacBits[3][2] = {{30, 27}, {29, 26}, {28, 25}};
  static constexpr uint32_t kIrBit[3] = {24, 23, 22};
  for (int r = 0; r < 3; ++r) {
    // On MAC overflow the hardware value has wrapped and the precise sum would no longer describe
    // it.
    if (m->flag & ((1u << kMacBits[r][0]) | (1u << kMacBits[r][1]))) continue;
    const int64_t isum = m->translation[r] + int64_t(m->matrix[3 * r]) * m->vector[0] +
                         int64_t(m->matrix[3 * r + 1]) * m->vector[1] + int64_t(m->matrix[3 * r + 2]) * m->vector[2];
    // Redoes the integer sum from the recorded inputs. Unless it reproduces the hardware result,
    // the precise sum would describe a different calculation.
    if ((isum >> m->shift) != m->mac[r]) continue;
    double p = tr[r] + mat[3 * r] * vec[0] + mat[3 * r + 1] * vec[1] + mat[3 * r + 2] * vec[2];
    // With a matrix element of 4096, an input of 10.5 and a translation of 5 the sum is 63488,
    // which gives 15.5 where the integer path has 15.
    if (m->shift == 12) p /= 4096.0;
    s_gte_s[25 + r] = {p, m->mac[r], s_gen};
    // IR receives the precise value only if it was not saturated and equals MAC.
    if (!(m->flag & (1u << kIrBit[r])) && m->ir[r] == m->mac[r]) s_gte_s[9 + r] = {p, m->ir[r], s_gen};
  }
}

// Succeeds only if all three vertices are live, match their words and pass both halves; mixing
// precise and integer corners could turn the sign.
int pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* out) {
  if (!g_pgxp_active) return 0;
  int64_t x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    const PGXPValue& s = s_gte[12 + i];
    if (!current(s) || (s.flags & kXY) != kXY || s.value != sxy[i]) return 0;
    if (!gte_half_ok(s, 0) || !gte_half_ok(s, 1)) return 0;
    x[i] = s.x16, y[i] = s.y16;
  }
  ++s_stats.nclip_precise;
  // The products carry 32 fraction bits, so a triangle that gives 1 in whole pixels gives 2 to the
  // power of 32 here.
  if (out) *out = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
  return 1;
}

int pgxp_get_gte_sxy_checked(uint32_t index, uint32_t word, int check_word, int32_t* x16, int32_t* y16) {
  if (index > 3) return 0;
  const PGXPValue& s = s_gte[12 + index];
  if (!current(s) || (s.flags & kXY) != kXY || (check_word && s.value != word)) return 0;
  if (x16) *x16 = s.x16;
  if (y16) *y16 = s.y16;
  return 1;
}

int pgxp_get_gte_sxy(uint32_t index, int32_t* x16, int32_t* y16) {
  return pgxp_get_gte_sxy_checked(index, 0, 0, x16, y16);
}

int pgxp_get_gte_projection(uint32_t index, uint32_t word, float out[4]) {
  if (index > 3 || !s_enabled || !s_projection_tracking) return 0;
  const PGXPValue& s = s_gte[12 + index];
  if (!current(s) || s.value != word || (s.flags & (kXY | PGXP_PROJECTION)) != (kXY | PGXP_PROJECTION)) return 0;
  if (out) std::memcpy(out, s.projection, sizeof s.projection);
  return 1;
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
  if (!g_pgxp_active) return;
  uint64_t bit = 0;
  PGXPValue* m = shadow_at(address, &bit);
  if (!m) return;
  ck_note(m, bit);
  // A register that is not live leaves the old memory shadow in place; readers compare its value
  // with the word before using it.
  if (!current(s_gte[reg & 31])) return;
  *m = s_gte[reg & 31];
  ++s_stats.swc2_stores;
}

// ---- the GPU ----

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* x16, int32_t* y16,
                            uint16_t* z) {
  return precise_vertex(address, word, x, y, x16, y16, z, true);
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y) {
  return precise_vertex(address, word, x, y, nullptr, nullptr, nullptr, false);
}

int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z) {
  // Tests s_enabled rather than the active flag, so lookups go on during suppression.
  if (!s_enabled) return 0;
  ++s_stats.word_lookups;
  const PGXPValue* s = shadow_at(address);
  if (!s || !current(*s)) {
    ++s_stats.word_untracked;
    note_miss(address, word, s, 1);
    return 0;
  }
  if (s->value != word) {
    ++s_stats.word_mismatch;
    note_miss(address, word, s, 2);
    return 0;
  }
  if ((s->flags & kXY) != kXY) {
    ++s_stats.word_partial;
    note_miss(address, word, s, 3);
    return 0;
  }
  const uint16_t depth = (s->flags & PGXP_Z_VALID) ? s->z : 0;
  if (x16) *x16 = s->x16;
  if (y16) *y16 = s->y16;
  if (z) *z = depth;
  // A word without depth counts as a miss, yet the coordinates have been written by then, so the
  // caller must go by the return value.
  if (depth) {
    ++s_stats.word_hit;
    return 1;
  }
  ++s_stats.word_no_z;
  note_miss(address, word, s, 4);
  return 0;
}

uint64_t pgxp_word_miss_ring(const PgxpWordMiss** ring, uint32_t* capacity) {
  if (ring) *ring = s_miss_ring;
  if (capacity) *capacity = kMissRing;
  return s_miss_seq;
}

float pgxp_get_unclamped_depth(uint32_t address, uint32_t word) {
  // 0 means that no depth is available.
  if (!g_pgxp_active || !s_preserve_projection) return 0.0f;
  const PGXPValue* s = shadow_at(address);
  if (!s || !current(*s) || s->value != word) return 0.0f;
  if ((s->flags & (PGXP_Z_VALID | PGXP_UNCLAMPED)) != (PGXP_Z_VALID | PGXP_UNCLAMPED)) return 0.0f;
  return s->projection[2];
}

int pgxp_load_projection(uint32_t address, uint32_t word, float out[4]) {
  if (!s_enabled || !s_projection_tracking) return 0;
  const PGXPValue* s = shadow_at(address);
  if (!s || !current(*s) || s->value != word || (s->flags & (kXY | PGXP_PROJECTION)) != (kXY | PGXP_PROJECTION))
    return 0;
  if (out) std::memcpy(out, s->projection, sizeof s->projection);
  return 1;
}

int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t gte_word, uint32_t stored_word) {
  // Only bits 11 to 15 of each half may differ, which allows a program to keep flags there while
  // the bits the GPU reads stay the same.
  if (!g_pgxp_active || reg < 12 || reg > 15 || (address & 3) || ((gte_word ^ stored_word) & 0x07FF07FFu)) return 0;
  const PGXPValue& r = s_gte[reg];
  if (!current(r) || r.value != gte_word || !r.z ||
      (r.flags & (kXY | PGXP_Z_VALID)) != (kXY | PGXP_Z_VALID))
    return 0;
  // Moves the precise value along with its integer. When 0x0064 is stored as 0x0864, 100.25
  // becomes 2148.25, and the wrap correction in precise_vertex later takes the 2048 off again.
  const int64_t nx = int64_t(r.x16) + (int64_t(lo16(stored_word)) - lo16(gte_word)) * 65536;
  const int64_t ny = int64_t(r.y16) + (int64_t(hi16(stored_word)) - hi16(gte_word)) * 65536;
  // Refuses a result that no longer fits in 32 bits, before the memory shadow is touched.
  if (nx != int32_t(nx) || ny != int32_t(ny)) return 0;
  uint64_t bit = 0;
  PGXPValue* m = shadow_at(address, &bit);
  if (!m) return 0;
  ck_note(m, bit);
  *m = r;
  m->value = stored_word;
  m->x16 = int32_t(nx), m->y16 = int32_t(ny);
  return 1;
}
