// Decode pipeline: run-length decoding and dequantisation, the two-pass integer transform, YCbCr to
// RGB and packing into 4-, 8-, 15- or 24-bit output. The vector forms must match the reference
// definitions bit for bit; mdec_self_test proves it before the first decode.
#include <emmintrin.h>

#include <cstdio>
#include <cstring>

#include "diag/diag_services.h"
#include "media/mdec_internal.h"

const uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

static inline int mdec_sext10(uint32_t h) { return static_cast<int>((h & 0x3FF) ^ 0x200) - 0x200; }
static inline int mdec_sext9(int32_t v) { return static_cast<int>((static_cast<uint32_t>(v) & 0x1FF) ^ 0x100) - 0x100; }
static inline int mdec_clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }


// The zigzag position of each coefficient, rows of the block as the stream's coder sees them.
static const uint8_t kMdecZigzagOfRowMajor[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

// A coefficient with quantisation product m, in sixteenths; the rounding nudge moves a non-zero value
// half a step towards zero (a product under one step stays 0).
static inline int mdec_dequant(int c, int m) {
  const int v = ((c * m) >> 3) * 16;
  return v > 0 ? v - 8 : (v < 0 ? v + 8 : 0);
}

int mdec_rle_dequant(int16_t* block, const uint8_t* table, const uint16_t* halfwords, uint32_t* position,
                     uint32_t count, const uint8_t* order) {
  std::memset(block, 0, 64 * sizeof(int16_t));
  uint32_t pos = *position;
  if (pos >= count) return 0;
  while (pos < count && halfwords[pos] == 0xFE00) pos++;
  if (pos >= count) {
    *position = count;
    return 0;
  }
  uint32_t dc_word = halfwords[pos++];
  int scale = static_cast<int>(dc_word >> 10);
  // A scale of 0 leaves the block unquantised: each coefficient counts twice its value and lands in
  // the row-major place its position names, without the zigzag.
  const bool raw = scale == 0;
  int c = mdec_sext10(dc_word);
  int v = raw ? c * 32 : mdec_dequant(c, table[0] * 8);
  block[order[0]] = static_cast<int16_t>(mdec_clamp(v, -16384, 16383));
  uint32_t p = 0;
  while (pos < count) {
    uint32_t h = halfwords[pos++];
    if (h == 0xFE00) break;
    p += (h >> 10) + 1;
    if (p > 63) break;
    c = mdec_sext10(h);
    v = raw ? c * 32 : mdec_dequant(c, table[p] * scale);
    block[order[raw ? kMdecZigzagOfRowMajor[p] : p]] = static_cast<int16_t>(mdec_clamp(v, -16384, 16383));
    if (p == 63) break;
  }
  *position = pos;
  return 1;
}

// ---- Transform ----

void mdec_idct_reference(int16_t* block, const int16_t* scale) {
  int16_t tmp[64];
  for (int p = 0; p < 8; p++) {
    for (int k = 0; k < 8; k++) {
      uint32_t sum = 0;  // 32-bit two's complement, wrapping
      for (int j = 0; j < 8; j++) sum += static_cast<uint32_t>(block[p * 8 + j] * scale[k * 8 + j]);
      tmp[k * 8 + p] = static_cast<int16_t>(static_cast<int32_t>(sum + 0x4000) >> 15);
    }
  }
  for (int q = 0; q < 8; q++) {
    for (int k = 0; k < 8; k++) {
      uint32_t sum = 0x4000;
      for (int j = 0; j < 8; j++) sum += static_cast<uint32_t>(tmp[q * 8 + j] * scale[k * 8 + j]);
      block[q * 8 + k] = static_cast<int16_t>(mdec_clamp(mdec_sext9(static_cast<int32_t>(sum) >> 15), -128, 127));
    }
  }
}

void mdec_idct_dc_only(int16_t* block, const int16_t* scale) {
  int32_t dc = block[0];
  int32_t a[8];
  for (int q = 0; q < 8; q++) {
    a[q] = static_cast<int16_t>((dc * scale[q * 8] + 0x4000) >> 15);
  }
  for (int q = 0; q < 8; q++) {
    for (int k = 0; k < 8; k++) {
      int32_t s = a[q] * scale[k * 8] + 0x4000;
      block[q * 8 + k] = static_cast<int16_t>(mdec_clamp(mdec_sext9(s >> 15), -128, 127));
    }
  }
}

static inline void mdec_transpose8(const __m128i* r, __m128i* c) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  c[0] = _mm_unpacklo_epi64(b0, b4);
  c[1] = _mm_unpackhi_epi64(b0, b4);
  c[2] = _mm_unpacklo_epi64(b1, b5);
  c[3] = _mm_unpackhi_epi64(b1, b5);
  c[4] = _mm_unpacklo_epi64(b2, b6);
  c[5] = _mm_unpackhi_epi64(b2, b6);
  c[6] = _mm_unpacklo_epi64(b3, b7);
  c[7] = _mm_unpackhi_epi64(b3, b7);
}

