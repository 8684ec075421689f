// The drive's snapshot section: a drive restored mid-read, mid-command and mid-play runs on exactly as
// the original; old versions, source flags and every malformed section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "disc/tests/cdrom_machine.h"

namespace {

using namespace cdrom_test;

std::vector<uint8_t> save() {
  std::vector<uint8_t> out(cdrom_snapshot_bytes());
  cdrom_snapshot_write(out.data());
  return out;
}

// Takes a section at the current point, records the run on, then restores the section into a fresh
// drive (another cycle count) and records again.
void expect_same_run_after_restore(int events) {
  const std::vector<uint8_t> section = save();
  const std::string original = record(events);
  fresh_machine(standard_disc().c_str());
  run(12345);
  ASSERT_EQ(cdrom_snapshot_read(section.data(), static_cast<uint32_t>(section.size())), 1);
  EXPECT_EQ(record(events), original);
  EXPECT_EQ(original.find("timeout"), std::string::npos);
}

class CdromSnapshot : public ::testing::Test {
 protected:
  void SetUp() override { fresh_machine(standard_disc().c_str()); }
};

TEST_F(CdromSnapshot, MidReadWithPendedDataReady) {
  exchange(0x0E, {0x80});
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);  // first INT1 left unacknowledged: the next sector pends its INT1
  run(kP2 + 1000);
  ASSERT_EQ(g_cd.pending_dataready, 1);
  const std::vector<uint8_t> section = save();
  ack();
  const std::string original = record(5);
  fresh_machine(standard_disc().c_str());
  ASSERT_EQ(cdrom_snapshot_read(section.data(), static_cast<uint32_t>(section.size())), 1);
  EXPECT_EQ(g_cd.pending_dataready, 1);
  ack();
  EXPECT_EQ(record(5), original);
}

TEST_F(CdromSnapshot, PendingSecondResponse) {
  exchange(0x0E, {0x80});
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x15);  // SeekL: the second response is pending
  ASSERT_TRUE(g_cd.pending.active);
  expect_same_run_after_restore(1);
  exchange(0x06);
  expect_same_run_after_restore(4);
}

TEST_F(CdromSnapshot, DuringCdAudio) {
  exchange(0x0E, {0x04});  // reports
  exchange(0x03, {0x02});
  run(3 * kP1);
  expect_same_run_after_restore(3);
}

// A presentation 3,000 cycles away is 3,000 cycles away after the restore; the frame stamp reads 0.
TEST_F(CdromSnapshot, DeadlinesAsRemainingCycles) {
  command(0x01);
  run(2000);
  g_cd.last_sector_frame = 77;
  const std::vector<uint8_t> section = save();
  fresh_machine(standard_disc().c_str());
  run(99999);
  ASSERT_EQ(cdrom_snapshot_read(section.data(), static_cast<uint32_t>(section.size())), 1);
  EXPECT_EQ(g_cd.irq_present_due, psx_cycle_count + 3000);
  EXPECT_EQ(g_cd.last_sector_frame, 0u);
}

TEST_F(CdromSnapshot, VersionsByLength) {
  exchange(0x0E, {0x80});
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);
  wr(3, 0x80);
  rd(2);
  const std::vector<uint8_t> full = save();
  ASSERT_EQ(full.size(), 23770u);
  for (uint32_t length : {4935u, 23739u, 23744u, 23749u, 23761u, 23770u}) {
    EXPECT_EQ(cdrom_snapshot_validate(full.data(), length), 1) << length;
    fresh_machine(standard_disc().c_str());
    ASSERT_EQ(cdrom_snapshot_read(full.data(), length), 1) << length;
    EXPECT_EQ(g_cd.fifo.pos, 1);
    if (length == 4935) {
      // No ring in version 0: slot 0 holds the data FIFO's sector.
      EXPECT_EQ(g_cd.ring_read, 0);
      EXPECT_EQ(g_cd.ring[0].size, 2048);
      EXPECT_EQ(g_cd.ring[0].pos, 1);
      EXPECT_EQ(g_cd.ring[1].size, 0);
      EXPECT_EQ(g_cd.pending_present_due, 0u);
    }
  }
  for (uint32_t length : {0u, 4934u, 4936u, 23738u, 23769u, 23771u}) EXPECT_EQ(cdrom_snapshot_validate(full.data(), length), 0) << length;
}

