#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/tests/device_fixture.h"

namespace {

constexpr uint32_t kIrqAll = 0x7FF;

uint32_t counter_addr(int n) { return 0x1F801100 + 0x10 * n; }
uint32_t mode_addr(int n) { return counter_addr(n) + 4; }
uint32_t target_addr(int n) { return counter_addr(n) + 8; }

void program(int n, uint32_t mode, uint32_t target) {
  psx_write_word(target_addr(n), target);
  psx_write_word(mode_addr(n), mode);
}

uint32_t counter(int n) { return psx_read_word(counter_addr(n)); }
bool irq(int n) { return (i_stat >> (4 + n)) & 1; }

using TimersTest = DeviceTest;

TEST_F(TimersTest, ResetAtTargetShowsTheTargetOnlyOnUndividedTimer2) {
  struct Case {
    int timer;
    std::vector<uint32_t> reads;  // on the reaching tick, then after each further tick
  };
  const Case cases[] = {{0, {0, 1, 2}}, {1, {0, 1, 2}}, {2, {0x10, 0, 0, 1}}};
  for (const Case& c : cases) {
    device_machine_reset();
    program(c.timer, 0x0058, 0x10);  // reset at target, IRQ at target, repeat
    device_run(0xF);
    EXPECT_FALSE(irq(c.timer)) << c.timer;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      device_run(1);
      EXPECT_EQ(counter(c.timer), c.reads[i]) << "timer " << c.timer << " tick " << i;
    }
    EXPECT_TRUE(irq(c.timer)) << c.timer;
  }
}

TEST_F(TimersTest, ClockSourcesDivideTheSystemClock) {
  struct Case {
    int timer;
    uint32_t mode;
    bool pal;
    uint32_t cycles_per_tick;
  };
  const Case cases[] = {{0, 0x100, false, 5}, {1, 0x100, false, 2146}, {1, 0x100, true, 2157}, {2, 0x200, false, 8},
                        {2, 0x000, false, 1}};
  for (const Case& c : cases) {
    device_machine_reset();
    psx_video_timing_set_pal(c.pal);
    program(c.timer, c.mode, 0);
    device_run(3 * c.cycles_per_tick - 1);
    EXPECT_EQ(counter(c.timer), 2u) << c.timer << " mode " << c.mode;
    device_run(1);
    EXPECT_EQ(counter(c.timer), 3u) << c.timer << " mode " << c.mode;
  }
}

TEST_F(TimersTest, OneShotRepeatAndToggleRaiseTheLineAsProgrammed) {
  struct Case {
    const char* name;
    uint32_t mode;
    std::vector<bool> raises;  // per reach of the target
  };
  const Case cases[] = {{"one-shot pulse", 0x18, {true, false, false, false}},
                        {"repeat pulse", 0x58, {true, true, true, true}},
                        {"repeat toggle", 0xD8, {true, false, true, false}}};
  for (const Case& c : cases) {
    device_machine_reset();
    program(0, c.mode, 0x100);
    for (size_t i = 0; i < c.raises.size(); ++i) {
      i_stat = 0;
      device_run(0x100);
      EXPECT_EQ(irq(0), c.raises[i]) << c.name << " reach " << i;
    }
  }
}

TEST_F(TimersTest, ModeRegisterFlagsAndRearm) {
  program(1, 0x08, 0);  // reset at target 0: the wrap and the target coincide
  device_run(0x10000);
  const uint32_t mode = psx_read_word(mode_addr(1));
  EXPECT_EQ(mode & 0x1800, 0x1800u);
  EXPECT_EQ(mode & 0x400, 0x400u);
  EXPECT_EQ(psx_read_word(mode_addr(1)) & 0x1800, 0u) << "reading the mode clears bits 11 and 12";

  program(0, 0x18, 0x20);  // one-shot
  device_run(0x20);
  ASSERT_TRUE(irq(0));
  i_stat = 0;
  device_run(0x20);
  EXPECT_FALSE(irq(0)) << "a one-shot fires once";
  device_run(5);
  psx_write_word(mode_addr(0), 0x18);
  EXPECT_EQ(counter(0), 0u);
  device_run(0x20);
  EXPECT_TRUE(irq(0)) << "a mode write re-arms the one-shot";
}

