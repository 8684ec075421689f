// gte_case_gen OUT.c HEADER: writes the cases of the gte_random guest program as guest C source: random
// register sets for every GTE command with sf and lm both ways (MVMVA with random matrix, vector and
// translation), each with the registers the command leaves behind as the formulas of the public
// hardware notes give them. The model below is written from those formulas alone, so the guest
// checks the machine's GTE against an independent statement of the hardware.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/atomic_file.h"

namespace {

// ---- The formulas ----

constexpr int64_t kMax44 = (int64_t{1} << 43) - 1, kMin44 = -(int64_t{1} << 43);

struct Gte {
  uint32_t d[32];  // data registers as MFC2 reads them
  uint32_t c[32];  // control registers as CFC2 reads them
  uint32_t flag;
  bool sf, lm;

  int16_t s16(uint32_t w, int hi) const { return static_cast<int16_t>(hi ? w >> 16 : w); }
  int64_t vx(int n) const { return n == 3 ? ir(1) : s16(d[2 * n], 0); }
  int64_t vy(int n) const { return n == 3 ? ir(2) : s16(d[2 * n], 1); }
  int64_t vz(int n) const { return n == 3 ? ir(3) : s16(d[2 * n + 1], 0); }
  int64_t ir(int n) const { return static_cast<int32_t>(d[8 + n]); }
  int64_t ir0() const { return static_cast<int32_t>(d[8]); }
  // Matrix element (row r, column k, 0-based) of the matrix whose first control word is base.
  int64_t m(int base, int r, int k) const {
    const int e = r * 3 + k;
    return s16(c[base + e / 2], e & 1);
  }
  int64_t ctrl32(int n) const { return static_cast<int32_t>(c[n]); }
  uint8_t rgbc(int i) const { return static_cast<uint8_t>(d[6] >> (8 * i)); }

  // Each addition checks bits 30-25 (MAC n) against 44 bits, then the sum keeps 44 bits.
  int64_t check44(int n, int64_t x) {
    if (x > kMax44) flag |= 1u << (31 - n);
    if (x < kMin44) flag |= 1u << (28 - n);
    return x;
  }
  static int64_t wrap44(int64_t x) { return static_cast<int64_t>(static_cast<uint64_t>(x) << 20) >> 20; }
  int64_t sum44(int n, int64_t t, int64_t a, int64_t b, int64_t c3) {
    t = wrap44(check44(n, t + a));
    t = wrap44(check44(n, t + b));
    return wrap44(check44(n, t + c3));
  }
  int sh() const { return sf ? 12 : 0; }
  // IRn saturation reads the 32-bit MAC register.
  void set_ir(int n, int64_t mac, bool lm_floor) {
    const int32_t v = static_cast<int32_t>(mac);
    const int32_t lo = lm_floor ? 0 : -0x8000;
    int32_t r = v;
    if (v < lo) r = lo, flag |= 1u << (25 - n);
    if (v > 0x7FFF) r = 0x7FFF, flag |= 1u << (25 - n);
    d[8 + n] = static_cast<uint32_t>(r);
  }
  void set_mac_ir(int n, int64_t sum) {
    d[24 + n] = static_cast<uint32_t>(sum >> sh());
    set_ir(n, static_cast<int32_t>(d[24 + n]), lm);
  }
  int64_t mac(int n) const { return static_cast<int32_t>(d[24 + n]); }
  void push_colour() {
    uint32_t rgb = static_cast<uint32_t>(rgbc(3)) << 24;
    for (int n = 1; n <= 3; ++n) {
      int32_t v = static_cast<int32_t>(d[24 + n]) >> 4;
      if (v < 0) v = 0, flag |= 1u << (22 - n);
      if (v > 0xFF) v = 0xFF, flag |= 1u << (22 - n);
      rgb |= static_cast<uint32_t>(v) << (8 * (n - 1));
    }
    d[20] = d[21];
    d[21] = d[22];
    d[22] = rgb;
  }
  void mac0(int64_t v) {
    if (v > INT32_MAX) flag |= 1u << 16;
    if (v < INT32_MIN) flag |= 1u << 15;
    d[24] = static_cast<uint32_t>(v);
  }