// One pass over columns col[j] (element p of col[j] = input[p][j]): for each k the 8 sums
// sum_j input[p][j] * T[k][j] + 0x4000, as two vectors of 32-bit lanes (p 0-3 and 4-7).
static inline void mdec_idct_pass(const __m128i* col, const __m128i (*pairs)[4], __m128i* lo_out, __m128i* hi_out) {
  __m128i lo[4], hi[4];
  for (int jp = 0; jp < 4; jp++) {
    lo[jp] = _mm_unpacklo_epi16(col[2 * jp], col[2 * jp + 1]);
    hi[jp] = _mm_unpackhi_epi16(col[2 * jp], col[2 * jp + 1]);
  }
  const __m128i round = _mm_set1_epi32(0x4000);
  for (int k = 0; k < 8; k++) {
    __m128i sl = round, sh = round;
    for (int jp = 0; jp < 4; jp++) {
      sl = _mm_add_epi32(sl, _mm_madd_epi16(lo[jp], pairs[k][jp]));
      sh = _mm_add_epi32(sh, _mm_madd_epi16(hi[jp], pairs[k][jp]));
    }
    lo_out[k] = sl;
    hi_out[k] = sh;
  }
}

void mdec_idct_fast(int16_t* block, const int16_t* scale) {
  __m128i pairs[8][4];
  for (int k = 0; k < 8; k++) {
    for (int jp = 0; jp < 4; jp++) {
      int32_t pair;
      std::memcpy(&pair, scale + k * 8 + 2 * jp, 4);
      pairs[k][jp] = _mm_set1_epi32(pair);
    }
  }
  __m128i rows[8], cols[8], lo[8], hi[8];
  for (int i = 0; i < 8; i++) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8));
  mdec_transpose8(rows, cols);
  mdec_idct_pass(cols, pairs, lo, hi);
  // Row k of the intermediate holds p = 0..7, truncated (not saturated) to 16 bits.
  for (int k = 0; k < 8; k++) {
    __m128i l = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(lo[k], 15), 16), 16);
    __m128i h = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(hi[k], 15), 16), 16);
    rows[k] = _mm_packs_epi32(l, h);
  }
  mdec_transpose8(rows, cols);
  mdec_idct_pass(cols, pairs, lo, hi);
  // Vector k holds output column k over rows q: bits 15-23 as a 9-bit value, then the clamp.
  const __m128i max = _mm_set1_epi16(127), min = _mm_set1_epi16(-128);
  for (int k = 0; k < 8; k++) {
    __m128i l = _mm_srai_epi32(_mm_slli_epi32(lo[k], 8), 23);
    __m128i h = _mm_srai_epi32(_mm_slli_epi32(hi[k], 8), 23);
    rows[k] = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(l, h), max), min);
  }
  mdec_transpose8(rows, cols);
  for (int i = 0; i < 8; i++) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i * 8), cols[i]);
}

