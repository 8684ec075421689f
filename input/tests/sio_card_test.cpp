// Memory-card transcripts through the port on real card files: reads, writes with good and bad
// checksums, identification, sectors past the card, aborted commands and the transaction ring.
#include <gtest/gtest.h>

#include <cstring>

#include "diag/diag_services.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "input/tests/sio_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A full read takes 140 bytes: ten up to the echoed sector number, 128 of data, the checksum and
// the end byte. The sector goes out high byte first, so 1024 is sent as 0x04, 0x00.
Bytes read_cmd(uint16_t sector) {
  Bytes b = {0x81, 'R', 0, 0, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
  b.resize(b.size() + 128 + 2, 0);
  return b;
}

// The command is 138 bytes long when data is a full 128-byte sector. A checksum_delta of 1 always
// spoils the checksum, and the three trailing zeros clock out the two acknowledge bytes and the
// result.
Bytes write_cmd(uint16_t sector, const Bytes& data, int checksum_delta = 0) {
  Bytes b = {0x81, 'W', 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
  uint8_t sum = uint8_t(sector >> 8) ^ uint8_t(sector);
  for (uint8_t d : data) b.push_back(d), sum ^= d;
  b.push_back(uint8_t(sum + checksum_delta));
  b.insert(b.end(), {0, 0, 0});
  return b;
}

class SioCardTest : public ::testing::Test {
 protected:
  SioTempDir dir;
  void SetUp() override {
    // The port is reset before the cards are bound. The assertion in SetUp keeps a test body from
    // running without a card in slot 0.
    sio_test_reset();
    memcard_init(dir.path.c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
  }
  void TearDown() override { memcard_init_slots(nullptr, nullptr); }
};

TEST_F(SioCardTest, ReadSectorZeroOfAFreshCard) {
  // The transaction count carries on across port resets, so tests compare against a starting value
  // and not against zero.
  const uint32_t closed = sio_get_card_txns(nullptr, nullptr, nullptr);
  const std::vector<SioAnswer> a = sio_test_exchange(0, read_cmd(0));
  // Each answer sits at the index of the byte sent with it. FLAG is 0x08 on a fresh card and drops
  // to 0x00 after a write; 0x5C, 0x5D acknowledge the command, and the last two bytes echo the
  // sector.
  const Bytes head = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(a[i].rx, head[i]) << i;
  EXPECT_EQ(a[10].rx, 'M');
  EXPECT_EQ(a[11].rx, 'C');
  EXPECT_EQ(a[137].rx, 0x0E);
  EXPECT_EQ(a[138].rx, 0x00) << "checksum: MSB ^ LSB ^ data, and the sector is sealed by its last byte";
  EXPECT_EQ(a[139].rx, 0x47);
  for (size_t i = 0; i < 139; ++i) EXPECT_TRUE(a[i].ack) << i;
  // The end byte gets no ACK, as no further byte is expected.
  EXPECT_FALSE(a[139].ack);
  EXPECT_EQ(sio_get_mc_read_done(), 1u);
  int open = 1;
  const SioCardTxn* ring = nullptr;
  EXPECT_EQ(sio_get_card_txns(&ring, nullptr, &open), closed + 1);
  EXPECT_EQ(open, 0);
  // A record with sequence n lies at n modulo the ring size, and the first one closed here has the
  // old count as its sequence.
  const SioCardTxn& t = ring[closed % kSioTxnRing];
  EXPECT_EQ(t.end_reason, 1);
  EXPECT_EQ(t.cmd, 'R');
  EXPECT_EQ(t.bytes, 140);
  EXPECT_EQ(t.sector, 0);
}

TEST_F(SioCardTest, WriteGoodAndBadChecksum) {
  Bytes data(128);
  // The values wrap at 256, so i = 86 gives 2; neighbouring bytes differ, which would reveal data
  // shifted by one.
  for (int i = 0; i < 128; ++i) data[i] = uint8_t(i * 3);
  const std::vector<SioAnswer> bad = sio_test_exchange(0, write_cmd(70, data, 1));
  EXPECT_EQ(bad.back().rx, 0x4E);
  EXPECT_FALSE(bad.back().ack);
  const Bytes file = sio_test_read_file(dir.file("card1.mcd"));
  EXPECT_EQ(file[70 * 128], 0xFF) << "image unchanged";
  // FLAG became 0x00 even so.
  EXPECT_EQ(sio_test_exchange(0, read_cmd(70))[1].rx, 0x00);

  const std::vector<SioAnswer> good = sio_test_exchange(0, write_cmd(70, data));
  // The card answers each byte with the one sent before it, so the sector number comes back one
  // place late. Data fills indexes 6 to 133 and the checksum is at 134, which puts the acknowledge
  // bytes and the result at 135 to 137.
  EXPECT_EQ(good[5].rx, 0x00) << "LSB answers with the MSB";
  EXPECT_EQ(good[6].rx, 70) << "first data byte answers with the LSB";
  EXPECT_EQ(good[135].rx, 0x5C);
  EXPECT_EQ(good[136].rx, 0x5D);
  EXPECT_EQ(good[137].rx, 0x47);
  const Bytes after = sio_test_read_file(dir.file("card1.mcd"));
  ASSERT_EQ(after.size(), kMemcardBytes);
  EXPECT_EQ(Bytes(after.begin() + 70 * 128, after.begin() + 71 * 128), data) << "published at once";
  const std::vector<SioAnswer> back = sio_test_exchange(0, read_cmd(70));
  for (int i = 0; i < 128; ++i) ASSERT_EQ(back[10 + i].rx, data[i]);
}

TEST_F(SioCardTest, IdentificationFarSectorAndEmptySlot) {
  // The last four bytes give the card's shape: 0x0400 sectors of 0x0080 bytes, 1024 * 128 = 131072
  // in all.
  EXPECT_EQ(sio_test_rx(0, {0x81, 'S', 0, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  // 1023 is the last sector, so 1024 is the first one past the card. The command still runs to its
  // full length, but ends in 0xFF and not in 0x47; the write below ends the same way despite its
  // good checksum.
  const std::vector<SioAnswer> far = sio_test_exchange(0, read_cmd(1024));
  EXPECT_EQ(far[8].rx, 0x04);
  EXPECT_EQ(far[9].rx, 0x00);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(far[10 + i].rx, 0xFF);
  EXPECT_EQ(far[139].rx, 0xFF);
  Bytes data(128, 0x11);
  EXPECT_EQ(sio_test_exchange(0, write_cmd(1024, data)).back().rx, 0xFF);
  memcard_rebind_path(1, "");
  const std::vector<SioAnswer> empty = sio_test_exchange(1, {0x81, 'R', 0});
  EXPECT_EQ(empty[0].rx, 0xFF);
  EXPECT_FALSE(empty[0].ack);
  EXPECT_EQ(empty[1].rx, 0xFF);
}

TEST_F(SioCardTest, PadByteMidCommandGoesToTheCard) {
  // 0x01 addresses a pad only as the first byte after selection; here the card takes both as
  // filler and sends its two ID bytes.
  const Bytes rx = sio_test_rx(0, {0x81, 'R', 0x01, 0x01});
  EXPECT_EQ(rx, (Bytes{0xFF, 0x08, 0x5A, 0x5D}));
}

TEST_F(SioCardTest, DeselectMidCommandClosesAsAbortOtherAndKeepsFlag) {
  // The complete write clears FLAG to 0x00, so the check further down can tell a kept FLAG from
  // one put back to 0x08.
  sio_test_exchange(0, write_cmd(5, Bytes(128, 1)));
  sio_test_exchange(0, {0x81, 'R', 0});
  int open = 1;
  const SioCardTxn* ring = nullptr;
  uint32_t index = 0;
  const uint32_t seq = sio_get_card_txns(&ring, &index, &open);
  EXPECT_EQ(open, 0);
  // index is the next slot to be filled. Adding the ring size before subtracting 1 keeps the
  // unsigned value from wrapping when index is 0.
  EXPECT_EQ(ring[(index + kSioTxnRing - 1) % kSioTxnRing].end_reason, 6);
  EXPECT_STREQ(sio_card_txn_reason_name(ring[(seq - 1) % kSioTxnRing].end_reason), "abort_other");
  uint32_t hidx = 0;
  const SioCardHandoff* h = sio_get_card_handoff(&hidx, nullptr);
  EXPECT_EQ(sio_card_handoff_armed(), 1);
  EXPECT_STREQ(sio_card_handoff_kind_name(h[(hidx + 255) % 256].kind), "probe_abort")
      << "a read abandoned right after its command";
  EXPECT_EQ(sio_test_rx(0, {0x81, 'R'})[1], 0x00) << "FLAG kept";
  EXPECT_EQ(sio_card_protocol_active(), 0);
  // Reset mid-command counts an abort.
  sio_write(kSioCtrl, 0x0003);
  // These bytes are sent by hand because the select line must stay on afterwards; each needs the
  // clock advanced before the next is written.
  sio_write(kSioData, 0x81);
  sio_advance(1088);
  sio_write(kSioData, 'R');
  sio_advance(1088);
  EXPECT_EQ(sio_card_protocol_active(), 1);
  sio_write(kSioCtrl, 0x0040);
  // The count is 1 although commands were also abandoned by deselecting above: only the reset is
  // counted here, and it closes with reason 3 instead of 6.
  EXPECT_EQ(sio_get_mc_abort_count(), 1u);
  sio_get_card_txns(&ring, &index, &open);
  EXPECT_EQ(ring[(index + kSioTxnRing - 1) % kSioTxnRing].end_reason, 3);
}

TEST_F(SioCardTest, TransactionRingWraps) {
  uint32_t index = 0;
  const SioCardTxn* ring = nullptr;
  const uint32_t start = sio_get_card_txns(&ring, &index, nullptr);
  // Three more than the ring holds, so the oldest records are overwritten while the count keeps
  // growing. The card does not know 'X', which closes each transaction with reason 5.
  for (uint32_t i = 0; i < kSioTxnRing + 3; ++i) sio_test_exchange(0, {0x81, 'X'});
  EXPECT_EQ(sio_get_card_txns(&ring, &index, nullptr), start + kSioTxnRing + 3);
  EXPECT_EQ(index, (start + kSioTxnRing + 3) % kSioTxnRing);
  const SioCardTxn& last = ring[(index + kSioTxnRing - 1) % kSioTxnRing];
  // Sequences start at 0, so the newest record's is the count less one.
  EXPECT_EQ(last.seq, start + kSioTxnRing + 2);
  EXPECT_EQ(last.end_reason, 5);
  // The hand-off ring (armed by the first 0x81 under select) records each start byte and its ACK.
  uint32_t hidx = 0;
  uint64_t total = 0;
  const SioCardHandoff* h = sio_get_card_handoff(&hidx, &total);
  EXPECT_GE(total, 2 * (kSioTxnRing + 3u));
  EXPECT_EQ(hidx, total % sio_card_handoff_cap());
  EXPECT_STREQ(sio_card_handoff_kind_name(h[(hidx + 254) % 256].kind), "tx");
  // The two newest entries belong to the 0x81, so the 'X' sent after it left no record in this
  // ring.
  EXPECT_EQ(h[(hidx + 254) % 256].byte, 0x81);
  EXPECT_STREQ(sio_card_handoff_kind_name(h[(hidx + 255) % 256].kind), "card_ack");
}

// The port's rings keep records only while a reader can come: off, the same session leaves the same
// port (sequences, save-state section) and no record; a reader counts back only to what was kept
// since, and a loaded section's sequences start the count again.
TEST_F(SioCardTest, RingsKeepRecordsOnlyForAReader) {
  // One complete card read, one unknown command and one pad poll, so that each ring has something
  // to record.
  auto session = [] {
    sio_test_exchange(0, read_cmd(0));
    sio_test_exchange(0, {0x81, 'X'});
    sio_test_exchange(0, {0x01, 0x42, 0, 0, 0});
  };
  const uint32_t txns_before = sio_get_card_txns(nullptr, nullptr, nullptr);
  session();
  const std::vector<uint8_t> kept_section = sio_test_snapshot();
  const uint32_t bytes = sio_get_seq(), irqs = sio_get_irq_ring(nullptr, nullptr),
                 txns = sio_get_card_txns(nullptr, nullptr, nullptr);
  // Without an interrupt in the session, the comparisons of irq counts below would prove nothing.
  ASSERT_GT(irqs, 0u);
  EXPECT_EQ(sio_trace_kept(), bytes);
  EXPECT_EQ(sio_irq_kept(), irqs);

  sio_test_reset();
  // Keeping is switched off after the reset and before the session, so both runs start from the
  // same port state and differ only in this setting.
  diag_trace_rings_keep(false);
  session();
  EXPECT_EQ(sio_test_snapshot(), kept_section);
  EXPECT_EQ(sio_get_seq(), bytes);
  EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr), irqs);
  // The second session adds as many transactions as the first: from 5 to 7 and then to 7 + (7 - 5)
  // = 9, for example.
  EXPECT_EQ(sio_get_card_txns(nullptr, nullptr, nullptr), txns + (txns - txns_before));  // not reset
  EXPECT_EQ(sio_trace_kept(), 0u);
  EXPECT_EQ(sio_irq_kept(), 0u);
  EXPECT_EQ(sio_card_txns_kept(), 0u);

  diag_trace_rings_keep(true);
  sio_test_exchange(0, {0x81, 'X'});
  const SioTraceRecord* trace = nullptr;
  uint32_t index = 0;
  const uint32_t now = sio_get_trace(&trace, &index);
  // Just the two bytes sent since keeping was switched on count, although the sequence is far
  // higher; a reader going back further would find slots that were not recorded.
  EXPECT_EQ(sio_trace_kept(), 2u);
  EXPECT_EQ(trace[(index + kSioRingRecords - 1) % kSioRingRecords].seq, now - 1);
  EXPECT_EQ(sio_card_txns_kept(), 1u);
  EXPECT_EQ(sio_irq_kept(), sio_get_irq_ring(nullptr, nullptr) - irqs);

  // Keeping is still on here, so it is the load that brings the kept counts to zero: older records
  // no longer match the sequences just restored.
  ASSERT_EQ(sio_snapshot_read(kept_section.data(), static_cast<uint32_t>(kept_section.size())), 1);
  EXPECT_EQ(sio_trace_kept(), 0u);
  EXPECT_EQ(sio_irq_kept(), 0u);
}

}  // namespace
