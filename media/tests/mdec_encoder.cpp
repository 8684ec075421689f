/*
 * Turns synthetic pictures into the word streams that the decoder tests feed to the device. Each
 * picture is cut into 8x8 blocks, which go through a floating-point DCT, are divided by the tables
 * below and become run/level halfwords closed by 0xFE00. The command builder packs these into
 * words, and the stream builder puts the table uploads in front. The same quantisation tables
 * divide here and travel in the stream, so an edit to one reaches both sides. No state survives a
 * call: equal arguments give equal streams.
 */
#include "media/tests/mdec_encoder.h"

#include <algorithm>
#include <cmath>

namespace {

// Usual zigzag, row-major (row = vertical frequency).
const uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Orthonormal 8-point DCT factor for frequency u at sample x. Applied in both directions, it turns
// a flat block of value v into f[0] = 8 * v.
double basis(int u, int x) {
  double c = u == 0 ? std::sqrt(0.5) : 1.0;
  return 0.5 * c * std::cos((2 * x + 1) * u * M_PI / 16.0);
}

// The level is clamped before masking so that a large value cannot wrap its sign. word(1, -1) is
// 0x07FF.
uint16_t word(int run_or_scale, int c) {
  c = std::clamp(c, -512, 511);
  return static_cast<uint16_t>(run_or_scale << 10 | (c & 0x3FF));
}

// One 8x8 block of samples (-128..127, row-major) into halfwords, ended by 0xFE00.
void encode_block(const double* samples, const uint8_t* table, int qscale, std::vector<uint16_t>& out) {
  double f[64];
  for (int v = 0; v < 8; v++) {
    for (int u = 0; u < 8; u++) {
      double s = 0;
      for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) s += samples[y * 8 + x] * basis(u, x) * basis(v, y);
      }
      f[v * 8 + u] = s;
    }
  }
  // DC is divided by table[0] alone; the scale only rides in the top six bits.
  out.push_back(word(qscale, static_cast<int>(std::lround(f[0] / std::max<int>(table[0], 1)))));
  int run = 0;
  for (int p = 1; p < 64; p++) {
    // The table is indexed by zigzag position, f by row-major place. qscale must be at least 1
    // because it divides: with entry 16 and scale 4, a coefficient of 20 gives 160 / 64 = 2.5,
    // stored as 3, while 3 gives 0.375 and only lengthens the run.
    int m = table[p] * qscale;
    int c = static_cast<int>(std::lround(8.0 * f[kZigzag[p]] / m));
    if (c == 0) {
      run++;
      continue;
    }
    out.push_back(word(run, c));
    run = 0;
  }
  // Trailing zeros are left to the end code. A run reaches 62 at most, so no AC word can equal
  // 0xFE00, whose top six bits hold 63.
  out.push_back(0xFE00);
}

}  // namespace

// With entry 0 at 2, flat samples of -128 to 127 give DC levels of -512 to 508, which just fit ten
// bits.
const uint8_t kMdecTestQuantLuma[64] = {
    2,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};
const uint8_t kMdecTestQuantChroma[64] = {
    2,  18, 20, 24, 28, 30, 32, 36, 18, 18, 24, 26, 30, 32, 36, 40, 20, 24, 28, 30, 32, 36,
    36, 40, 24, 24, 28, 30, 32, 36, 40, 44, 24, 28, 30, 32, 34, 38, 44, 50, 28, 30, 32, 34,
    38, 44, 50, 60, 28, 30, 32, 36, 40, 48, 58, 70, 30, 32, 36, 40, 48, 58, 70, 84,
};

const uint16_t kMdecTestScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82,
    0x7D8A, 0x6A6E, 0x471D, 0x18F9, 0xE707, 0xB8E3, 0x9592, 0x8276,
    0x7642, 0x30FC, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FC, 0x7642,
    0x6A6E, 0xE707, 0x8276, 0xB8E3, 0x471D, 0x7D8A, 0x18F9, 0x9592,
    0x5A82, 0xA57E, 0xA57E, 0x5A82, 0x5A82, 0xA57E, 0xA57E, 0x5A82,
    0x471D, 0x8276, 0x18F9, 0x6A6E, 0x9592, 0xE707, 0x7D8A, 0xB8E3,
    0x30FC, 0x89BE, 0x7642, 0xCF04, 0xCF04, 0x7642, 0x89BE, 0x30FC,
    0x18F9, 0xB8E3, 0x6A6E, 0x8276, 0x7D8A, 0x9592, 0x471D, 0xE707,
};

