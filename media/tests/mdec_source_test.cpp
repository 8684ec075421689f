/*
 * Checks the timed source model of the decoder, which works only as far as its clock budget is
 * advanced. Tests push command words in, advance the clock, then drain output words, watching the
 * shared `source_mdec` state directly between those steps. Pixel output is compared byte for byte
 * with the scalar reference decoder; the other tests pin block timing, channel 1 offsets, status
 * bits, reset and the fatal stop. Because the device is global, the fixture selects a model before
 * each test, and the fatal cases run in child processes.
 */
#include <cstring>

#include "media/tests/mdec_encoder.h"
#include "media/tests/mdec_fixture.h"
#include "media/tests/mdec_reference.h"
#include "testing/child_process.h"

namespace {

class MdecSourceTest : public MdecTest {
 protected:
  void SetUp() override {
    psx_cycle_count = 0;
    mdec_init_model("source-2.3");
  }
};

// Runs `stream` through channel 0 and channel 1 as the DMA controller would, placing each output
// word at its running address plus the model's offset. Returns the RAM image.
std::vector<uint32_t> run_through_dma(const std::vector<uint32_t>& stream, size_t out_words) {
  // The fill value makes a word that was never written show up in the comparison. The 64 spare
  // words take offsets that briefly point past the end, and are cut off before returning.
  std::vector<uint32_t> ram(out_words + 64, 0xDEADBEEF);
  size_t in = 0, addr = 0;
  // The bound turns a stalled model into a failed comparison instead of a hang.
  for (int guard = 0; guard < 1000000; guard++) {
    while (in < stream.size() && source_mdec.in_count < 32) mdec_dma_write_word(stream[in++]);
    mdec_source_advance(128);
    while (source_mdec.out_count > 0) {
      int32_t off = 0;
      uint32_t w = mdec_source_dma_read(&off);
      // The running address advances by one per word read, whatever the offset, so the offset must
      // be added to the address before the increment.
      int64_t at = static_cast<int64_t>(addr++) + off;
      EXPECT_GE(at, 0);
      if (at >= 0 && static_cast<size_t>(at) < ram.size()) ram[static_cast<size_t>(at)] = w;
    }
    // Output was drained just above, so an empty input queue and phase 0 mean nothing is left to
    // come.
    if (in == stream.size() && source_mdec.in_count == 0 && source_mdec.phase == 0) break;
  }
  EXPECT_EQ(addr, out_words);
  ram.resize(out_words);
  return ram;
}

struct SourceCase {
  const char* model;
  uint32_t depth;
  bool is_signed, bit15;
  int qscale;
};

// The model's output, placed by its channel 1 offsets, equals the reference with the model's own
// green rounding.
TEST_F(MdecSourceTest, DmaOutputMatchesReference) {
  const SourceCase cases[] = {
      {"source-2.3", 2, false, false, 2}, {"source-2.6.2", 2, true, false, 20},
      {"nymashock-1.29.0", 3, false, true, 8}, {"source-2.4.2", 3, true, true, 63},
      {"source-2.3", 1, false, false, 4}, {"source-2.3", 0, true, false, 9},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " depth " + std::to_string(c.depth));
    mdec_init_model(c.model);
    mdec_write(kMdecControl, 0x60000000u);
    std::vector<uint16_t> hw;
    std::vector<uint8_t> rgb = mdec_test_picture_rgb(32, 32, 21);
    if (c.depth >= 2) {
      hw = mdec_test_encode_rgb(rgb.data(), 32, 32, c.qscale);
    } else {
      std::vector<uint8_t> grey(32 * 32);
      for (size_t i = 0; i < grey.size(); i++) grey[i] = rgb[i * 3];
      hw = mdec_test_encode_mono(grey.data(), 32, 32, c.qscale);
    }
    // Padding here, before both decoders run, gives the reference the same halfwords as the
    // device.
    if (hw.size() % 2) hw.push_back(0xFE00);
    MdecRefResult want = mdec_reference_decode(hw, kMdecTestQuantLuma, kMdecTestQuantChroma, kMdecTestScale,
                                               {c.depth, c.is_signed, c.bit15, ~31});
    // The counter is compared as a difference; monochrome blocks must leave it unchanged.
    uint32_t decodes = mdec_get_decode_count();
    std::vector<uint32_t> ram = run_through_dma(mdec_test_stream(hw, c.depth, c.is_signed, c.bit15), want.out.size() / 4);
    ASSERT_EQ(ram.size() * 4, want.out.size());
    EXPECT_EQ(0, std::memcmp(ram.data(), want.out.data(), want.out.size()));
    EXPECT_EQ(mdec_get_decode_count() - decodes, c.depth >= 2 ? want.units : 0u);
  }
}