void idct_block_sse2(int16_t* block) { mdec_idct_fast(block, mdec.scale_table); }

// ---- Colour ----

void mdec_rgb_pixel(int y, int cr, int cb, int32_t g_cr_mask, uint8_t rgb[3]) {
  int r = y + ((359 * cr + 128) >> 8);
  int g = y + ((((-88 * cb) & ~31) + ((-183 * cr) & g_cr_mask) + 128) >> 8);
  int b = y + ((454 * cb + 128) >> 8);
  rgb[0] = static_cast<uint8_t>(mdec_clamp(mdec_sext9(r), -128, 127) ^ 0x80);
  rgb[1] = static_cast<uint8_t>(mdec_clamp(mdec_sext9(g), -128, 127) ^ 0x80);
  rgb[2] = static_cast<uint8_t>(mdec_clamp(mdec_sext9(b), -128, 127) ^ 0x80);
}

uint16_t mdec_pack15(const uint8_t rgb[3], int bit15, int is_signed) {
  uint32_t ch[3];
  for (int i = 0; i < 3; i++) {
    ch[i] = (rgb[i] + 4u) >> 3;
    if (ch[i] == 32) ch[i] = 31;
  }
  uint32_t h = ch[0] | ch[1] << 5 | ch[2] << 10;
  if (bit15) h ^= 0x8000;
  if (is_signed) h ^= 0x4210;
  return static_cast<uint16_t>(h);
}

uint8_t* emit_rgb_pixel(uint8_t* out, int y, int cr, int cb) {
  uint8_t rgb[3];
  mdec_rgb_pixel(y, cr, cb, ~7, rgb);
  if (mdec.output_depth == 2) {
    uint8_t x = mdec.output_signed ? 0x80 : 0;
    out[0] = rgb[0] ^ x;
    out[1] = rgb[1] ^ x;
    out[2] = rgb[2] ^ x;
    return out + 3;
  }
  uint16_t h = mdec_pack15(rgb, mdec.output_bit15, mdec.output_signed);
  out[0] = static_cast<uint8_t>(h);
  out[1] = static_cast<uint8_t>(h >> 8);
  return out + 2;
}

// Eight pixels' unsigned R, G, B; pixels 2i and 2i+1 share chroma sample i.
static inline void mdec_rgb8_row(const int16_t* y8, const int16_t* cb4, const int16_t* cr4, int32_t g_cr_mask,
                                 uint8_t* r8, uint8_t* g8, uint8_t* b8) {
  const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr4));
  __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb4));
  __m128i cr1 = _mm_unpacklo_epi16(cr, one), cb1 = _mm_unpacklo_epi16(cb, one);
  __m128i r_off = _mm_srai_epi32(_mm_madd_epi16(cr1, _mm_set1_epi32(359 | 128 << 16)), 8);
  __m128i b_off = _mm_srai_epi32(_mm_madd_epi16(cb1, _mm_set1_epi32(454 | 128 << 16)), 8);
  __m128i g_cb = _mm_and_si128(_mm_madd_epi16(cb1, _mm_set1_epi32(0xFFFF & -88)), _mm_set1_epi32(~31));
  __m128i g_cr = _mm_and_si128(_mm_madd_epi16(cr1, _mm_set1_epi32(0xFFFF & -183)), _mm_set1_epi32(g_cr_mask));
  __m128i g_off = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(g_cb, g_cr), _mm_set1_epi32(128)), 8);
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y8));
  const __m128i max = _mm_set1_epi16(127), min = _mm_set1_epi16(-128), bias = _mm_set1_epi16(128);
  __m128i offs[3] = {r_off, g_off, b_off};
  uint8_t* outs[3] = {r8, g8, b8};
  for (int i = 0; i < 3; i++) {
    __m128i o = _mm_packs_epi32(offs[i], offs[i]);  // offsets fit 16 bits
    o = _mm_unpacklo_epi16(o, o);
    __m128i v = _mm_add_epi16(y, o);
    v = _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);  // 9-bit wrap
    v = _mm_add_epi16(_mm_max_epi16(_mm_min_epi16(v, max), min), bias);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outs[i]), _mm_packus_epi16(v, zero));
  }
}

