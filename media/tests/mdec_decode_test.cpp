#include <cstring>
#include <random>

#include "media/tests/mdec_encoder.h"
#include "media/tests/mdec_fixture.h"
#include "media/tests/mdec_reference.h"
#include "testing/child_process.h"

namespace {

MdecRefResult reference(const std::vector<uint16_t>& hw, const MdecRefFormat& f) {
  return mdec_reference_decode(hw, kMdecTestQuantLuma, kMdecTestQuantChroma, kMdecTestScale, f);
}

struct FormatCase {
  uint32_t depth;
  bool is_signed;
  bool bit15;
  int qscale;
};

class MdecDecodeTest : public MdecTest, public ::testing::WithParamInterface<FormatCase> {};

// Every output depth and flag, several quantisation scales: port output equals the reference.
TEST_P(MdecDecodeTest, MatchesScalarReference) {
  const FormatCase& c = GetParam();
  std::vector<uint16_t> hw;
  if (c.depth <= 1) {
    std::vector<uint8_t> rgb = mdec_test_picture_rgb(32, 32, 7);
    std::vector<uint8_t> grey(32 * 32);
    for (size_t i = 0; i < grey.size(); i++) grey[i] = rgb[i * 3 + 1] ^ rgb[i * 3 + 2];
    hw = mdec_test_encode_mono(grey.data(), 32, 32, c.qscale);
  } else {
    std::vector<uint8_t> rgb = mdec_test_picture_rgb(48, 32, 11);
    hw = mdec_test_encode_rgb(rgb.data(), 48, 32, c.qscale);
  }
  std::vector<uint32_t> stream = mdec_test_stream(hw, c.depth, c.is_signed, c.bit15);
  write_words(stream);
  std::vector<uint8_t> got = read_output();

  std::vector<uint16_t> padded = hw;
  if (padded.size() % 2) padded.push_back(0xFE00);
  MdecRefResult want = reference(padded, {c.depth, c.is_signed, c.bit15, ~7});
  ASSERT_EQ(got.size(), want.out.size());
  EXPECT_EQ(0, std::memcmp(got.data(), want.out.data(), got.size()));
  MdecDebugState st;
  mdec_debug_get_state(&st);
  EXPECT_EQ(st.decode_stop_reason, want.stop_reason);
  EXPECT_EQ(st.decode_macroblocks, want.units);
  EXPECT_EQ(st.decode_blocks, want.blocks);
  EXPECT_EQ(st.decode_input_pos, want.input_pos);
  EXPECT_EQ(st.decode_input_end, padded.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, MdecDecodeTest,
                         ::testing::Values(FormatCase{2, false, false, 1}, FormatCase{2, false, false, 8},
                                           FormatCase{2, true, false, 31}, FormatCase{2, false, false, 63},
                                           FormatCase{3, false, false, 2}, FormatCase{3, false, true, 16},
                                           FormatCase{3, true, true, 40}, FormatCase{3, true, false, 63},
                                           FormatCase{1, false, false, 4}, FormatCase{1, true, false, 20},
                                           FormatCase{0, false, false, 4}, FormatCase{0, true, false, 50}));

// The encoder and decoder agree on orientation: a decoded picture resembles its source.
TEST_F(MdecTest, RoundTripResemblesThePicture) {
  std::vector<uint8_t> rgb = mdec_test_picture_rgb(32, 16, 3);
  write_words(mdec_test_stream(mdec_test_encode_rgb(rgb.data(), 32, 16, 1), 2, false, false));
  std::vector<uint8_t> got = read_output();
  ASSERT_EQ(got.size(), 2u * 768);
  double err = 0;
  for (int mb = 0; mb < 2; mb++) {
    for (int i = 0; i < 256; i++) {
      for (int ch = 0; ch < 3; ch++) {
        int src = rgb[((i / 16) * 32 + mb * 16 + i % 16) * 3 + ch];
        err += std::abs(src - got[mb * 768 + i * 3 + ch]);
      }
    }
  }
  EXPECT_LT(err / (2 * 768), 12.0);
}

struct StopCase {
  const char* name;
  size_t keep_blocks;  // complete blocks of the 2-macroblock stream kept
  bool extra_dc;       // a lone DC word after them
  bool pad_words;      // trailing 0xFE00 padding
  uint32_t stop_reason;
  uint32_t macroblocks;
};

// A colour command stops where its input runs out and delivers the complete macroblocks before it.
TEST_F(MdecTest, ColourStopReasons) {
  std::vector<uint8_t> rgb = mdec_test_picture_rgb(16, 32, 5);
  std::vector<uint16_t> full = mdec_test_encode_rgb(rgb.data(), 16, 32, 4);
  std::vector<size_t> block_end;  // halfword index after each block
  for (size_t i = 0; i < full.size(); i++) {
    if (full[i] == 0xFE00) block_end.push_back(i + 1);
  }
  ASSERT_EQ(block_end.size(), 12u);
  const StopCase cases[] = {
      {"all", 12, false, false, 1, 2},        {"padding after last", 12, false, true, 2, 2},
      {"in Cr", 6, true, false, 1, 1},        {"before Cb", 7, false, false, 3, 1},
      {"before Y1", 8, false, false, 4, 1},   {"before Y2", 9, false, false, 5, 1},
      {"before Y3", 10, false, false, 6, 1},  {"before Y4", 11, false, false, 7, 1},
      {"before Cr", 6, false, true, 2, 1},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    mdec_write(kMdecControl, 0x80000000u);
    std::vector<uint16_t> hw(full.begin(), full.begin() + static_cast<long>(block_end[c.keep_blocks - 1]));
    if (c.extra_dc) hw.push_back(full[block_end[c.keep_blocks - 1]]);
    if (c.pad_words) hw.insert(hw.end(), 4, 0xFE00);
    write_words(mdec_test_stream(hw, 2, false, false));
    MdecDebugState st;
    mdec_debug_get_state(&st);
    // A lone DC at the end is a whole (DC-only) Cr block; the Cb read then fails. An odd count gets
    // one 0xFE00 of word padding, which fails the next Cr read after complete macroblocks.
    uint32_t want_stop = c.extra_dc ? 3 : c.stop_reason;
    if (want_stop == 1 && hw.size() % 2) want_stop = 2;
    EXPECT_EQ(st.decode_stop_reason, want_stop);
    EXPECT_EQ(st.decode_macroblocks, c.macroblocks);
    EXPECT_EQ(read_output().size(), c.macroblocks * 768u);
  }
}

// Hostile parameter streams (random words, run overflows, stray end codes) never crash, always
// stop with a known reason, and every depth still yields whole units.
TEST_F(MdecTest, HostileStreamsStopCleanly) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; round++) {
    std::vector<uint16_t> hw(1 + rng() % 300);
    for (uint16_t& h : hw) {
      uint32_t pick = rng() % 8;
      h = pick == 0 ? 0xFE00 : (pick == 1 ? static_cast<uint16_t>(0xFC00 | (rng() & 0x3FF)) : static_cast<uint16_t>(rng()));
    }
    uint32_t depth = round % 4;
    mdec_write(kMdecControl, 0x80000000u);
    write_words(mdec_test_stream(hw, depth, round & 4, round & 8));
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_GE(st.decode_stop_reason, 1u);
    EXPECT_LE(st.decode_stop_reason, 7u);
    uint32_t unit = depth == 0 ? 32 : depth == 1 ? 64 : depth == 2 ? 768 : 512;
    EXPECT_EQ(read_output().size(), st.decode_macroblocks * unit);
    std::vector<uint16_t> padded = hw;
    if (padded.size() % 2) padded.push_back(0xFE00);
    MdecRefResult want = reference(padded, {depth, bool(round & 4), bool(round & 8), ~7});
    EXPECT_EQ(st.decode_stop_reason, want.stop_reason);
    EXPECT_EQ(st.decode_macroblocks, want.units);
  }
}