// Each block costs the model's block cost before its pixels appear; Cr and Cb give no pixels.
TEST_F(MdecSourceTest, BlockCostGatesOutput) {
  for (const char* model : {"source-2.3", "nymashock-1.29.0"}) {
    SCOPED_TRACE(model);
    mdec_init_model(model);
    int32_t cost = model[0] == 's' ? 474 : 512;
    std::vector<uint8_t> rgb = mdec_test_picture_rgb(16, 16, 2);
    std::vector<uint16_t> hw = mdec_test_encode_rgb(rgb.data(), 16, 16, 3);
    std::vector<uint32_t> stream = mdec_test_stream(hw, 2, false, false);
    int completed = 0;
    for (uint32_t w : stream) {
      while (source_mdec.in_count > 0 || source_mdec.phase == 3 || source_mdec.phase == 1) mdec_source_advance(1);
      while (source_mdec.out_count) mdec_source_dma_read(nullptr);
      int32_t before = source_mdec.clock;
      uint32_t index = source_mdec.block_index;
      uint32_t out_before = source_mdec.out_count;
      mdec_dma_write_word(w);
      // Within a decode command, a changed `block_index` means this word completed a block.
      if (source_mdec.command >> 29 == 1 && source_mdec.block_index != index) {
        completed++;
        EXPECT_EQ(source_mdec.clock, before - cost);
        EXPECT_EQ(source_mdec.phase, 3u);
        EXPECT_EQ(source_mdec.out_count, out_before);
        while (source_mdec.clock <= 0) mdec_source_advance(1);
        // `index` was read before the write, so 0 and 1 are Cr and Cb. A 24-bit Y block holds 192
        // bytes, or 48 words, of which 32 are waiting at this point.
        EXPECT_EQ(source_mdec.out_count, index >= 2 ? 32u : 0u) << "block " << index;
      }
    }
    EXPECT_EQ(completed, 6);
  }
}

// Channel 1 offsets for 24-bit output turn 8x8 blocks back into rows of 12 words.
TEST_F(MdecSourceTest, RowOffsets) {
  source_mdec.ram_row_words = 6;
  source_mdec.ram_row_countdown = 6;
  const int32_t want[] = {0, 6, 12, 18, 24, 30, 36, 42, -42, -36};
  for (int row = 0; row < 10; row++) {
    for (int i = 0; i < 6; i++) {
      // Faking one waiting word per read exercises the offset counters without decoding anything.
      source_mdec.out_count = 1;
      int32_t off = 99;
      mdec_source_dma_read(&off);
      EXPECT_EQ(off, want[row]) << "row " << row;
    }
  }
}

TEST_F(MdecSourceTest, StatusAndNoParameterCommands) {
  mdec_write(kMdecControl, 0x40000000u);
  mdec_write(kMdecData, 0x00001234u);
  EXPECT_EQ(mdec_read(kMdecControl) & (1u << 29), 1u << 29);  // taken at budget 0, started by an advance
  mdec_source_advance(1);
  EXPECT_EQ(mdec_read(kMdecControl), 1u << 31 | 0x1234u);
  mdec_write(kMdecData, 1u << 29 | 3u << 27 | 1u << 25 | 2);  // the next word is a new command
  mdec_source_advance(1);
  // Command bits 28-25 reappear at status bits 26-23: depth 3, unsigned, bit 15 set gives 0xD. The
  // low half holds the remaining words minus one, so 2 reads as 1.
  EXPECT_EQ(mdec_read(kMdecControl), 1u << 31 | 1u << 29 | 1u << 28 | 0xDu << 23 | 1u);
  EXPECT_TRUE(mdec_dma_write_ready());
  EXPECT_FALSE(mdec_dma_read_ready());
  EXPECT_EQ(mdec_read(kMdecData), 0u);
}

TEST_F(MdecSourceTest, ResetKeepsTables) {
  // One Cr block yields no pixels, hence 0 output words, but the stream still loads the tables.
  run_through_dma(mdec_test_stream({0x0400, 0xFE00}, 2, false, false), 0);
  source_cr[5] = 77;
  uint8_t luma[64];
  std::memcpy(luma, mdec.quant_luma, 64);
  mdec_write(kMdecControl, 0x80000000u);
  EXPECT_EQ(source_mdec.in_count, 0u);
  EXPECT_EQ(source_mdec.out_count, 0u);
  EXPECT_EQ(source_mdec.clock, 0);
  EXPECT_EQ(source_mdec.phase, 0u);
  EXPECT_EQ(0, std::memcmp(luma, mdec.quant_luma, 64));
  EXPECT_EQ(mdec.scale_table[8], static_cast<int16_t>(kMdecTestScale[8]));
  EXPECT_EQ(source_cr[5], 77);
}

TEST(MdecSourceFatal, OversizedAdvanceStopsTheProgram) {
  TvChildResult ok = tv_run_in_child({}, [] {
    mdec_init_model("source-2.3");
    mdec_source_advance(1000000);
    return 0;
  });
  EXPECT_TRUE(ok.exited && ok.exit_code == 0);
  // One cycle past the accepted limit ends the process with code 2, which is why a child is
  // needed.
  TvChildResult r = tv_run_in_child({}, [] {
    mdec_init_model("source-2.3");
    mdec_source_advance(1000001);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "[mdec-source] unqualified operation or decode\n");
}

}  // namespace