void mdec_encode_row24_sse2(const int16_t* y8, const int16_t* cb4, const int16_t* cr4, uint8_t xor_value,
                            uint8_t* out24) {
  uint8_t r[8], g[8], b[8];
  mdec_rgb8_row(y8, cb4, cr4, ~7, r, g, b);
  for (int i = 0; i < 8; i++) {
    out24[i * 3 + 0] = r[i] ^ xor_value;
    out24[i * 3 + 1] = g[i] ^ xor_value;
    out24[i * 3 + 2] = b[i] ^ xor_value;
  }
}

static void mdec_encode_row15(const int16_t* y8, const int16_t* cb4, const int16_t* cr4, int32_t g_cr_mask,
                              int bit15, int is_signed, uint8_t* out16) {
  uint8_t r[8], g[8], b[8];
  mdec_rgb8_row(y8, cb4, cr4, g_cr_mask, r, g, b);
  for (int i = 0; i < 8; i++) {
    uint8_t rgb[3] = {r[i], g[i], b[i]};
    uint16_t h = mdec_pack15(rgb, bit15, is_signed);
    out16[i * 2] = static_cast<uint8_t>(h);
    out16[i * 2 + 1] = static_cast<uint8_t>(h >> 8);
  }
}

// ---- Decode of one command ----

static int mdec_decode_block(int16_t* block, const uint8_t* table, uint32_t* position, uint32_t count) {
  const uint16_t* hw = reinterpret_cast<const uint16_t*>(mdec.params);
  if (!mdec_rle_dequant(block, table, hw, position, count, zigzag_to_linear)) return 0;
  mdec.decode_blocks++;
  return 1;
}

static void mdec_transform(int16_t* block) {
  for (int i = 1; i < 64; i++) {
    if (block[i] != 0) {
      mdec_idct_fast(block, mdec.scale_table);
      return;
    }
  }
  mdec_idct_dc_only(block, mdec.scale_table);
}

int decode_rle_block(int16_t* block, const uint8_t* table, uint32_t* position, uint32_t count) {
  if (!mdec_decode_block(block, table, position, count)) return 0;
  mdec_transform(block);
  return 1;
}

void mdec_pack_mono(const int16_t* block, int depth, int is_signed, uint8_t* out) {
  if (depth == 1) {
    for (int i = 0; i < 64; i++) out[i] = static_cast<uint8_t>(is_signed ? block[i] : block[i] ^ 0x80);
    return;
  }
  for (int i = 0; i < 32; i++) {
    int n0 = (block[2 * i] + 136) >> 4, n1 = (block[2 * i + 1] + 136) >> 4;
    if (n0 == 16) n0 = 15;
    if (n1 == 16) n1 = 15;
    uint8_t byte = static_cast<uint8_t>(n0 | n1 << 4);
    out[i] = is_signed ? byte ^ 0x88 : byte;
  }
}

uint32_t mdec_pack_row8(const int16_t* y8, const int16_t* cb4, const int16_t* cr4, int depth, int is_signed,
                        int bit15, int32_t g_cr_mask, uint8_t* out) {
  if (depth == 2 && g_cr_mask == ~7) {
    mdec_encode_row24_sse2(y8, cb4, cr4, is_signed ? 0x80 : 0, out);
    return 24;
  }
  if (depth != 2) {
    mdec_encode_row15(y8, cb4, cr4, g_cr_mask, bit15, is_signed, out);
    return 16;
  }
  uint8_t r[8], g[8], b[8];
  mdec_rgb8_row(y8, cb4, cr4, g_cr_mask, r, g, b);
  uint8_t x = is_signed ? 0x80 : 0;
  for (int i = 0; i < 8; i++) {
    out[i * 3] = r[i] ^ x;
    out[i * 3 + 1] = g[i] ^ x;
    out[i * 3 + 2] = b[i] ^ x;
  }
  return 24;
}