// The INT1 presentation word: 2,001 (2,000 cycles away) is the most an acknowledge can leave.
TEST_F(CdromSnapshot, Int1PresentationLimit) {
  std::vector<uint8_t> s = save();
  auto put = [&](uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(4951, 2001);
  EXPECT_EQ(cdrom_snapshot_validate(s.data(), static_cast<uint32_t>(s.size())), 1);
  put(4951, 2002);
  EXPECT_EQ(cdrom_snapshot_validate(s.data(), static_cast<uint32_t>(s.size())), 0);
  // The writer caps what it writes to what the validator accepts.
  g_cd.pending_present_due = psx_cycle_count + 50000;
  s = save();
  EXPECT_EQ(cdrom_snapshot_validate(s.data(), static_cast<uint32_t>(s.size())), 1);
}

// Counts, positions, divisors and rates out of range are refused before anything applies.
TEST_F(CdromSnapshot, FieldRanges) {
  const std::vector<uint8_t> good = save();
  struct Case {
    uint32_t offset, value, bytes;
  };
  const Case cases[] = {
      {37, 17, 4},         {57, 5, 4},   {61, 17, 4},     {4925, 17, 4},       {4883, 0xFFFFFFFF, 4},
      {4887, 0xFFFFFFFF, 4}, {4891, 0, 4}, {4891, 4097, 4}, {4939, 8, 4},      {4951 + 4 + 2340, 2341, 4},
      {4761, 2341, 4},     {23743, 2, 1}, {23748, 2, 1},   {23735 + 4, 'X', 1}, {23765, 1, 4},
      {23769, 2, 1},       {17, 0x80000000u, 4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = good;
    for (uint32_t i = 0; i < c.bytes; ++i) s[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
    EXPECT_EQ(cdrom_snapshot_validate(s.data(), static_cast<uint32_t>(s.size())), 0) << c.offset;
    const uint8_t stat = g_cd.stat_reg;
    g_cd.stat_reg = 0x5A;
    EXPECT_EQ(cdrom_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 0) << c.offset;
    EXPECT_EQ(g_cd.stat_reg, 0x5A);
    g_cd.stat_reg = stat;
  }
}

// The source FIFO model adds the "SCD2" block: sections do not cross between drives with and without it.
TEST_F(CdromSnapshot, SourceFlagsBothWays) {
  const std::vector<uint8_t> plain = save();
  g_cd.source_fifo_model = 1;
  g_cd.source_fifo_end = 100;
  g_cd.source_fifo_rd = 10;
  const std::vector<uint8_t> source = save();
  EXPECT_EQ(source.size(), 23770u + 61u + 4096u + 8u + 2340u + 4u);
  EXPECT_EQ(std::string(source.begin() + 23770, source.begin() + 23774), "SCD2");
  EXPECT_EQ(cdrom_snapshot_validate(plain.data(), static_cast<uint32_t>(plain.size())), 0);
  g_cd.source_fifo_rd = 0;
  ASSERT_EQ(cdrom_snapshot_read(source.data(), static_cast<uint32_t>(source.size())), 1);
  EXPECT_EQ(g_cd.source_fifo_rd, 10);
  std::vector<uint8_t> bad = source;
  bad[23770 + 61 + 4096] = 0xFF;  // read position beyond the end
  EXPECT_EQ(cdrom_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size())), 0);
  g_cd.source_fifo_model = 0;
  EXPECT_EQ(cdrom_snapshot_validate(source.data(), static_cast<uint32_t>(source.size())), 0);
  EXPECT_EQ(cdrom_snapshot_validate(plain.data(), static_cast<uint32_t>(plain.size())), 1);
}

// Mutated sections are refused or load cleanly, and a loaded one keeps the drive running.
TEST_F(CdromSnapshot, MutatedSections) {
  exchange(0x0E, {0x80});
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);
  const std::vector<uint8_t> good = save();
  std::mt19937 rng(29);
  int loaded = 0;
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> s = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) s[rng() % s.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    uint32_t length = static_cast<uint32_t>(s.size());
    if (i % 10 == 0) length = static_cast<uint32_t>(rng() % (s.size() + 1));
    if (cdrom_snapshot_read(s.data(), length)) {
      ++loaded;
      cdrom_advance(1000);
      cdrom_cycles_to_irq(0xFFFFFFFFu);
    }
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