// An AC run of 63 right after the DC ends the block without storing; the next halfword is a new DC.
TEST_F(MdecTest, RunOverflowEndsTheBlock) {
  // Monochrome 8-bit, unit matrix rows so the DC shows through: two blocks.
  std::vector<uint16_t> hw = {0x0400 | 10, 0xFC05, 0x0400 | 20, 0xFE00};
  write_words(mdec_test_stream(hw, 1, false, false));
  MdecDebugState st;
  mdec_debug_get_state(&st);
  EXPECT_EQ(st.decode_blocks, 2u);
  std::vector<uint8_t> got = read_output();
  MdecRefResult want = reference(hw, {1, false, false, ~7});
  EXPECT_EQ(got, want.out);
}

struct PixelCase {
  const char* name;
  int depth, is_signed, bit15;
  int y, cr, cb;
  std::vector<uint8_t> bytes;
};

// Single-pixel conversions at the edges the formulas call out.
TEST_F(MdecTest, PixelConversionEdges) {
  const PixelCase cases[] = {
      // R = 127 + 178 = 305 wraps to -207 in 9 bits and clamps to -128: unsigned 0, not 255.
      {"red wrap", 2, 0, 0, 127, 127, 0, {0x00, 0xA4, 0xFF}},
      {"black", 2, 0, 0, -128, 0, 0, {0x00, 0x00, 0x00}},
      {"signed grey", 2, 1, 0, 0, 0, 0, {0x00, 0x00, 0x00}},
      {"15-bit white", 3, 0, 0, 127, 0, 0, {0xFF, 0x7F}},
      // Both flags: XOR 0xC210 on top of the plain halfword 0x7FFF.
      {"15-bit both flags", 3, 1, 1, 127, 0, 0, {0xEF, 0xBD}},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    mdec.output_depth = static_cast<uint8_t>(c.depth);
    mdec.output_signed = static_cast<uint8_t>(c.is_signed);
    mdec.output_bit15 = static_cast<uint8_t>(c.bit15);
    uint8_t out[3] = {};
    uint8_t* end = emit_rgb_pixel(out, c.y, c.cr, c.cb);
    EXPECT_EQ(std::vector<uint8_t>(out, end), c.bytes);
  }
}