// Whether a whole block (padding, DC word, AC words up to its end) lies in params[*pos, count); if
// so *pos moves past it. The end is the one mdec_rle_dequant finds, so a block seen whole here
// decodes the same whether or not more input follows.
static int mdec_block_whole(const uint16_t* hw, uint32_t* pos, uint32_t count) {
  uint32_t p = *pos;
  while (p < count && hw[p] == 0xFE00) p++;
  if (p >= count) return 0;
  p++;
  for (uint32_t zigzag = 0; p < count;) {
    const uint32_t h = hw[p++];
    if (h != 0xFE00) zigzag += (h >> 10) + 1;
    if (h == 0xFE00 || zigzag >= 63) {
      *pos = p;
      return 1;
    }
  }
  return 0;
}

// Decodes one monochrome block from *pos and appends its pixels. 0 when the input ends before a
// block starts.
static int mdec_decode_mono(uint32_t* pos, uint32_t count) {
  const int depth = mdec.output_depth;
  int16_t block[64];
  if (!decode_rle_block(block, mdec.quant_luma, pos, count)) return 0;
  const uint32_t need = depth == 1 ? 64 : 32;
  if (mdec_grow_output(mdec.output_size + need)) {
    mdec_pack_mono(block, depth, mdec.output_signed, mdec.output + mdec.output_size);
    mdec.output_size += need;
  }
  mdec.decode_macroblocks++;
  return 1;
}

// The colour macroblock being received, decoded block by block as each arrives: Cr and Cb are kept,
// and each Y block's pixels go at once where the macroblock lands in the output (row by row, as
// channel 1 places it), so the data port hands them out before the macroblock is complete. Derived
// from the parameters: valid while `start` is decode_input_pos of the decode command in progress.
static struct {
  uint32_t start, pos;  // the macroblock's first halfword, the next block's
  int blocks;           // decoded so far: Cr, Cb, Y1-Y4
  bool valid, room;     // room: the output grew to hold the macroblock
  int16_t cr[64], cb[64];
} s_unit;

void mdec_decode_scan_reset() { s_unit.valid = false; }

static uint32_t mdec_unit_bytes() { return mdec.output_depth == 2 ? 768 : 512; }

static void mdec_unit_at(uint32_t pos) {
  if (s_unit.valid && s_unit.start == pos) return;
  s_unit.start = s_unit.pos = pos;
  s_unit.blocks = 0;
  s_unit.valid = true;
  s_unit.room = false;
}

// Decodes the next block of the macroblock; 0 when the input ends before it starts.
static int mdec_unit_block(uint32_t count) {
  const int b = s_unit.blocks;
  int16_t y[64];
  int16_t* block = b == 0 ? s_unit.cr : b == 1 ? s_unit.cb : y;
  if (!decode_rle_block(block, b < 2 ? mdec.quant_chroma : mdec.quant_luma, &s_unit.pos, count)) return 0;
  s_unit.blocks++;
  if (b == 2) s_unit.room = mdec_grow_output(mdec.output_size + mdec_unit_bytes()) != 0;
  if (b < 2 || !s_unit.room) return 1;
  const int k = b - 2, depth = mdec.output_depth;  // Y1-Y4: left or right half, top or bottom
  const uint32_t row = depth == 2 ? 24 : 16;         // bytes of 8 pixels
  uint8_t* out = mdec.output + mdec.output_size + (k >> 1) * 16 * row + (k & 1) * row;
  for (int r = 0; r < 8; r++, out += 2 * row) {
    const int c = ((8 * (k >> 1) + r) >> 1) * 8 + (k & 1) * 4;
    mdec_pack_row8(y + r * 8, s_unit.cb + c, s_unit.cr + c, depth, mdec.output_signed, mdec.output_bit15, ~7, out);
  }
  return 1;
}

