/*
 * Checks on which cycle vertical blank edges, next-event answers and audio pump calls fall, and
 * that saved timing and raster state is restored exactly or refused. The tests advance the machine
 * by exact cycle counts and read the results from dev(), whose card, SIO and SPU fields they also
 * set as inputs. timing_wire and raster_wire serialise the live state, so states can be compared
 * byte for byte. The state is global, so a test with several scenarios calls device_machine_reset
 * between them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/tests/device_fixture.h"
#include "testing/golden_bytes.h"

namespace {

using VideoTimingTest = DeviceTest;

TEST_F(VideoTimingTest, VblankArrivesOnExactPeriodsInBothStandards) {
  struct Case {
    int pal;
    uint64_t period;
  };
  for (const Case& c : {Case{0, 564480}, Case{1, 677376}}) {
    device_machine_reset();
    psx_video_timing_set_pal(c.pal);
    // Stopping one cycle short and then running a single cycle pins the edge to the exact cycle:
    // an edge early or late by one fails.
    device_run(c.period - 1);
    EXPECT_TRUE(dev().vblank_cycles.empty()) << c.pal;
    EXPECT_EQ(i_stat & 1, 0u);
    device_run(1);
    ASSERT_EQ(dev().vblank_cycles.size(), 1u) << c.pal;
    EXPECT_EQ(dev().vblank_cycles[0], c.period);
    EXPECT_EQ(i_stat & 1, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    // The 17 cycles past the fourth period show that edges are stamped with the cycle they were
    // due, not with the cycle the run ended on.
    device_run(3 * c.period + 17);
    EXPECT_EQ(dev().vblank_cycles, (std::vector<uint64_t>{c.period, 2 * c.period, 3 * c.period, 4 * c.period}));
    EXPECT_EQ(g_vblank_raise_count, 4u);
  }
}

TEST_F(VideoTimingTest, OneLongAdvanceRaisesEveryDueEdge) {
  // Two whole periods pass in one call, so the advance has to raise an edge for each period
  // crossed and leave no remainder.
  interrupts_advance_cycles(2 * 564480);
  EXPECT_EQ(dev().vblank_cycles.size(), 2u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(VideoTimingTest, StandardChangeSetsConstantsOnce) {
  const uint32_t gen = psx_video_timing_generation();
  EXPECT_EQ(psx_video_timing_set_pal(1), 1);
  EXPECT_EQ(g_psx_vblank_cycles, 677376u);
  EXPECT_EQ(g_psx_hblank_cycles, 2157u);
  EXPECT_EQ(g_psx_lines_per_frame, 314u);
  EXPECT_EQ(psx_video_timing_generation(), gen + 1);
  // Setting the standard already in force returns 0 and leaves the generation alone; only a real
  // change returns 1 and bumps it.
  EXPECT_EQ(psx_video_timing_set_pal(1), 0);
  EXPECT_EQ(psx_video_timing_generation(), gen + 1);
  EXPECT_EQ(psx_video_timing_set_pal(0), 1);
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
  EXPECT_EQ(g_psx_hblank_cycles, 2146u);
  EXPECT_EQ(g_psx_lines_per_frame, 263u);
}

TEST_F(VideoTimingTest, CardExchangeHoldsTheEdgeUntilItStallsOrEnds) {
  constexpr uint64_t kPeriod = 564480;
  dev().card_active = 1;
  device_run(3 * kPeriod);
  dev().sio_seq = 1;  // progress at 3 periods
  // Progress at period 3 moves the release to period 13, so this run ends one cycle before it. The
  // next cycle delivers the edges of periods 1 to 13 together.
  device_run(10 * kPeriod - 1);
  EXPECT_TRUE(dev().vblank_cycles.empty()) << "progress within the last 10 periods holds the edge";
  device_run(1);
  EXPECT_EQ(dev().vblank_cycles.size(), 13u) << "a stalled exchange releases every held edge at once";

  device_machine_reset();
  dev().card_active = 1;
  device_run(2 * kPeriod);
  EXPECT_TRUE(dev().vblank_cycles.empty());
  dev().card_active = 0;
  device_run(1);
  EXPECT_EQ(dev().vblank_cycles.size(), 2u) << "the end of the exchange releases the edges";
}

TEST_F(VideoTimingTest, NextEventHonoursTheInterruptMask) {
  device_run(1000);
  i_mask = 0;
  EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
  i_mask = 1;
  EXPECT_EQ(cycles_to_next_event(), 564480u - 1000);
  // The target goes in before the mode, because the mode write restarts the count. With both
  // interrupts unmasked the answer is the nearer event: 50 cycles for timer 0 against 563480 for
  // the blank.
  psx_write_word(0x1F801100 + 8, 50);
  psx_write_word(0x1F801100 + 4, 0x10);
  i_mask = 1 | 1u << 4;
  EXPECT_EQ(cycles_to_next_event(), 50u);
}

// At file scope because the pump callback takes no argument that could carry a counter; the test
// zeroes it before use.
int s_pumps;
void count_pump() { ++s_pumps; }

TEST_F(VideoTimingTest, SamplePumpRunsOnSampleBoundariesWhileTheSpuInterruptIsEnabled) {
  s_pumps = 0;
  psx_set_midframe_audio_pump(count_pump);
  device_run(100);
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu) << "SPU interrupt disabled";
  dev().spu_ctrl = 0x40;
  g_psx_horizon_stale = 1;  // the register written past the bus, which would have said so
  // Samples are 768 cycles apart, so 100 cycles in, 668 remain. The 3072 cycles run next end at
  // 3172 and cross the boundaries at 768, 1536, 2304 and 3072, hence four pumps.
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 668u);
  device_run(768 * 4);
  EXPECT_EQ(s_pumps, 4);
  // Without a pump there is no sample event, even though the SPU interrupt bit is still set.
  psx_set_midframe_audio_pump(nullptr);
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
}

std::vector<uint8_t> timing_wire() {
  std::vector<uint8_t> b(interrupts_timing_wire_bytes());
  interrupts_timing_wire_write(b.data());
  return b;
}

TEST_F(VideoTimingTest, InterruptTimingSectionRoundTrips) {
  ASSERT_EQ(interrupts_timing_wire_bytes(), 64u);
  dev().sio_seq = 7;
  device_run(1234);
  std::vector<uint8_t> saved = timing_wire();
  saved[60] = 5;  // the deferred-switch flag reads back as 0/1
  // The length must match exactly; one byte less or more is refused.
  EXPECT_FALSE(interrupts_timing_wire_read(saved.data(), 63));
  EXPECT_FALSE(interrupts_timing_wire_read(saved.data(), 65));
  device_machine_reset();
  ASSERT_TRUE(interrupts_timing_wire_read(saved.data(), 64));
  std::vector<uint8_t> back = timing_wire();
  saved[60] = 1;
  EXPECT_EQ(back, saved);
}

TEST_F(VideoTimingTest, TimingAndRasterRecordBytesAreFixed) {
  std::vector<uint8_t> pattern(64);
  // The odd multiplier gives distinct values to the bytes it fills, so a swapped or dropped field
  // shows up in the comparison.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 37 + 11);
  pattern[60] = 1;  // a 0/1 flag word
  pattern[61] = pattern[62] = pattern[63] = 0;
  ASSERT_TRUE(interrupts_timing_wire_read(pattern.data(), 64));
  EXPECT_EQ(timing_wire(), pattern);
  device_machine_reset();
  device_run(1234567);
  std::vector<uint8_t> raster(interrupts_raster_wire_bytes());
  interrupts_raster_wire_write(raster.data());
  EXPECT_EQ(tv_bytes_fingerprint(raster), "80:a7bd52d65785f7fb");
}

struct RasterField {
  uint32_t offset;
  uint32_t value;
  const char* rule;
};

std::vector<uint8_t> raster_wire() {
  std::vector<uint8_t> b(interrupts_raster_wire_bytes());
  interrupts_raster_wire_write(b.data());
  return b;
}

// Does no bounds check: off + 4 must stay within the buffer. The highest offset used is 76, in an
// 80-byte record.
void put32(std::vector<uint8_t>& b, uint32_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

TEST_F(VideoTimingTest, RasterSectionRefusesOutOfRangeFieldsAndKeepsState) {
  const std::vector<uint8_t> good = raster_wire();
  ASSERT_EQ(good.size(), 80u);
  EXPECT_TRUE(interrupts_raster_wire_read(good.data(), 80));
  EXPECT_FALSE(interrupts_raster_wire_read(good.data(), 79));
  const RasterField bad[] = {
      {20, 0, "phase_left 0"},       {20, 3214, "phase_left above 3213"}, {24, 2, "in_hblank"},
      {36, 264, "lines"},            {32, 263, "line >= lines"},          {40, 2, "field"},
      {44, 0x08, "PAL mode flag"},   {48, 1024, "range_start"},           {52, 1024, "range_end"},
      {56, 2, "in_vblank"},          {64, 512, "display_y"},              {72, 512, "vram_line"},
      {76, 2, "odd_offset"},         {8, 1, "last rise after cycle"},
  };
  for (const RasterField& f : bad) {
    // Each case spoils one field of a fresh copy, so a refusal can be traced to that rule.
    // Comparing the state afterwards shows that a refused record changes nothing.
    std::vector<uint8_t> b = good;
    put32(b, f.offset, f.value);
    EXPECT_FALSE(interrupts_raster_wire_read(b.data(), 80)) << f.rule;
    EXPECT_EQ(raster_wire(), good) << f.rule;
  }
  std::vector<uint8_t> hblank = good;
  // The value 1 is legal for this flag by itself; the refusal comes from its conflict with the
  // phase count at offset 20.
  put32(hblank, 24, 1);  // in the horizontal blank with a long-part count left
  EXPECT_FALSE(interrupts_raster_wire_read(hblank.data(), 80));

  std::vector<uint8_t> moved = good;
  // 3 * 103896 is 311688, and taking off 4 * 65536 leaves 49544. The record is refused while its
  // fraction is still 0 and accepted once offset 16 holds that value.
  put32(moved, 0, 3);  // cycle 3 needs fraction (3 * 103896) mod 65536
  testing::internal::CaptureStderr();
  EXPECT_FALSE(interrupts_raster_wire_read(moved.data(), 80));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[raster-wire] refusing raster state: fraction 0 inconsistent with cycle 3 (want 49544)\n");
  put32(moved, 16, 49544);
  EXPECT_TRUE(interrupts_raster_wire_read(moved.data(), 80));
  EXPECT_EQ(raster_wire(), moved);
}

TEST_F(VideoTimingTest, SourceSectionIsEmptyWithoutTheRasterClock) {
  EXPECT_EQ(interrupts_source_snapshot_bytes(), 0u);
  // An empty section reads back successfully, even from a null pointer.
  EXPECT_EQ(interrupts_source_snapshot_read(nullptr, 0, 1), 1);
  uint8_t buf[92] = {};
  EXPECT_EQ(interrupts_source_snapshot_read(buf, 92, 0), 0);
}

}  // namespace