  // [MAC] = (T*1000h + M*V) SAR (sf*12), [IR] = [MAC]
  // Results are stored only after all three sums are formed (the vector may be IR1-IR3).
  void store3(const int64_t sum[3]) {
    for (int n = 1; n <= 3; ++n) set_mac_ir(n, sum[n - 1]);
  }
  void mat_vec(int base, int vec, const int64_t t[3]) {
    int64_t sum[3];
    for (int n = 1; n <= 3; ++n)
      sum[n - 1] = sum44(n, t[n - 1] * 0x1000, m(base, n - 1, 0) * vx(vec), m(base, n - 1, 1) * vy(vec),
                         m(base, n - 1, 2) * vz(vec));
    store3(sum);
  }
  void light(int vec) {
    const int64_t zero[3] = {0, 0, 0};
    mat_vec(8, vec, zero);
  }
  void light_colour() {
    const int64_t bk[3] = {ctrl32(13), ctrl32(14), ctrl32(15)};
    mat_vec(16, 3, bk);
  }
  // MAC+(FC-MAC)*IR0: [IR] = ((FC SHL 12) - MAC) SAR (sf*12) saturated as with lm=0, then
  // [MAC] = ([IR] * IR0 + MAC) SAR (sf*12).
  void depth_cue(const int64_t mv[3]) {
    int64_t diff[3];
    for (int n = 1; n <= 3; ++n) {
      diff[n - 1] = wrap44(check44(n, ctrl32(20 + n) * 0x1000 - mv[n - 1])) >> sh();
      set_ir(n, static_cast<int32_t>(diff[n - 1]), false);
    }
    for (int n = 1; n <= 3; ++n) set_mac_ir(n, wrap44(ir(n) * ir0() + mv[n - 1]));
  }
  void colour_products(int64_t out[3]) {
    for (int n = 1; n <= 3; ++n) out[n - 1] = int64_t{rgbc(n - 1)} * ir(n) << 4;
  }