TEST_F(TimersTest, CyclesToIrqLandsExactlyOnTheInterrupt) {
  struct Case {
    int timer;
    uint32_t mode, target;
    uint32_t before;  // cycles run before asking
  };
  const Case cases[] = {
      {0, 0x0010, 0x300, 0},   {0, 0x0110, 0x40, 7},    {0, 0x0020, 0, 0xFF00}, {1, 0x0130, 3, 100},
      {2, 0x0210, 0x80, 13},   {2, 0x0058, 0x10, 0x11}, {2, 0x0218, 0x10, 0},   {1, 0x0020, 0x8000, 0x7000},
  };
  for (const Case& c : cases) {
    device_machine_reset();
    program(c.timer, c.mode, c.target);
    device_run(c.before);
    i_stat = 0;
    const uint32_t d = timers_cycles_to_irq(kIrqAll);
    ASSERT_NE(d, 0xFFFFFFFFu) << c.timer << " mode " << std::hex << c.mode;
    ASSERT_GT(d, 0u);
    device_run(d - 1);
    EXPECT_FALSE(irq(c.timer)) << "early: timer " << c.timer << " mode " << std::hex << c.mode;
    device_run(1);
    EXPECT_TRUE(irq(c.timer)) << "late: timer " << c.timer << " mode " << std::hex << c.mode;
  }
}

// Timers 0 and 1 synchronised to HBlank (the last quarter of each line) and VBlank (the first lines
// below the picture): the timeline's next-event answers, followed from a frame's start, never come
// after an interrupt, and the interrupt comes where the count reaches the target.
TEST_F(TimersTest, SynchronisedInterruptsComeWhereTheCountReachesTheTarget) {
  const uint32_t line = g_psx_hblank_cycles, blank = line - line / 4, vblank = (263 - 240) * line;
  struct Case {
    int timer;
    uint32_t mode, target;
    uint64_t at;  // cycles from the frame's start to the interrupt
  };
  const Case cases[] = {
      {0, 0x0019, 2000, line + (2000 - blank)},  // paused during each HBlank
      {0, 0x001F, 100, blank + 100},             // waits for the first HBlank
      {1, 0x0111, 30, vblank + 30 * line},       // lines, paused during VBlank
      {1, 0x0113, 30, 30 * line},                // lines, reset as VBlank starts
  };
  for (const Case& c : cases) {
    device_machine_reset();
    ASSERT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    program(c.timer, c.mode, c.target);
    uint64_t at = 0;
    for (int steps = 0; !irq(c.timer) && steps < 1000; ++steps) {
      const uint32_t d = timers_cycles_to_irq(kIrqAll);
      ASSERT_GT(d, 0u);
      device_run(d - 1);
      ASSERT_FALSE(irq(c.timer)) << "early: timer " << c.timer << " mode " << std::hex << c.mode;
      device_run(1);
      at += d;
    }
    EXPECT_EQ(at, c.at) << "timer " << c.timer << " mode " << std::hex << c.mode;
  }
}

// The CPU charges its cycles one at a time and reaches the devices only at a service: after a write
// to a counter, its mode or its target, with no other access before the interrupt, the line rises at
// the same cycle as when an access right after the write had brought the devices up to date.
TEST_F(TimersTest, ARegisterWriteAloneBringsTheInterruptOnTime) {
  struct Case {
    const char* name;
    uint32_t mode;  // before the write
    uint32_t address, value;
  };
  const Case cases[] = {{"mode arming the interrupt", 0x08, mode_addr(0), 0x18},
                        {"target moved closer", 0x18, target_addr(0), 0x140},
                        {"counter moved closer", 0x18, counter_addr(0), 0x1F0}};
  const auto first_raise = [](const Case& c, bool sync_after) {
    device_machine_reset();
    program(0, c.mode, 0x200);
    device_run(0x100);  // the devices synced: the next service at the old target or far ahead
    psx_write_word(c.address, c.value);
    if (sync_after) psx_devices_mmio_sync();
    for (uint32_t k = 1; k <= 0x1000; ++k) {
      psx_cyc_charge(1);
      if (irq(0)) return k;
    }
    return 0u;
  };
  for (const Case& c : cases) {
    const uint32_t on_time = first_raise(c, true);
    ASSERT_NE(on_time, 0u) << c.name;
    EXPECT_EQ(first_raise(c, false), on_time) << c.name;
  }
}