// Macroblocks run down each column before moving right, as Cr, Cb, Y1-Y4. Both dimensions must be
// multiples of 16, or pixels outside the picture are read.
std::vector<uint16_t> mdec_test_encode_rgb(const uint8_t* rgb, int w, int h, int qscale) {
  std::vector<uint16_t> out;
  for (int mx = 0; mx < w; mx += 16) {
    for (int my = 0; my < h; my += 16) {
      double y[4][64], cr[64] = {}, cb[64] = {};
      for (int py = 0; py < 16; py++) {
        for (int px = 0; px < 16; px++) {
          const uint8_t* p = rgb + ((my + py) * w + mx + px) * 3;
          double r = p[0], g = p[1], b = p[2];
          double luma = 0.299 * r + 0.587 * g + 0.114 * b;
          y[(px >= 8) + 2 * (py >= 8)][(py & 7) * 8 + (px & 7)] = luma - 128;
          // Four pixels add a quarter each, hence the zeroed arrays.
          cr[(py / 2) * 8 + px / 2] += (r - luma) / 1.402 / 4;
          cb[(py / 2) * 8 + px / 2] += (b - luma) / 1.772 / 4;
        }
      }
      encode_block(cr, kMdecTestQuantChroma, qscale, out);
      encode_block(cb, kMdecTestQuantChroma, qscale, out);
      for (auto& block : y) encode_block(block, kMdecTestQuantLuma, qscale, out);
    }
  }
  return out;
}

std::vector<uint16_t> mdec_test_encode_mono(const uint8_t* grey, int w, int h, int qscale) {
  std::vector<uint16_t> out;
  for (int bx = 0; bx < w; bx += 8) {
    for (int by = 0; by < h; by += 8) {
      double s[64];
      for (int i = 0; i < 64; i++) s[i] = grey[(by + i / 8) * w + bx + i % 8] - 128.0;
      encode_block(s, kMdecTestQuantLuma, qscale, out);
    }
  }
  return out;
}

std::vector<uint32_t> mdec_test_decode_command(const std::vector<uint16_t>& params, uint32_t depth, bool is_signed,
                                               bool bit15) {
  std::vector<uint16_t> padded = params;
  if (padded.size() % 2) padded.push_back(0xFE00);
  std::vector<uint32_t> words;
  words.push_back(1u << 29 | depth << 27 | uint32_t{is_signed} << 26 | uint32_t{bit15} << 25 |
                  static_cast<uint32_t>(padded.size() / 2));
  // Without the cast, the upper halfword would be shifted as a signed int.
  for (size_t i = 0; i < padded.size(); i += 2) words.push_back(padded[i] | uint32_t{padded[i + 1]} << 16);
  return words;
}

std::vector<uint32_t> mdec_test_stream(const std::vector<uint16_t>& params, uint32_t depth, bool is_signed,
                                       bool bit15) {
  std::vector<uint32_t> words;
  // Bit 0 announces a chrominance table after the luminance one.
  words.push_back(2u << 29 | 1);
  for (int i = 0; i < 64; i += 4) {
    words.push_back(kMdecTestQuantLuma[i] | kMdecTestQuantLuma[i + 1] << 8 | kMdecTestQuantLuma[i + 2] << 16 |
                    uint32_t{kMdecTestQuantLuma[i + 3]} << 24);
  }
  for (int i = 0; i < 64; i += 4) {
    words.push_back(kMdecTestQuantChroma[i] | kMdecTestQuantChroma[i + 1] << 8 | kMdecTestQuantChroma[i + 2] << 16 |
                    uint32_t{kMdecTestQuantChroma[i + 3]} << 24);
  }
  words.push_back(3u << 29);
  for (int i = 0; i < 64; i += 2) words.push_back(kMdecTestScale[i] | uint32_t{kMdecTestScale[i + 1]} << 16);
  std::vector<uint32_t> decode = mdec_test_decode_command(params, depth, is_signed, bit15);
  words.insert(words.end(), decode.begin(), decode.end());
  return words;
}

std::vector<uint8_t> mdec_test_picture_rgb(int w, int h, uint32_t seed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // Advances on bright squares too, so a pixel's noise depends only on the seed and its index.
      seed = seed * 1103515245u + 12345u;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
      p[2] = ((x / 8 + y / 8) % 2) ? 255 : static_cast<uint8_t>((seed >> 16) & 0x3F);
      if (x >= w / 2 && y >= h / 2) p[0] = p[1] = 255;  // saturated corner
    }
  }
  return rgb;
}
