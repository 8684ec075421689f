#include <cstring>

#include "media/tests/mdec_encoder.h"
#include "media/tests/mdec_fixture.h"
#include "testing/child_process.h"

namespace {

constexpr uint32_t kEmpty = 1u << 31, kInFull = 1u << 30, kBusy = 1u << 29, kDataIn = 1u << 28, kDataOut = 1u << 27;

uint32_t status() { return mdec_read(kMdecControl); }

TEST_F(MdecTest, PowerOnStatus) {
  EXPECT_EQ(status(), kEmpty | 3u << 25 | 4u << 16 | 0xFFFFu);
  MdecDebugState st;
  mdec_debug_get_state(&st);
  EXPECT_EQ(st.last_status, kEmpty | 3u << 25 | 4u << 16 | 0xFFFFu);
}

// Words still expected count down in bits 0-15; the request and busy bits follow the phase.
TEST_F(MdecTest, StatusThroughACommand) {
  mdec_write(kMdecControl, 0x60000000u);  // both requests enabled
  EXPECT_EQ(status(), kEmpty | kDataIn | 3u << 25 | 4u << 16 | 0xFFFFu);
  mdec_write(kMdecData, 1u << 29 | 2u << 27 | 3);  // decode, 24-bit, 3 words
  EXPECT_EQ(status() & 0xFFFF, 2u);
  EXPECT_EQ(status() & (kBusy | kDataIn | kEmpty), kBusy | kDataIn | kEmpty);
  mdec_write(kMdecData, 0x0400FE00u);
  EXPECT_EQ(status() & 0xFFFF, 1u);
  mdec_write(kMdecData, 0xFE00FE00u);
  EXPECT_EQ(status() & 0xFFFF, 0u);
  mdec_write(kMdecData, 0xFE00FE00u);  // one DC-only Cr block, then the Cb read fails
  EXPECT_EQ(status(), kEmpty | 2u << 25 | 4u << 16 | kDataIn | 0xFFFF);
}

TEST_F(MdecTest, ZeroWordDecodeEndsAtOnce) {
  uint32_t decodes = mdec_get_decode_count();
  mdec_write(kMdecData, 1u << 29);
  EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(status() & kBusy, 0u);
  EXPECT_EQ(mdec_get_decode_count(), decodes);
  mdec_write(kMdecData, 0x00001234u);  // commands 0 and 4-7 end at once too
  mdec_write(kMdecData, 0xE0000010u);
  EXPECT_EQ(status() & (kBusy | 0xFFFF), 0xFFFFu);
}

TEST_F(MdecTest, QuantisationAndScaleCommands) {
  mdec_write(kMdecData, 2u << 29);  // luminance only: both tables get the same bytes
  for (uint32_t i = 0; i < 16; i++) mdec_write(kMdecData, 0x03020100u + 0x04040404u * i);
  for (int i = 0; i < 64; i++) {
    EXPECT_EQ(mdec.quant_luma[i], i);
    EXPECT_EQ(mdec.quant_chroma[i], i);
  }
  mdec_write(kMdecData, 3u << 29);
  for (uint32_t i = 0; i < 32; i++) mdec_write(kMdecData, (2 * i * 8) | ((2 * i + 1) * 8) << 16);
  for (int i = 0; i < 64; i++) EXPECT_EQ(mdec.scale_table[(i % 8) * 8 + i / 8], i);
  EXPECT_EQ(status() & kBusy, 0u);
}

// More than 128 unread bytes show busy with no command in progress; 128 or fewer do not.
TEST_F(MdecTest, OutputPendingStatusAndReads) {
  mdec_write(kMdecControl, 0x20000000u);
  std::vector<uint16_t> hw = {0x0400, 0xFE00};  // one monochrome block
  write_words(mdec_test_decode_command(hw, 1, false, false));  // 64 bytes
  EXPECT_EQ(status() & (kEmpty | kInFull | kBusy | kDataOut), kInFull | kDataOut);
  mdec_write(kMdecControl, 0x80000000u);
  write_words(mdec_test_decode_command({0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00}, 1, false, false));
  EXPECT_EQ(status() & kBusy, kBusy);  // 192 bytes
  for (int i = 0; i < 16; i++) mdec_read(kMdecData);
  EXPECT_EQ(status() & kBusy, 0u);  // 128 left
  uint32_t rest[64];
  EXPECT_EQ(mdec_dma_read_words(rest, 64), 32u);  // the block read stops at the end
  EXPECT_EQ(status() & kEmpty, kEmpty);
  EXPECT_EQ(mdec_read(kMdecData), 0u);
  MdecDebugState st;
  mdec_debug_get_state(&st);
  EXPECT_EQ(st.dma_out_words, 49u);
  EXPECT_EQ(st.dma_read_underflows, 1u);
}

// The data port hands colour output out 8x8 block by 8x8 block (Y1-Y4); channel 1 delivers each
// macroblock row by row. Both carry the same pixels.
TEST_F(MdecTest, PortReadsComeBlockByBlock) {
  std::vector<uint8_t> rgb = mdec_test_picture_rgb(16, 32, 13);
  for (uint32_t depth : {2u, 3u}) {
    SCOPED_TRACE(depth);
    const std::vector<uint32_t> stream =
        mdec_test_stream(mdec_test_encode_rgb(rgb.data(), 16, 32, 5), depth, false, false);
    write_words(stream);
    const std::vector<uint8_t> rows = read_output();
    write_words(stream);
    const std::vector<uint8_t> blocks = read_output(true);
    const uint32_t row = depth == 2 ? 24 : 16, unit = 32 * row;
    ASSERT_EQ(rows.size(), 2u * unit);
    ASSERT_EQ(blocks.size(), rows.size());
    for (uint32_t k = 0; k < blocks.size(); k++) {
      // Byte k lies in block b (Y1-Y4) of its macroblock, at row in_block / row of that block.
      const uint32_t base = k - k % unit, b = (k % unit) / (8 * row), in_block = (k % unit) % (8 * row);
      const uint32_t at = base + (in_block / row + 8 * (b >> 1)) * 2 * row + (b & 1) * row + in_block % row;
      ASSERT_EQ(blocks[k], rows[at]) << "byte " << k;
    }
  }
}

// A command word arriving while output waits leaves that output readable: the new output follows.
TEST_F(MdecTest, NewDecodeKeepsUnreadOutput) {
  write_words(mdec_test_decode_command({0x0400, 0xFE00}, 1, false, false));  // 64 bytes of DC 0
  for (int i = 0; i < 4; i++) EXPECT_EQ(mdec_read(kMdecData), 0x80808080u);
  write_words(mdec_test_decode_command({0x03F0, 0xFE00}, 1, true, false));  // another block
  const std::vector<uint8_t> rest = read_output(true);
  ASSERT_EQ(rest.size(), 48u + 64u);
  for (int i = 0; i < 48; i++) EXPECT_EQ(rest[i], 0x80u) << i;
  EXPECT_NE(rest[48], 0x80u);
}

// With a scale of 0 a block is not quantised: coefficients count twice their value whatever the
// table says and take their row-major place without the zigzag.
TEST_F(MdecTest, UnquantisedBlocksSkipTheZigzag) {
  uint8_t table[64];
  for (int i = 0; i < 64; i++) table[i] = static_cast<uint8_t>(7 + i);
  const uint16_t hw[] = {0x0010, 0x0403, 0x0802, 0xFE00};  // DC 16, then positions 2 and 5
  int16_t block[64];
  uint32_t pos = 0;
  ASSERT_EQ(mdec_rle_dequant(block, table, hw, &pos, 4, zigzag_to_linear), 1);
  EXPECT_EQ(pos, 4u);
  int16_t want[64] = {};
  want[0] = 16 * 32;
  want[2 * 8] = 3 * 32;  // row 0, column 2 of the coder's block, stored transposed
  want[5 * 8] = 2 * 32;
  for (int i = 0; i < 64; i++) EXPECT_EQ(block[i], want[i]) << i;
}

struct DequantRow {
  uint16_t dc, ac;  // the DC word (its scale) and one AC word at zigzag position 1
  uint8_t q0, q1;   // table entries 0 and 1
  int16_t dc_value, ac_value;
};

// In sixteenths: a product under one step stays 0 and a non-zero value moves half a step towards 0.
TEST_F(MdecTest, DequantisationNudgesOnlyNonZeroValues) {
  const DequantRow rows[] = {
      {0x0403, 0x0007, 2, 1, 3 * 2 * 16 - 8, 0},       // 7 x 1 / 8 rounds down to 0
      {0x0400, 0x03FF, 2, 1, 0, -16 + 8},               // -1 x 1 / 8 rounds down to -1
      {0x0800, 0x0001, 1, 4, 0, 16 - 8},                // 1 x 4 x 2 / 8 = 1
      {0x1400, 0x0003, 0, 0, 0, 0},                     // a zero table entry
      {0x07FD, 0x0009, 3, 8, -3 * 3 * 16 + 8, 9 * 16 - 8},
  };
  for (const DequantRow& r : rows) {
    uint8_t table[64] = {};
    table[0] = r.q0;
    table[1] = r.q1;
    const uint16_t hw[] = {r.dc, r.ac, 0xFE00};
    int16_t block[64];
    uint32_t pos = 0;
    ASSERT_EQ(mdec_rle_dequant(block, table, hw, &pos, 3, zigzag_to_linear), 1);
    EXPECT_EQ(block[0], r.dc_value) << std::hex << r.dc << " " << r.ac;
    EXPECT_EQ(block[zigzag_to_linear[1]], r.ac_value) << std::hex << r.dc << " " << r.ac;
  }
}

TEST_F(MdecTest, ResetKeepsTablesAndDropsOutput) {
  write_words(mdec_test_stream({0x0400, 0xFE00}, 1, false, false));
  ASSERT_TRUE(mdec_dma_read_ready());
  uint8_t luma[64];
  int16_t scale[64];
  std::memcpy(luma, mdec.quant_luma, 64);
  std::memcpy(scale, mdec.scale_table, sizeof scale);
  mdec_write(kMdecControl, 0x80000000u);
  EXPECT_FALSE(mdec_dma_read_ready());
  EXPECT_EQ(0, std::memcmp(luma, mdec.quant_luma, 64));
  EXPECT_EQ(0, std::memcmp(scale, mdec.scale_table, sizeof scale));
  EXPECT_EQ(status(), kEmpty | 3u << 25 | 4u << 16 | 0xFFFFu);
}

// Channel 0 block writes: a whole stream in one call equals port writes; refused while output is
// pending, resumed once it drains.
TEST_F(MdecTest, DmaBlockWrites) {
  std::vector<uint8_t> rgb = mdec_test_picture_rgb(32, 16, 9);
  std::vector<uint32_t> stream = mdec_test_stream(mdec_test_encode_rgb(rgb.data(), 32, 16, 6), 2, false, false);
  write_words(stream);
  std::vector<uint8_t> by_port = read_output();

  mdec_write(kMdecControl, 0x80000000u);
  EXPECT_TRUE(mdec_dma_write_ready());
  EXPECT_EQ(mdec_dma_write_words(stream.data(), static_cast<uint32_t>(stream.size())), stream.size());
  EXPECT_FALSE(mdec_dma_write_ready());
  EXPECT_EQ(mdec_dma_write_words(stream.data(), 4), 0u);
  std::vector<uint32_t> words(by_port.size() / 4);
  EXPECT_EQ(mdec_dma_read_words(words.data(), static_cast<uint32_t>(words.size() + 8)), words.size());
  EXPECT_EQ(0, std::memcmp(words.data(), by_port.data(), by_port.size()));
  EXPECT_TRUE(mdec_dma_write_ready());

  // Offered in pieces, the block form takes at most what the command still needs.
  mdec_write(kMdecControl, 0x80000000u);
  uint32_t taken = 0;
  while (taken < stream.size()) {
    uint32_t n = mdec_dma_write_words(stream.data() + taken, std::min<uint32_t>(7, static_cast<uint32_t>(stream.size()) - taken));
    ASSERT_GT(n, 0u);
    taken += n;
  }
  EXPECT_EQ(read_output(), by_port);
  mdec_debug_dma_in_end(100);
  mdec_debug_dma_in_end(23);
  MdecDebugState st;
  mdec_debug_get_state(&st);
  EXPECT_EQ(st.dma_in_words, 123u);
}

// A decode runs as its parameters arrive: each Y block whose Cr and Cb are in waits as output for
// the data port while channel 0 keeps delivering the command's parameters (never a new command
// word). The block field names the block being received (Cr 4, Cb 5, Y1-Y4 0-3), or with output
// waiting the 8x8 block the next word belongs to.
TEST_F(MdecTest, MacroblocksDecodeAsTheirBlocksArrive) {
  std::vector<uint16_t> mb;  // six blocks of a DC word, an AC word and the end code, then padding
  for (int b = 0; b < 6; b++) mb.insert(mb.end(), {static_cast<uint16_t>(0x0400 + b), 0x0403, 0xFE00});
  mb.resize(64, 0xFE00);
  std::vector<uint32_t> words;
  for (int copy = 0; copy < 2; copy++) {
    for (size_t i = 0; i < mb.size(); i += 2) words.push_back(mb[i] | static_cast<uint32_t>(mb[i + 1]) << 16);
  }
  struct Step {
    uint32_t send;  // further parameter words, through channel 0's block form
    uint32_t read;  // then output words read through the data port
    uint32_t status;
  };
  const Step steps[] = {
      {1, 0, 0xB604003Eu},  {1, 0, 0xB605003Du},  {1, 0, 0xB600003Cu},  {3, 0, 0x3E000039u},
      {0, 32, 0x3E010039u}, {2, 0, 0x3E010037u},  {1, 0, 0x3E010036u},  {23, 0, 0x3E01001Fu},
      {0, 32, 0x3E02001Fu}, {0, 64, 0xB604001Fu}, {32, 0, 0x6E00FFFFu}, {0, 96, 0x4E03FFFFu},
      {0, 32, 0x9604FFFFu},
  };
  mdec_write(kMdecControl, 0x60000000u);
  mdec_write(kMdecData, 0x38000040u);  // decode 64 words, 15-bit
  uint32_t sent = 0;
  for (const Step& st : steps) {
    EXPECT_EQ(mdec_dma_write_words(words.data() + sent, st.send), st.send) << "after " << sent;
    sent += st.send;
    for (uint32_t i = 0; i < st.read; i++) mdec_read(kMdecData);
    EXPECT_EQ(status(), st.status) << "after " << sent << " words";
  }
  EXPECT_EQ(mdec_dma_write_words(words.data(), 1), 1u) << "a new command word, once the output is read";
}

TEST_F(MdecTest, ActivityQueries) {
  EXPECT_FALSE(mdec_recently_active(0));
  EXPECT_FALSE(mdec_recently_active(1000));
  EXPECT_EQ(mdec_color_age_cycles(), ~0ull);
  uint32_t decodes = mdec_get_decode_count();
  psx_cycle_count = 5000;
  write_words(mdec_test_decode_command({0x0400, 0xFE00}, 1, false, false));  // monochrome: no stamp
  EXPECT_FALSE(mdec_recently_active(0));
  read_output();
  write_words(mdec_test_decode_command({0x0400, 0xFE00}, 2, false, false));  // colour, stops early: stamped
  EXPECT_EQ(mdec_get_decode_count(), decodes + 2);
  psx_cycle_count = 5000 + 169344;
  EXPECT_TRUE(mdec_recently_active(0));
  EXPECT_EQ(mdec_color_age_cycles(), 169344u);
  psx_cycle_count++;
  EXPECT_FALSE(mdec_recently_active(0));
  EXPECT_TRUE(mdec_recently_active(1));
  psx_cycle_count = 4000;  // the stamp lies in the future
  EXPECT_FALSE(mdec_recently_active(5));
  EXPECT_EQ(mdec_color_age_cycles(), ~0ull);
}

TEST_F(MdecTest, DebugEventsStayEmpty) {
  MdecTraceEvent ev[4];
  EXPECT_EQ(mdec_debug_get_event_total(), 0u);
  EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, ev, 4), 0u);
  mdec_debug_get_state(nullptr);
}

struct EnvCase {
  const char* value;
  int exit_code;
  const char* err;
};

// The model switch is compared exactly; empty means the default decoder.
TEST(MdecInit, ModelSwitch) {
  const EnvCase cases[] = {
      {"", 10, ""},
      {"source-2.3", 74, ""},
      {"nymashock-1.32.1", 12, ""},
      {"SOURCE-2.3", 2, "[mdec-source] unknown model\n"},
      {"source-2.3 ", 2, "[mdec-source] unknown model\n"},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.value);
    TvChildResult r = tv_run_in_child({{{"PSX_MDEC_SOURCE_MODEL", c.value}}, {}}, [] {
      mdec_init();
      if (!mdec_source_active()) return 10;
      return source_mdec.block_cost == 474 ? 74 : 12;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