  static uint32_t unr(uint32_t h, uint32_t sz3) {
    int z = 0;
    while (z < 16 && !(sz3 & (0x8000u >> z))) ++z;
    const int64_t n = int64_t{h} << z;
    int64_t dd = int64_t{sz3} << z;
    const int i = static_cast<int>((dd - 0x7FC0) >> 7);
    const int64_t t = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    const int64_t u = (t > 0 ? t : 0) + 0x101;
    dd = (0x2000080 - dd * u) >> 8;
    dd = (0x80 + dd * u) >> 8;
    const int64_t q = (n * dd + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFF : static_cast<uint32_t>(q);
  }

  void rtp(int vec, bool last) {
    const int64_t tr[3] = {ctrl32(5), ctrl32(6), ctrl32(7)};
    int64_t s[3];
    for (int n = 1; n <= 3; ++n) {
      int64_t t = wrap44(check44(n, tr[n - 1] * 0x1000 + m(0, n - 1, 0) * vx(vec)));
      t = wrap44(check44(n, t + m(0, n - 1, 1) * vy(vec)));
      s[n - 1] = check44(n, t + m(0, n - 1, 2) * vz(vec));
      d[24 + n] = static_cast<uint32_t>(s[n - 1] >> sh());
    }
    set_ir(1, mac(1), lm);
    set_ir(2, mac(2), lm);
    // IR3 follows lm, its flag looks at MAC3 SAR 12 as if lm=0.
    const int32_t m3 = static_cast<int32_t>(mac(3)), lo = lm ? 0 : -0x8000;
    d[11] = static_cast<uint32_t>(m3 < lo ? lo : (m3 > 0x7FFF ? 0x7FFF : m3));
    const int32_t z12 = static_cast<int32_t>(s[2] >> 12);
    if (z12 < -0x8000 || z12 > 0x7FFF) flag |= 1u << 22;
    // SZ3 = MAC3 SAR ((1-sf)*12): from the 32-bit MAC3, so a sum past its range wraps first.
    int64_t sz = static_cast<int32_t>(d[27]) >> (12 - sh());
    if (sz < 0) sz = 0, flag |= 1u << 18;
    if (sz > 0xFFFF) sz = 0xFFFF, flag |= 1u << 18;
    d[16] = d[17], d[17] = d[18], d[18] = d[19], d[19] = static_cast<uint32_t>(sz);
    const uint32_t h = c[26] & 0xFFFF;
    uint32_t q;
    if (h < 2 * sz) {
      q = unr(h, static_cast<uint32_t>(sz));
    } else {
      q = 0x1FFFF;
      flag |= 1u << 17;
    }
    const int64_t x = int64_t{q} * ir(1) + ctrl32(24), y = int64_t{q} * ir(2) + ctrl32(25);
    for (int64_t v : {x, y}) {
      if (v > INT32_MAX) flag |= 1u << 16;
      if (v < INT32_MIN) flag |= 1u << 15;
    }
    int64_t sx = x >> 16, sy = y >> 16;
    if (sx < -0x400) sx = -0x400, flag |= 1u << 14;
    if (sx > 0x3FF) sx = 0x3FF, flag |= 1u << 14;
    if (sy < -0x400) sy = -0x400, flag |= 1u << 13;
    if (sy > 0x3FF) sy = 0x3FF, flag |= 1u << 13;
    d[12] = d[13], d[13] = d[14];
    d[14] = (static_cast<uint32_t>(sx) & 0xFFFF) | static_cast<uint32_t>(sy) << 16;
    if (!last) return;
    const int64_t dq = int64_t{q} * s16(c[27], 0) + ctrl32(28);
    mac0(dq);
    int64_t i0 = dq >> 12;
    if (i0 < 0) i0 = 0, flag |= 1u << 12;
    if (i0 > 0x1000) i0 = 0x1000, flag |= 1u << 12;
    d[8] = static_cast<uint32_t>(i0);
  }

  void avsz(int64_t zsf, int64_t sum) {
    const int64_t v = zsf * sum;
    mac0(v);
    int64_t otz = static_cast<int32_t>(v) >> 12;
    if (v > INT32_MAX) otz = 0x10000;
    if (v < INT32_MIN) otz = -1;
    if (otz < 0) otz = 0, flag |= 1u << 18;
    if (otz > 0xFFFF) otz = 0xFFFF, flag |= 1u << 18;
    d[7] = static_cast<uint32_t>(otz);
  }

  void run(uint32_t cmd) {
    sf = (cmd >> 19) & 1;
    lm = (cmd >> 10) & 1;
    flag = 0;
    int64_t mv[3];
    switch (cmd & 63) {
      case 0x01: rtp(0, true); break;
      case 0x30: rtp(0, false), rtp(1, false), rtp(2, true); break;
      case 0x06: {
        auto sx = [&](int i) { return int64_t{s16(d[12 + i], 0)}; };
        auto sy = [&](int i) { return int64_t{s16(d[12 + i], 1)}; };
        mac0(sx(0) * sy(1) + sx(1) * sy(2) + sx(2) * sy(0) - sx(0) * sy(2) - sx(1) * sy(0) - sx(2) * sy(1));
        break;
      }
      case 0x0C: {
        const int64_t d1 = m(0, 0, 0), d2 = m(0, 1, 1), d3 = m(0, 2, 2);
        const int64_t sum[3] = {ir(3) * d2 - ir(2) * d3, ir(1) * d3 - ir(3) * d1, ir(2) * d1 - ir(1) * d2};
        store3(sum);
        break;
      }
      case 0x10:
      case 0x2A:
        for (int pass = 0; pass < ((cmd & 63) == 0x2A ? 3 : 1); ++pass) {
          const uint32_t src = (cmd & 63) == 0x2A ? d[20] : d[6];
          for (int n = 0; n < 3; ++n) mv[n] = int64_t{(src >> (8 * n)) & 0xFF} << 16;
          depth_cue(mv);
          push_colour();
        }
        break;
      case 0x11:
        for (int n = 0; n < 3; ++n) mv[n] = ir(n + 1) << 12;
        depth_cue(mv);
        push_colour();
        break;
      case 0x12: {
        const int mx = (cmd >> 17) & 3, v = (cmd >> 15) & 3, cv = (cmd >> 13) & 3;
        int64_t mat[3][3];
        for (int r = 0; r < 3; ++r)
          for (int k = 0; k < 3; ++k) mat[r][k] = mx == 3 ? 0 : m(8 * mx, r, k);
        if (mx == 3) {  // garbage matrix: -R*10h, +R*10h, IR0, RT13 x3, RT22 x3
          const int64_t r16 = int64_t{rgbc(0)} << 4;
          const int64_t row[3][3] = {{-r16, r16, ir0()}, {m(0, 0, 2), m(0, 0, 2), m(0, 0, 2)},
                                     {m(0, 1, 1), m(0, 1, 1), m(0, 1, 1)}};
          for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) mat[r][k] = row[r][k];
        }
        const int tb = cv == 0 ? 5 : cv == 1 ? 13 : 21;
        const int64_t vec[3] = {vx(v), vy(v), vz(v)};
        int64_t sum[3];
        for (int n = 1; n <= 3; ++n) {
          const int64_t t = cv == 3 ? 0 : ctrl32(tb + n - 1) * 0x1000;
          if (cv != 2) {
            sum[n - 1] = sum44(n, t, mat[n - 1][0] * vec[0], mat[n - 1][1] * vec[1], mat[n - 1][2] * vec[2]);
            continue;
          }
          // FC: only the last two products reach MAC; the first term still raises its flags.
          const int64_t first = wrap44(check44(n, t + mat[n - 1][0] * vec[0])) >> sh();
          if (first < -0x8000 || first > 0x7FFF) flag |= 1u << (25 - n);
          int64_t s = wrap44(check44(n, mat[n - 1][1] * vec[1]));
          sum[n - 1] = wrap44(check44(n, s + mat[n - 1][2] * vec[2]));
        }
        store3(sum);
        break;
      }
      case 0x13:
      case 0x16:
      case 0x14:
      case 0x29:
        for (int v = 0; v < ((cmd & 63) == 0x16 ? 3 : 1); ++v) {
          if ((cmd & 63) == 0x13 || (cmd & 63) == 0x16) light(v);
          if ((cmd & 63) != 0x29) light_colour();
          colour_products(mv);
          depth_cue(mv);
          push_colour();
        }
        break;
      case 0x1B:
      case 0x3F:
      case 0x1C:
        for (int v = 0; v < ((cmd & 63) == 0x3F ? 3 : 1); ++v) {
          if ((cmd & 63) != 0x1C) light(v);
          light_colour();
          colour_products(mv);
          for (int n = 1; n <= 3; ++n) set_mac_ir(n, mv[n - 1]);
          push_colour();
        }
        break;
      case 0x1E:
      case 0x20:
        for (int v = 0; v < ((cmd & 63) == 0x20 ? 3 : 1); ++v) {
          light(v);
          light_colour();
          push_colour();
        }
        break;
      case 0x28:
        for (int n = 1; n <= 3; ++n) set_mac_ir(n, ir(n) * ir(n));
        break;
      case 0x2D: avsz(s16(c[29], 0), int64_t{d[17]} + d[18] + d[19]); break;
      case 0x2E: avsz(s16(c[30], 0), int64_t{d[16]} + d[17] + d[18] + d[19]); break;
      case 0x3D:
        for (int n = 1; n <= 3; ++n) set_mac_ir(n, ir(n) * ir0());
        push_colour();
        break;
      case 0x3E:
        for (int n = 1; n <= 3; ++n) set_mac_ir(n, (mac(n) << sh()) + ir(n) * ir0());
        push_colour();
        break;
    }
    if (flag & 0x7F87E000u) flag |= 0x80000000u;
    // The read-only mirrors: SXYP shows SXY2; IRGB/ORGB collapse IR1-IR3 to 5 bits each.
    d[15] = d[14];
    uint32_t rgb = 0;
    for (int n = 1; n <= 3; ++n) {
      const int32_t v = static_cast<int32_t>(d[8 + n]);
      rgb |= static_cast<uint32_t>(v < 0 ? 0 : v > 0xF80 ? 0x1F : v >> 7) << (5 * (n - 1));
    }
    d[28] = d[29] = rgb;
  }
};

// ---- Random register sets ----

uint32_t s_seed = 0x6E7E1234u;
uint32_t lcg() { return s_seed = s_seed * 1664525u + 1013904223u; }

// A value of random magnitude (so that small, saturating and overflowing sums all occur).
uint32_t shaped(int bits) {
  const int k = static_cast<int>(lcg() % static_cast<uint32_t>(bits + 1));
  uint32_t v = k == 32 ? lcg() : lcg() & ((1u << k) - 1);
  if (lcg() & 1) v = 0u - v;
  return bits == 32 ? v : v & ((bits == 16) ? 0xFFFFu : 0xFFFFFFFFu);
}
uint32_t pair16() { return shaped(16) | shaped(16) << 16; }
uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// The data registers the guest writes (SXYP and the mirrors after MAC3 are derived) and the
// registers it reads back afterwards, in table order.
constexpr int kDataIn[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
constexpr int kDataOut[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29};

Gte random_registers() {
  Gte g{};
  for (int n : kDataIn) {
    uint32_t v = pair16();
    if (n == 1 || n == 3 || n == 5 || (n >= 8 && n <= 11)) v = sext16(shaped(16));
    if (n == 7 || (n >= 16 && n <= 19)) v = shaped(16) & 0xFFFF;
    if (n == 6 || (n >= 20 && n <= 23)) v = lcg();
    if (n >= 24) v = shaped(32);
    g.d[n] = v;
  }
  for (int n = 0; n < 31; ++n) {
    uint32_t v = pair16();
    if (n == 4 || n == 12 || n == 20 || n == 26 || n == 27 || n == 29 || n == 30) v = sext16(shaped(16));
    if ((n >= 5 && n <= 7) || (n >= 13 && n <= 15) || (n >= 21 && n <= 25) || n == 28) v = shaped(32);
    g.c[n] = v;
  }
  // IR0 mostly within its interpolation range, so blends are seen unsaturated as well.
  if (lcg() & 1) g.d[8] = lcg() % 0x1001;
  return g;
}

void emit_words(std::string* out, const uint32_t* w, size_t n) {
  char buf[16];
  *out += "{";
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s0x%Xu", i ? "," : "", w[i]);
    *out += buf;
  }
  *out += "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gte_case_gen OUT.c HEADER\n");
    return 2;
  }
  constexpr uint32_t kCommands[] = {0x01, 0x30, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B,
                                    0x1C, 0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x3D, 0x3E, 0x3F};
  constexpr int kPerVariant = 4, kPerMvmva = 16;
  std::string table, dispatch;
  std::set<uint32_t> words;
  size_t count = 0;
  auto add_case = [&](uint32_t cmd, Gte g) {
    uint32_t data[27], ctrl[31], out[23];
    for (size_t k = 0; k < 27; ++k) data[k] = g.d[kDataIn[k]];
    for (int k = 0; k < 31; ++k) ctrl[k] = g.c[k];
    g.run(cmd);
    for (size_t k = 0; k < 22; ++k) out[k] = g.d[kDataOut[k]];
    out[22] = g.flag;
    table += "    {";
    char head[16];
    std::snprintf(head, sizeof head, "0x%Xu, ", cmd);
    table += head;
    emit_words(&table, data, 27);
    table += ", ";
    emit_words(&table, ctrl, 31);
    table += ", ";
    emit_words(&table, out, 23);
    table += "},\n";
    words.insert(cmd);
    ++count;
  };
  for (uint32_t op : kCommands) {
    for (uint32_t sflm = 0; sflm < 4; ++sflm) {
      for (int i = 0; i < (op == 0x12 ? kPerMvmva : kPerVariant); ++i) {
        uint32_t cmd = 0x4A000000u | op | (sflm & 1) << 19 | (sflm >> 1) << 10;
        if (op == 0x12) cmd |= (lcg() >> 8 & 63) << 13;  // mx, v, cv
        add_case(cmd, random_registers());
      }
    }
  }
  // Depth sums past MAC3's 32 bits (with sf=1 past 44 bits): RT's third row (0, 0, 1.0) and every
  // VZ 7FFFh on top of TRZ.
  constexpr struct {
    uint32_t sf, trz;
  } kDepthEdges[] = {{1, 0x7FFFF800u}, {0, 0x00100000u}, {0, 0x00080000u}};
  for (uint32_t op : {0x01u, 0x30u}) {
    for (const auto& e : kDepthEdges) {
      Gte g = random_registers();
      g.c[3] = 0;
      g.c[4] = 0x1000;
      g.c[7] = e.trz;
      for (int n : {1, 3, 5}) g.d[n] = 0x7FFF;
      add_case(0x4A000000u | op | e.sf << 19, g);
    }
  }
  for (uint32_t w : words) {
    char line[96];
    std::snprintf(line, sizeof line, "    case 0x%Xu: __asm__ volatile(\"nop\\n.word 0x%X\\nnop\\nnop\"); break;\n", w, w);
    dispatch += line;
  }
  std::string src = "/* Generated by gte_case_gen: do not edit. */\n#include \"" + std::string(argv[2]) + "\"\n\n";
  src += "const struct gte_case gte_cases[] = {\n" + table + "};\n";
  src += "const unsigned gte_case_count = " + std::to_string(count) + "u;\n\n";
  src += "void gte_case_command(u32 cmd)\n{\n    switch (cmd) {\n" + dispatch + "    default: break;\n    }\n}\n";
  std::string error;
  if (!psx::atomic_write_file(argv[1], src.data(), src.size(), &error)) {
    std::fprintf(stderr, "gte_case_gen: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