// The macroblock is whole: it joins the output, and the next one starts where it ended.
static void mdec_unit_done() {
  if (s_unit.room) mdec.output_size += mdec_unit_bytes();
  mdec.decode_macroblocks++;
  mdec.decode_input_pos = s_unit.pos;
  s_unit.valid = false;
}

uint32_t mdec_decode_partial_bytes() {
  if (!s_unit.valid || !s_unit.room || s_unit.blocks <= 2 || !mdec.busy || (mdec.command >> 29) != 1 ||
      s_unit.start != mdec.decode_input_pos)
    return 0;
  return static_cast<uint32_t>(s_unit.blocks - 2) * (mdec_unit_bytes() / 4);
}

// Output of an earlier command that is still unread stays readable: the new command's follows it.
void mdec_decode_begin() {
  mdec_decode_scan_reset();
  mdec.decode_input_end = 0;
  mdec.dma_out_words = 0;
  mdec.dma_read_underflows = 0;
  mdec.decode_macroblocks = 0;
  mdec.decode_blocks = 0;
  mdec.decode_stop_reason = 0;
  mdec.decode_input_pos = 0;
}

// The status field's block number of the block being received: Cr 4, Cb 5, Y1-Y4 0-3; monochrome 4.
static uint8_t mdec_incoming_block(int whole_blocks) {
  if (mdec.output_depth <= 1) return 4;
  return static_cast<uint8_t>(whole_blocks < 2 ? 4 + whole_blocks : whole_blocks - 2);
}

void mdec_decode_available() {
  const uint16_t* hw = reinterpret_cast<const uint16_t*>(mdec.params);
  const uint32_t count = mdec.input_count;
  if (mdec.output_depth <= 1) {
    uint32_t pos = mdec.decode_input_pos, probe = pos;
    while (mdec_block_whole(hw, &probe, count)) {
      mdec_decode_mono(&pos, count);
      probe = pos;
    }
    mdec.decode_input_pos = pos;
    return;
  }
  for (;;) {
    mdec_unit_at(mdec.decode_input_pos);
    for (uint32_t probe = s_unit.pos; s_unit.blocks < 6 && mdec_block_whole(hw, &probe, count); probe = s_unit.pos)
      mdec_unit_block(count);
    if (s_unit.blocks < 6) break;
    mdec_unit_done();
  }
  mdec.current_block = mdec_incoming_block(s_unit.blocks);
}

void mdec_decode_rebuild() {
  mdec_decode_scan_reset();
  if (source_mdec_enabled || !mdec.busy || (mdec.command >> 29) != 1 || mdec.input_count >= mdec.expected_halfwords)
    return;
  const uint32_t blocks = mdec.decode_blocks;  // the rebuilt blocks were counted when they arrived
  mdec_decode_available();
  mdec.decode_blocks = blocks;
}

void execute_decode() {
  const uint32_t count = mdec.input_count;
  const bool mono = mdec.output_depth <= 1;
  if (mono) {
    uint32_t pos = mdec.decode_input_pos;
    while (pos < count) {
      if (!mdec_decode_mono(&pos, count)) {
        mdec.decode_stop_reason = pos >= count ? 1 : 4;
        break;
      }
    }
    mdec.decode_input_pos = pos;
  } else {
    while (mdec.decode_input_pos < count) {
      mdec_unit_at(mdec.decode_input_pos);
      while (s_unit.blocks < 6 && mdec_unit_block(count)) {
      }
      if (s_unit.blocks < 6) {  // an unfinished macroblock gives no output
        mdec.decode_stop_reason = 2 + s_unit.blocks;
        mdec.decode_input_pos = s_unit.pos;
        break;
      }
      mdec_unit_done();
    }
  }
  mdec_decode_scan_reset();
  if (mdec.decode_stop_reason == 0) mdec.decode_stop_reason = 1;
  if (!mono) mdec_last_color_decode_cycle = static_cast<int64_t>(mdec_now());
  g_mdec_decode_count++;
  mdec.decode_input_end = count;
  mdec.current_block = 4;
}