TEST_F(TimersTest, CyclesToIrqIgnoresTimersThatCannotFire) {
  program(0, 0x0010, 0x100);
  EXPECT_EQ(timers_cycles_to_irq(kIrqAll & ~(1u << 4)), 0xFFFFFFFFu) << "line masked";
  device_run(0x100);
  EXPECT_EQ(timers_cycles_to_irq(kIrqAll), 0xFFFFFFFFu) << "one-shot already fired";
  program(1, 0x0008, 0x100);
  EXPECT_EQ(timers_cycles_to_irq(kIrqAll), 0xFFFFFFFFu) << "no interrupt bits";
  program(2, 0x0029, 0x100);  // sync mode 0 stops timer 2
  EXPECT_EQ(timers_cycles_to_irq(kIrqAll), 0xFFFFFFFFu) << "stopped by synchronisation";
}

TEST_F(TimersTest, Timer2SynchronisationModesStopOrCount) {
  struct Case {
    uint32_t mode;
    uint32_t expect;
  };
  const Case cases[] = {{0x1, 0}, {0x7, 0}, {0x3, 100}, {0x5, 100}, {0x0, 100}};
  for (const Case& c : cases) {
    device_machine_reset();
    program(2, c.mode, 0);
    device_run(100);
    EXPECT_EQ(counter(2), c.expect) << "mode " << c.mode;
  }
}

TEST_F(TimersTest, SnapshotPacksFiredAndHold) {
  program(2, 0x0018, 0x10);  // one-shot on undivided timer 2: fired and a two-tick hold pending
  device_run(0x10);
  uint16_t counters[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counters, modes, targets, toggles, fracs);
  EXPECT_EQ(counters[2], 0x10);
  EXPECT_EQ(modes[2] >> 16, 1u | 2u << 1) << "fired bit 16, hold 2 in bits 17-18";

  device_machine_reset();
  timers_set_snapshot(counters, modes, targets, toggles, fracs);
  device_run(1);
  EXPECT_EQ(counter(2), 0u) << "the restored hold keeps the counter at 0";
  device_run(2);
  EXPECT_EQ(counter(2), 1u);
  i_stat = 0;
  device_run(0x10);
  EXPECT_FALSE(irq(2)) << "the restored one-shot latch stays fired";
}

// Synchronisation mode 3 waits for the first HBlank (the last quarter of a line), then runs free: a
// snapshot taken after it restores a free-running timer, wherever the raster then stands.
TEST_F(TimersTest, SnapshotKeepsSyncMode3Running) {
  const uint32_t line = g_psx_hblank_cycles, blank = line - line / 4;
  program(0, 0x0007, 0xFFFF);
  device_run(blank);
  EXPECT_EQ(counter(0), 0u) << "paused until the HBlank";
  device_run(100);
  EXPECT_EQ(counter(0), 100u);
  EXPECT_EQ(psx_read_word(mode_addr(0)) & 0x3FFF, 0x0407u) << "the mode reads as written";
  uint16_t counters[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counters, modes, targets, toggles, fracs);

  device_machine_reset();
  timers_set_snapshot(counters, modes, targets, toggles, fracs);
  device_run(100);
  EXPECT_EQ(counter(0), 200u) << "restored running, not waiting for the next HBlank";
}

}  // namespace
