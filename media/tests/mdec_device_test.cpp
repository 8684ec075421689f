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

// A decode runs as its parameters arrive: a macroblock whose six blocks are in waits as output while
// channel 0 keeps delivering the command's parameters (never a new command word). The block field
// names the block being received (Cr 4, Cb 5, Y1-Y4 0-3), or with output waiting the 8x8 block the
// next word belongs to.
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
      {1, 0, 0xB604003Eu},  {1, 0, 0xB605003Du},  {1, 0, 0xB600003Cu},  {3, 0, 0xB6020039u},
      {2, 0, 0xB6030037u},  {1, 0, 0x3E000036u},  {23, 0, 0x3E00001Fu}, {0, 32, 0x3E01001Fu},
      {0, 96, 0xB604001Fu}, {32, 0, 0x6E00FFFFu}, {0, 96, 0x4E03FFFFu}, {0, 32, 0x9604FFFFu},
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
