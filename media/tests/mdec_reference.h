// A plain scalar decoder written straight from the decoder's formulas, for bit-exact comparison.
// It works in the game's orientation (coefficients in the usual zigzag, the raw matrix untransposed),
// so it also checks the device's transposed layout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct MdecRefResult {
  std::vector<uint8_t> out;
  uint32_t stop_reason = 0;
  uint32_t units = 0;  // macroblocks (colour) or blocks (monochrome)
  uint32_t blocks = 0;
  uint32_t input_pos = 0;
};

struct MdecRefFormat {
  uint32_t depth;
  bool is_signed;
  bool bit15;
  int g_cr_mask;  // ~7 default decoder, ~31 source model
};

namespace mdec_ref {

inline const uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

inline int sext10(int h) { return (h & 0x200) ? (h & 0x3FF) - 1024 : (h & 0x3FF); }
inline int sext9(int v) { v &= 0x1FF; return v >= 256 ? v - 512 : v; }
// Dequantised in sixteenths, a non-zero value nudged half a step towards zero.
inline int dequant(int c, int m) {
  const int v = ((c * m) >> 3) * 16;
  return v - 8 * ((v > 0) - (v < 0));
}

// One block: samples[y * 8 + x] in -128..127; false when no block starts before the end.
inline bool block(const std::vector<uint16_t>& hw, uint32_t& pos, const uint8_t* q, const uint16_t* raw_scale,
                  int* samples) {
  while (pos < hw.size() && hw[pos] == 0xFE00) pos++;
  if (pos >= hw.size()) return false;
  int coef[64] = {};
  int dc = hw[pos++], scale = dc >> 10, c = sext10(dc);
  // Scale 0: unquantised, twice the value, no zigzag (position p is row-major index p).
  coef[0] = std::clamp(scale == 0 ? c * 32 : dequant(c, q[0] * 8), -16384, 16383);
  for (int p = 0; pos < hw.size();) {
    int h = hw[pos++];
    if (h == 0xFE00) break;
    p += (h >> 10) + 1;
    if (p > 63) break;
    c = sext10(h);
    const int v = scale == 0 ? c * 32 : dequant(c, q[p] * scale);
    coef[scale == 0 ? p : kZigzag[p]] = std::clamp(v, -16384, 16383);
    if (p == 63) break;
  }
  int mat[64], tmp[64];
  for (int i = 0; i < 64; i++) mat[i] = static_cast<int16_t>(raw_scale[i]) >> 3;
  for (int u = 0; u < 8; u++) {
    for (int y = 0; y < 8; y++) {
      int64_t s = 0x4000;
      for (int v = 0; v < 8; v++) s += int64_t{coef[v * 8 + u]} * mat[v * 8 + y];
      tmp[u * 8 + y] = static_cast<int16_t>(static_cast<int32_t>(s) >> 15);
    }
  }
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      int64_t s = 0x4000;
      for (int u = 0; u < 8; u++) s += int64_t{tmp[u * 8 + y]} * mat[u * 8 + x];
      samples[y * 8 + x] = std::clamp(sext9(static_cast<int>(static_cast<int32_t>(s) >> 15)), -128, 127);
    }
  }
  return true;
}

inline int channel(int v) { return std::clamp(sext9(v), -128, 127) + 128; }

inline void pixel(int y, int cr, int cb, const MdecRefFormat& f, std::vector<uint8_t>& out) {
  int r = channel(y + ((359 * cr + 128) >> 8));
  int g = channel(y + ((((-88 * cb) & ~31) + ((-183 * cr) & f.g_cr_mask) + 128) >> 8));
  int b = channel(y + ((454 * cb + 128) >> 8));
  if (f.depth == 2) {
    int x = f.is_signed ? 0x80 : 0;
    out.push_back(static_cast<uint8_t>(r ^ x));
    out.push_back(static_cast<uint8_t>(g ^ x));
    out.push_back(static_cast<uint8_t>(b ^ x));
    return;
  }
  auto five = [](int v) { return std::min((v + 4) >> 3, 31); };
  int h = five(r) | five(g) << 5 | five(b) << 10;
  if (f.bit15) h ^= 0x8000;
  if (f.is_signed) h ^= 0x4210;
  out.push_back(static_cast<uint8_t>(h));
  out.push_back(static_cast<uint8_t>(h >> 8));
}

inline void mono(const int* s, const MdecRefFormat& f, std::vector<uint8_t>& out) {
  for (int i = 0; i < 64; i += (f.depth == 1 ? 1 : 2)) {
    if (f.depth == 1) {
      out.push_back(static_cast<uint8_t>(f.is_signed ? s[i] : s[i] + 128));
      continue;
    }
    int a = std::min((s[i] + 136) >> 4, 15), b = std::min((s[i + 1] + 136) >> 4, 15);
    out.push_back(static_cast<uint8_t>((a | b << 4) ^ (f.is_signed ? 0x88 : 0)));
  }
}

}  // namespace mdec_ref

// The whole decode command in row-major 16x16 macroblocks (colour) or 8x8 blocks (monochrome).
inline MdecRefResult mdec_reference_decode(const std::vector<uint16_t>& hw, const uint8_t* ql, const uint8_t* qc,
                                           const uint16_t* raw_scale, const MdecRefFormat& f) {
  MdecRefResult r;
  uint32_t pos = 0;
  if (f.depth <= 1) {
    while (pos < hw.size()) {
      int s[64];
      if (!mdec_ref::block(hw, pos, ql, raw_scale, s)) break;
      r.blocks++;
      mdec_ref::mono(s, f, r.out);
      r.units++;
    }
    r.stop_reason = 1;
  } else {
    while (pos < hw.size()) {
      int s[6][64];
      int b = 0;
      for (; b < 6; b++) {
        if (!mdec_ref::block(hw, pos, b < 2 ? qc : ql, raw_scale, s[b])) break;
        r.blocks++;
      }
      if (b < 6) {
        r.stop_reason = 2 + b;
        break;
      }
      for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
          int c = (y / 2) * 8 + x / 2;
          mdec_ref::pixel(s[2 + (x > 7) + 2 * (y > 7)][(y % 8) * 8 + x % 8], s[0][c], s[1][c], f, r.out);
        }
      }
      r.units++;
    }
    if (r.stop_reason == 0) r.stop_reason = 1;
  }
  r.input_pos = pos;
  return r;
}
