// Snapshot section 13 through its quartet: a mid-read round trip, sizes per timing model, older
// layouts, plausibility refusals, and mutated sections that must be refused or load cleanly.
#include <gtest/gtest.h>

#include <cstring>

#include "input/memcard.h"
#include "input/sio.h"
#include "input/tests/sio_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sends one byte inside an open selection, waits for the answer and the ACK, then acknowledges
// with the other control bits unchanged, so the device stays selected.
void send(uint8_t byte) {
  sio_write(kSioData, byte);
  sio_advance(1088 + 256);
  sio_write(kSioCtrl, sio_peek_ctrl() | 0x10);
}

class SioSnapshotTest : public ::testing::Test {
 protected:
  SioTempDir dir;
  void SetUp() override {
    sio_test_reset();
    memcard_init(dir.path.c_str());
  }
  // Runs before the destructor of dir removes the folder, so the slots are set up again without
  // paths while the card files still exist.
  void TearDown() override { memcard_init_slots(nullptr, nullptr); }
};

TEST_F(SioSnapshotTest, DefaultSizesAndEnds) {
  EXPECT_EQ(sio_snapshot_bytes(), 553u);
  EXPECT_EQ(sio_replay_snapshot_bytes(), 549u);
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  // Each value is where a part of the section ends, so the last one equals the full 553 bytes.
  EXPECT_EQ((std::vector<uint32_t>(ends, ends + 5)), (std::vector<uint32_t>{10, 34, 471, 529, 553}));
  for (uint32_t size : {553u, 551u, 549u, 541u}) EXPECT_EQ(sio_snapshot_shape_ok(size), 1) << size;
  for (uint32_t size : {552u, 550u, 548u, 0u}) EXPECT_EQ(sio_snapshot_shape_ok(size), 0) << size;
  EXPECT_EQ(sio_replay_snapshot_shape_ok(541), 1);
}

TEST_F(SioSnapshotTest, MidCardReadRoundTripResumesAtTheSameIndex) {
  Bytes image(kMemcardBytes);
  memcard_format(image.data());
  for (int i = 0; i < 128; ++i) image[5 * 128 + i] = uint8_t(i ^ 0x5A);
  ASSERT_EQ(memcard_import_raw(0, image.data()), 0);
  sio_write(kSioCtrl, 0x1003);
  // The read command takes ten bytes before data: select, command, two fillers, sector 0x0005 and
  // four more. The 40 sends after it fetch data bytes 0 to 39 of the sector, filled above from
  // offset 640.
  for (int b : {0x81, 0x52, 0, 0, 0, 5, 0, 0, 0, 0}) send(static_cast<uint8_t>(b));
  for (int i = 0; i < 40; ++i) send(0);
  sio_write(kSioData, 0);  // mid-shift of data byte 40
  sio_advance(300);
  const Bytes saved = sio_test_snapshot();
  // Wander off: finish the read and start a pad poll.
  for (int i = 0; i < 100; ++i) send(0);
  sio_write(kSioCtrl, 0);
  sio_test_rx(0, {0x01, 0x42, 0, 0, 0});
  ASSERT_EQ(sio_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
  EXPECT_EQ(sio_test_snapshot(), saved);
  EXPECT_EQ(sio_card_protocol_active(), 1);
  // 300 of the 1088 shift cycles had passed when the snapshot was taken, so 788 remain. Byte 40
  // arriving exactly now shows that the running shift was restored too.
  sio_advance(788);
  EXPECT_EQ(sio_peek_rx_data(), uint8_t(40 ^ 0x5A));
  sio_advance(256);
  sio_write(kSioCtrl, 0x1013);
  for (int i = 41; i < 128; ++i) {
    send(0);
    ASSERT_EQ(sio_peek_rx_data(), uint8_t(i ^ 0x5A)) << i;
  }
}

TEST_F(SioSnapshotTest, OlderLayoutsAndTrailerChecks) {
  sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
  sio_test_rx(0, {0x01, 0x43, 0x00, 0x01, 0x00});
  sio_test_rx(0, {0x01, 0x4D, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  const Bytes full = sio_test_snapshot();
  EXPECT_EQ(full[552], 2) << "analog device: JogCon";
  // Reads just the first 541 bytes, the oldest length. What they lack is set to defaults: the
  // motor map returns to 0x00, 0x01 instead of keeping the 0x01, 0x00 sent above.
  ASSERT_EQ(sio_snapshot_read(full.data(), 541), 1);
  uint8_t small = 1, large = 1;
  sio_get_pad_rumble(0, &small, &large);
  EXPECT_EQ(small, 0);
  EXPECT_EQ(large, 0);
  const Bytes after_old = sio_test_snapshot();
  EXPECT_EQ(Bytes(after_old.begin() + 541, after_old.begin() + 547), (Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(after_old[552], 1) << "no trailer: analog device 1";

  // Byte 550 may go up to 0x0F, byte 551 is a flag of 0 or 1, and byte 552 takes 1 or 2. Each case
  // changes a fresh copy, so a refusal belongs to that one byte.
  struct Mutation {
    uint32_t offset;
    uint8_t value;
    int accepted;
  } cases[] = {{550, 0x0F, 1}, {550, 0x10, 0}, {552, 0, 0}, {552, 3, 0}, {551, 2, 0}, {551, 1, 1},
               {16, 2, 0},     {38, 2, 0}};
  for (const Mutation& m : cases) {
    Bytes b = full;
    b[m.offset] = m.value;
    EXPECT_EQ(sio_snapshot_validate(b.data(), 553), m.accepted) << m.offset << " " << int(m.value);
  }
  EXPECT_EQ(sio_snapshot_read(full.data(), 550), 0);
}

TEST_F(SioSnapshotTest, RefusalLeavesStateAndMutatedSectionsLoadCleanly) {
  sio_write(kSioCtrl, 0x1003);
  // Two bytes into a card read, so the section holds a command in progress.
  send(0x81);
  send('R');
  const Bytes good = sio_test_snapshot();
  Bytes bad = good;
  bad[550] = 0x20;
  EXPECT_EQ(sio_snapshot_read(bad.data(), 553), 0);
  EXPECT_EQ(sio_test_snapshot(), good);
  EXPECT_GT(sio_test_fuzz_sections(good, 7, 300), 0);
}

}  // namespace
