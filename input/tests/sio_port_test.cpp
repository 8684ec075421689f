// The port's timing: when answers and ACKs appear, how the buffer and cancels behave, which writes
// raise interrupt line 7, and the start-up refusals of the timing models.
#include <gtest/gtest.h>

#include "input/sio.h"
#include "input/tests/sio_test_support.h"
#include "runtime/core/interrupts.h"

namespace {

class SioPortTest : public ::testing::Test {
 protected:
  void SetUp() override { sio_test_reset(); }
  uint32_t irq_count() { return sio_get_irq_ring(nullptr, nullptr); }
};

TEST_F(SioPortTest, AnswerAfter1088CyclesAndUntimedAckSeenByTwoStatusReads) {
  sio_write(kSioCtrl, 0x1003);
  sio_write(kSioData, 0x01);
  EXPECT_EQ(sio_read(kSioStat) & 0x7, 0u) << "shifting: not ready, nothing received";
  sio_advance(1087);
  EXPECT_EQ(sio_read(kSioStat) & 0x2, 0u);
  sio_advance(1);
  EXPECT_EQ(sio_read(kSioStat) & 0x7, 0x7u);
  EXPECT_EQ(sio_read(kSioData), 0xFFu);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);
  sio_advance(169);
  EXPECT_EQ(sio_read(kSioStat) & 0x80, 0u);
  EXPECT_EQ(i_stat & 0x80, 0u);
  sio_advance(1);
  EXPECT_EQ(i_stat & 0x80, 0x80u);
  EXPECT_EQ(sio_read(kSioStat) & 0x280, 0x280u);
  EXPECT_EQ(sio_read(kSioStat) & 0x80, 0x80u);
  EXPECT_EQ(sio_read(kSioStat) & 0x80, 0u) << "the third read no longer sees the ACK level";
  EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(SioPortTest, InterruptFollowsEnableAtWriteOrAckTime) {
  struct Case {
    uint16_t ctrl_at_write, ctrl_at_ack;
    bool irq;
  } cases[] = {{0x1003, 0x0003, true}, {0x0003, 0x1003, true}, {0x0003, 0x0003, false}};
  for (const Case& c : cases) {
    sio_test_reset();
    sio_write(kSioCtrl, c.ctrl_at_write);
    sio_write(kSioData, 0x01);
    sio_advance(1088);
    sio_write(kSioCtrl, c.ctrl_at_ack);
    sio_advance(170);
    EXPECT_EQ((i_stat & 0x80) != 0, c.irq) << std::hex << c.ctrl_at_write << " " << c.ctrl_at_ack;
    EXPECT_NE(sio_read(kSioStat) & 0x80, 0u) << "the ACK level shows either way";
  }
}

TEST_F(SioPortTest, SecondByteFollowsWithoutGapThirdIsDropped) {
  sio_write(kSioCtrl, 0x0003);
  sio_write(kSioData, 0x01);
  sio_write(kSioData, 0x42);
  sio_write(kSioData, 0x00);
  SioPaceState pace;
  sio_get_pace_state(&pace);
  EXPECT_EQ(pace.buffered_writes, 1u);
  EXPECT_EQ(pace.dropped_writes, 1u);
  sio_advance(1088);
  EXPECT_EQ(sio_read(kSioStat) & 0x6, 0x6u) << "received while the buffered byte shifts";
  EXPECT_EQ(sio_read(kSioData), 0xFFu);
  sio_advance(1087);
  EXPECT_EQ(sio_read(kSioStat) & 0x2, 0u);
  sio_advance(1);
  EXPECT_EQ(sio_read(kSioData), 0x41u) << "the digital pad's ID answers 0x42";
  EXPECT_EQ(sio_read(kSioStat) & 0x5, 0x5u);
}

TEST_F(SioPortTest, TransmitEnableFallingCancelsByteAndAck) {
  sio_write(kSioCtrl, 0x1003);
  sio_write(kSioData, 0x01);
  sio_advance(500);
  sio_write(kSioCtrl, 0x1002);
  EXPECT_EQ(sio_read(kSioStat) & 0x5, 0x5u);
  EXPECT_EQ(g_sio_timing_active, 0);
  sio_advance(5000);
  EXPECT_EQ(sio_read(kSioStat) & 0x82, 0u);
  EXPECT_EQ(i_stat & 0x80, 0u);
  // Cancelled while its ACK was pending.
  sio_write(kSioCtrl, 0x1003);
  sio_write(kSioData, 0x01);
  sio_advance(1100);
  sio_write(kSioCtrl, 0x1002);
  sio_advance(500);
  EXPECT_EQ(i_stat & 0x80, 0u);
  sio_write(kSioData, 0x42);
  EXPECT_EQ(sio_get_tx_gated(), 1u);
}

TEST_F(SioPortTest, AcknowledgeClearsLatchButNotPendingAckAndNoSecondIrq) {
  const uint32_t irqs = irq_count();
  sio_write(kSioCtrl, 0x1003);
  sio_write(kSioData, 0x01);
  sio_advance(1100);
  sio_write(kSioCtrl, 0x1013);  // acknowledge while the ACK is still pending
  sio_advance(200);
  EXPECT_EQ(irq_count(), irqs + 1);
  EXPECT_NE(sio_peek_stat() & 0x200, 0);
  // Latch still set: the next ACK shows bit 7 but raises nothing.
  i_stat = 0;
  sio_write(kSioData, 0x42);
  sio_advance(1088 + 170);
  EXPECT_NE(sio_peek_stat() & 0x80, 0);
  EXPECT_EQ(irq_count(), irqs + 1);
  EXPECT_EQ(i_stat & 0x80, 0u);
  sio_write(kSioCtrl, 0x1013);
  EXPECT_EQ(sio_peek_stat() & 0x280, 0);
}

TEST_F(SioPortTest, CyclesToIrqNeedsMaskBit7) {
  sio_write(kSioCtrl, 0x1003);
  sio_write(kSioData, 0x01);
  EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
  sio_advance(100);
  EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 988u);
  sio_write(kSioCtrl, 0);
  EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST_F(SioPortTest, ResetAndRegisters) {
  sio_write(kSioMode, 0x000D);
  sio_write(kSioBaud, 0x0088);
  sio_write(0x1F80105A, 0xFFFF);
  EXPECT_EQ(sio_read(kSioMode), 0x000Du);
  EXPECT_EQ(sio_read(kSioBaud), 0x0088u);
  EXPECT_EQ(sio_read(0x1F80105A), 0xFFAFu);
  EXPECT_EQ(sio_read(0x1F80104C), 0u);
  sio_write(kSioCtrl, 0x1003);
  sio_write(kSioData, 0x01);
  sio_write(kSioCtrl, 0x0040);
  EXPECT_EQ(sio_read(kSioStat), 0x0005u);
  EXPECT_EQ(sio_read(kSioMode), 0u);
  EXPECT_EQ(sio_read(kSioCtrl), 0u);
  EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(SioPortTest, PortWithoutControllerAnswersFFWithoutAck) {
  const std::vector<SioAnswer> a = sio_test_exchange(1, {0x01, 0x42, 0x00});
  for (const SioAnswer& x : a) {
    EXPECT_EQ(x.rx, 0xFF);
    EXPECT_FALSE(x.ack);
  }
  sio_set_pads_swapped(1);
  EXPECT_EQ(sio_test_rx(1, {0x01, 0x42, 0, 0, 0}), (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x42})[1], 0xFF);
}

// A wait loop polling the status may be taken as repeating only where a load of it changes nothing:
// over a byte's whole exchange (shift, answer, ACK seen by reads), cycle by cycle, wherever the port
// says so a load gives the status it holds and leaves the port as it was; and it must not say so where
// a load would count the ACK's visible reads down or note a new status.
TEST_F(SioPortTest, AStatusLoadSaidToRepeatChangesNothing) {
  sio_write(kSioCtrl, 0x1003);
  sio_write(kSioData, 0x01);
  int yes = 0, no = 0;
  for (int cycle = 0; cycle < 1600; ++cycle) {
    const bool fresh = cycle % 3 == 0;  // some cycles see a status not loaded yet
    if (!fresh) sio_read(kSioStat);
    const bool repeats = sio_stat_load_repeats() != 0;
    const std::vector<uint8_t> before = sio_test_snapshot();
    const uint16_t stat = sio_peek_stat();
    const int32_t visible = sio_peek_ack_visible_reads();
    const uint32_t next = sio_cycles_to_irq(0xFFFFFFFFu);
    EXPECT_EQ(sio_read(kSioStat), stat) << cycle;
    if (repeats) {
      ++yes;
      EXPECT_EQ(sio_test_snapshot(), before) << cycle;
      EXPECT_EQ(sio_peek_stat(), stat) << cycle;
      EXPECT_EQ(sio_peek_ack_visible_reads(), visible) << cycle;
      EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), next) << cycle;
      EXPECT_EQ(sio_read(kSioStat), stat) << cycle;
    } else {
      ++no;
    }
    if (visible > 0) {
      EXPECT_FALSE(repeats) << cycle;
    }
    sio_advance(1);
  }
  EXPECT_GT(yes, 1000);
  EXPECT_GT(no, 0);
}

}  // namespace