// 4-bit packing: 127 saturates to 15, -128 gives 0, signed flips both nibbles' top bits.
TEST_F(MdecTest, FourBitPacking) {
  int16_t block[64];
  for (int i = 0; i < 64; i++) block[i] = i % 2 ? -128 : 127;
  uint8_t out[32];
  mdec_pack_mono(block, 0, 0, out);
  EXPECT_EQ(out[0], 0x0F);
  mdec_pack_mono(block, 0, 1, out);
  EXPECT_EQ(out[0], 0x87);
}

// The DC-only shortcut and the vector transform equal the reference on inputs the start-up
// comparison does not reach: full-range coefficients with the largest matrix entries.
TEST_F(MdecTest, TransformFastPathsAtExtremes) {
  std::mt19937 rng(99);
  const int16_t extremes[] = {-32768, 32767, -16384, 16383, 0, 1, -1};
  for (int round = 0; round < 300; round++) {
    int16_t scale[64], a[64], b[64];
    for (int16_t& s : scale) s = round % 3 == 0 ? static_cast<int16_t>(rng() % 2 ? 4095 : -4096) : static_cast<int16_t>(static_cast<int16_t>(rng()) >> 3);
    bool dc_only = round % 5 == 0;
    for (int i = 0; i < 64; i++) {
      int16_t v = round % 2 ? extremes[rng() % 7] : static_cast<int16_t>(rng());
      a[i] = (dc_only && i) ? 0 : v;
    }
    std::memcpy(b, a, sizeof a);
    mdec_idct_reference(a, scale);
    (dc_only ? mdec_idct_dc_only : mdec_idct_fast)(b, scale);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "round " << round;
  }
  // The DC-only sample at (q, k) is the pass-two rule on ((d * T[q][0] + 0x4000) >> 15) * T[k][0].
  int16_t scale[64] = {};
  for (int k = 0; k < 8; k++) scale[k * 8] = static_cast<int16_t>(1000 + 300 * k);
  int16_t blk[64] = {1200};
  mdec_idct_dc_only(blk, scale);
  for (int q = 0; q < 8; q++) {
    for (int k = 0; k < 8; k++) {
      int a = static_cast<int16_t>((1200 * scale[q * 8] + 0x4000) >> 15);
      int s = (a * scale[k * 8] + 0x4000) >> 15;
      s = mdec_ref::sext9(s);
      EXPECT_EQ(blk[q * 8 + k], std::clamp(s, -128, 127));
    }
  }
}

void broken_idct(int16_t* block, const int16_t* scale) {
  mdec_idct_fast(block, scale);
  block[63] ^= 1;
}

void broken_row24(const int16_t* y8, const int16_t* cb4, const int16_t* cr4, uint8_t x, uint8_t* out) {
  mdec_encode_row24_sse2(y8, cb4, cr4, x, out);
  if (x) out[5] ^= 1;
}

// The comparisons before the first decode pass on the real paths and name what differs on a broken
// one; a failure goes through the fatal path with that description.
TEST_F(MdecTest, SelfTestReportsWhatFailed) {
  char what[160];
  EXPECT_EQ(mdec_self_test(&kMdecFastPaths, what, sizeof what), 1);
  MdecFastPaths bad_idct = kMdecFastPaths;
  bad_idct.idct = broken_idct;
  EXPECT_EQ(mdec_self_test(&bad_idct, what, sizeof what), 0);
  EXPECT_STREQ(what, "transform differs on test block 8 (full)");
  MdecFastPaths bad_row = kMdecFastPaths;
  bad_row.row24 = broken_row24;
  EXPECT_EQ(mdec_self_test(&bad_row, what, sizeof what), 0);
  EXPECT_STREQ(what, "signed 24-bit colour conversion differs in round 0");

  TvChildResult r = tv_run_in_child({}, [&] {
    mdec_self_test_or_halt(&bad_idct);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "FATAL: mdec self-test failed: transform differs on test block 8 (full)\n");
}

}  // namespace
