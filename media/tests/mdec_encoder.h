// Test-side MDEC encoder: pictures into run-length coded DCT streams the decoder accepts.
#pragma once

#include <cstdint>
#include <vector>

// Quantisation tables indexed by zigzag position, and the transform matrix as the game sends it
// (row = frequency, column = pixel, 1.0 = 32768 scaled by the DCT normalisation).
extern const uint8_t kMdecTestQuantLuma[64];
extern const uint8_t kMdecTestQuantChroma[64];
extern const uint16_t kMdecTestScale[64];

// Colour picture (R, G, B bytes, row-major, w and h multiples of 16) into macroblocks in column
// order (top to bottom, then left to right): Cr, Cb, Y1-Y4 each. `qscale` is 1-63.
std::vector<uint16_t> mdec_test_encode_rgb(const uint8_t* rgb, int w, int h, int qscale);
// Grey picture (w and h multiples of 8) into single 8x8 blocks in column order.
std::vector<uint16_t> mdec_test_encode_mono(const uint8_t* grey, int w, int h, int qscale);

// The words the game writes to the data port: quantisation tables, scale table, then the decode
// command (depth 0-3, signed, bit 15) with `params` padded to whole words with 0xFE00.
std::vector<uint32_t> mdec_test_stream(const std::vector<uint16_t>& params, uint32_t depth, bool is_signed,
                                       bool bit15);
// Only the decode command and its parameters.
std::vector<uint32_t> mdec_test_decode_command(const std::vector<uint16_t>& params, uint32_t depth, bool is_signed,
                                               bool bit15);

// A deterministic test picture with gradients, edges and saturated colours.
std::vector<uint8_t> mdec_test_picture_rgb(int w, int h, uint32_t seed);
