// A fresh machine around the drive for the CD-ROM tests: the real bus, interrupt lines, cycle
// timeline and DMA, and the register exchanges a guest driver makes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/tests/disc_test_util.h"
#include "media/spu.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"

namespace cdrom_test {

constexpr uint32_t kBase = 0x1F801800u;
constexpr int64_t kP1 = 451584, kP2 = 225792;

inline void fresh_machine(const char* disc) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  timers_init();
  psx_video_timing_init();
  dma_init();
  spu_init();
  i_stat = 0;
  i_mask = 0;
  cdrom_init(disc);
  cdrom_set_exception_probe(nullptr);
  g_disc_speed_divisor = 1;
  g_instant_max_per_frame = 32;
}

inline void wr(uint32_t reg, uint8_t v) { psx_write_byte(kBase + reg, v); }
inline uint8_t rd(uint32_t reg) { return static_cast<uint8_t>(psx_read_byte(kBase + reg)); }

inline void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
  wr(0, 0);
  for (uint8_t p : params) wr(2, p);
  wr(1, cmd);
}

inline uint8_t flag() {
  wr(0, 1);
  const uint8_t f = rd(3);
  wr(0, 0);
  return f & 7;
}

inline void ack(uint8_t bits = 0x07) {
  wr(0, 1);
  wr(3, bits);
  wr(0, 0);
  i_stat &= ~4u;
}

inline std::vector<uint8_t> response() {
  std::vector<uint8_t> out;
  wr(0, 0);
  while (rd(0) & 0x20) out.push_back(rd(1));
  return out;
}

inline void run(uint64_t cycles) {
  while (cycles) {
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(cycles, 0x4000));
    psx_advance_cycles_slow(step);
    cycles -= step;
  }
}

// Cycles until line 2 is raised (the line is then cleared), or -1 after `limit`.
inline int64_t wait_line(uint64_t limit = 80'000'000) {
  const uint64_t start = psx_cycle_count;
  while (!(i_stat & 4)) {
    if (psx_cycle_count - start > limit) return -1;
    const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
    run(std::clamp<uint32_t>(d, 1, 0x4000));
  }
  i_stat &= ~4u;
  return static_cast<int64_t>(psx_cycle_count - start);
}

// Answer of a command that completes with one interrupt: type and bytes, acknowledged.
struct Answer {
  uint8_t type;
  std::vector<uint8_t> bytes;
};
inline Answer exchange(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
  command(cmd, params);
  EXPECT_GE(wait_line(), 0) << "command " << int(cmd);
  Answer a{flag(), response()};
  ack();
  return a;
}

inline int64_t pending_in() { return static_cast<int64_t>(g_cd.pending.due - psx_cycle_count); }

inline void second_response() {
  EXPECT_GE(wait_line(), 0);
  ack();
}

// A stream from LBA 16 (the volume descriptor) in `mode`: its first sector acknowledged and taken into
// the data FIFO (request bit 7 set).
inline void read_first_sector_at_16(uint8_t mode) {
  exchange(0x0E, {mode});
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);
  ASSERT_EQ(flag(), 1);
  ack();
  wr(0, 0);
  wr(3, 0x80);
}

// The next `events` interrupts as the guest sees them: cycles since the start, type, answer, and the
// first data bytes of a data-ready sector.
inline std::string record(int events) {
  std::ostringstream out;
  const uint64_t start = psx_cycle_count;
  for (int i = 0; i < events; ++i) {
    if (wait_line(100'000'000) < 0) {
      out << "timeout\n";
      break;
    }
    const uint8_t type = flag();
    out << psx_cycle_count - start << " INT" << int(type) << ":";
    for (uint8_t b : response()) out << ' ' << int(b);
    if (type == 1) {
      wr(3, 0x80);
      out << " data";
      for (int k = 0; k < 8; ++k) out << ' ' << int(rd(2));
      wr(3, 0x00);
    }
    out << '\n';
    ack();
  }
  return out.str();
}

// One block of `words` words from the data FIFO into RAM at `address` through DMA channel 3.
inline void dma_sector(uint32_t address, uint32_t words) {
  psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | 0x8000);
  psx_write_word(0x1F8010B0, address);
  psx_write_word(0x1F8010B4, 0x00010000 | words);
  psx_write_word(0x1F8010B8, 0x11000000);
  for (int i = 0; i < 1000 && (psx_read_word(0x1F8010B8) & 0x01000000); ++i) run(64);
  EXPECT_EQ(psx_read_word(0x1F8010B8) & 0x01000000, 0u);
}

// The standard one-track fixture disc, written once per program: its cue sheet's path.
inline const std::string& standard_disc() {
  static disc_test::TempDir* dir = new disc_test::TempDir;
  static const std::string cue = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(1)), *dir, "s").cue;
  return cue;
}

}  // namespace cdrom_test