// ---- Start-up self-tests ----

const MdecFastPaths kMdecFastPaths = {mdec_idct_fast, mdec_idct_dc_only, mdec_encode_row24_sse2};

static uint32_t mdec_lcg(uint32_t* x) {
  *x = *x * 1664525u + 1013904223u;
  return *x;
}

static int mdec_self_test_colour(const MdecFastPaths* paths, uint32_t seed, int rounds, int is_signed, char* what,
                                 size_t what_size) {
  uint8_t saved_depth = mdec.output_depth, saved_signed = mdec.output_signed;
  mdec.output_depth = 2;
  mdec.output_signed = static_cast<uint8_t>(is_signed);
  int ok = 1;
  for (int round = 0; round < rounds && ok; round++) {
    int16_t y8[8], cb4[4], cr4[4];
    for (int16_t& v : y8) v = static_cast<int16_t>(mdec_lcg(&seed) % 255 - 128);
    for (int16_t& v : cb4) v = static_cast<int16_t>(mdec_lcg(&seed) % 255 - 128);
    for (int16_t& v : cr4) v = static_cast<int16_t>(mdec_lcg(&seed) % 255 - 128);
    uint8_t fast[24], ref[24];
    paths->row24(y8, cb4, cr4, is_signed ? 0x80 : 0, fast);
    uint8_t* out = ref;
    for (int i = 0; i < 8; i++) out = emit_rgb_pixel(out, y8[i], cr4[i / 2], cb4[i / 2]);
    if (std::memcmp(fast, ref, sizeof fast) != 0) {
      std::snprintf(what, what_size, "%s 24-bit colour conversion differs in round %d",
                    is_signed ? "signed" : "unsigned", round);
      ok = 0;
    }
  }
  mdec.output_depth = saved_depth;
  mdec.output_signed = saved_signed;
  return ok;
}

int mdec_self_test(const MdecFastPaths* paths, char* what, size_t what_size) {
  int16_t matrix[64];
  for (int r = 0; r < 8; r++) {
    for (int c = 0; c < 8; c++) matrix[r * 8 + c] = static_cast<int16_t>(256 * ((((c - r) % 9) + 9) % 9 - 4));
  }
  uint32_t seed = 0x4D444543u;
  for (int n = 0; n < 512; n++) {
    int16_t ref[64] = {}, fast[64];
    if (n < 8) {
      ref[0] = static_cast<int16_t>(n * 100);
    } else {
      for (int16_t& v : ref) v = static_cast<int16_t>(static_cast<int32_t>(mdec_lcg(&seed) >> 16) - 32768);
    }
    std::memcpy(fast, ref, sizeof fast);
    bool dc_only = true;
    for (int i = 1; i < 64; i++) dc_only = dc_only && ref[i] == 0;
    mdec_idct_reference(ref, matrix);
    (dc_only ? paths->idct_dc_only : paths->idct)(fast, matrix);
    if (std::memcmp(fast, ref, sizeof fast) != 0) {
      std::snprintf(what, what_size, "transform differs on test block %d (%s)", n, dc_only ? "DC only" : "full");
      return 0;
    }
  }
  if (!mdec_self_test_colour(paths, 0x52474231u, 256, 0, what, what_size)) return 0;
  if (!mdec_self_test_colour(paths, 0x52474232u, 64, 1, what, what_size)) return 0;
  return 1;
}

void mdec_self_test_or_halt(const MdecFastPaths* paths) {
  char what[160] = "";
  if (!mdec_self_test(paths, what, sizeof what)) psx_fatal_haltf("mdec self-test failed: %s", what);
}
