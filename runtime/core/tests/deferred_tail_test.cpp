#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "input/sio.h"
#include "runtime/core/dma.h"
#include "runtime/core/tests/device_fixture.h"

namespace {

constexpr uint32_t kDriveStatus = 0x1F801800;
constexpr uint32_t kDriveFlags = 0x1F801803;
constexpr uint32_t kIStat = 0x1F801070;
constexpr uint32_t kSerialStatus = 0x1F801044;
// Word loads the CD driver polls while it waits: channel 3's address and control, and DICR; and
// channel 4's control while a transfer to the sound processor runs.
constexpr uint32_t kDmaPolls[] = {0x1F8010B0, 0x1F8010B8, 0x1F8010F4, 0x1F8010C8};

// What the guest and the state savers could see after each operation.
struct Seen {
  std::vector<uint64_t> values;
  uint32_t deferred_after_ops = 0;
  void add(uint64_t v) { values.push_back(v); }
};

void record_machine(Seen* seen) {
  uint16_t counters[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counters, modes, targets, toggles, fracs);
  for (int n = 0; n < 3; ++n) {
    seen->add(uint64_t(counters[n]) << 32 | modes[n]);
    seen->add(uint64_t(toggles[n]) << 32 | fracs[n]);
  }
  seen->add(interrupts_get_cycles_since_vblank());
  seen->add(i_stat);
  seen->add(g_vblank_raise_count);
  seen->add(psx_devices_synced_cycle());
}

// A guest polling the drive, I_STAT, the serial port's status and the DMA registers between timer
// reads, over several VBlanks and timer interrupts, now and then feeding the sound processor by DMA
// (the channel busy until its delayed completion, which raises DICR's flag and line 3). With
// `drive_path` the status, flag and index accesses, the I_STAT and serial status loads and the DMA
// register loads go through the bus and take the drive's I/O sync; without, each takes the full sync.
// The fake drive answers 0 and only counts: while the DMA is idle the drive's sync may step it by
// counting alone.
Seen run_script(bool drive_path) {
  device_machine_reset();
  i_mask = 0x41;
  psx_write_word(0x1F8010F0, kDmaDefaultDpcr | 0x00080000u);  // channel 4 on
  psx_write_word(0x1F8010F4, 0x00900000u);                     // its completion flag and the master line
  psx_write_word(0x1F801108, 0x300);  // timer 0: system clock, reset at the target, no interrupt
  psx_write_word(0x1F801104, 0x0008);
  psx_write_word(0x1F801114, 0x0100);  // timer 1: HBlank clock
  psx_write_word(0x1F801128, 0x2000);  // timer 2: clock / 8, repeating interrupt at the target
  psx_write_word(0x1F801124, 0x0258);
  Seen seen;
  uint32_t lcg = 12345;
  auto next = [&lcg](uint32_t n) {
    lcg = lcg * 1103515245u + 12345u;
    return (lcg >> 16) % n;
  };
  auto drive = [&](uint32_t address, bool store) {
    if (drive_path) {
      if (store) psx_write_byte(address, 1);
      else seen.add(psx_read_byte(address));
    } else {
      psx_devices_mmio_sync();
      if (store && address == kDriveFlags) g_psx_horizon_stale = 1;  // an acknowledge moves the drive's events
      if (!store) seen.add(0);
    }
  };
  auto poll = [&](uint32_t address) {
    if (drive_path) {
      seen.add(psx_read_word(address));
    } else {
      psx_devices_mmio_sync();
      g_psx_horizon_stale = 1;
      seen.add(address == kIStat ? i_stat : sio_read(address));
    }
  };
  auto dma = [&](uint32_t address) {
    if (drive_path) {
      seen.add(psx_read_word(address));
    } else {
      psx_devices_mmio_sync();
      g_psx_horizon_stale = 1;
      seen.add(dma_read(address));
    }
  };
  for (int op = 0; op < 40000; ++op) {
    psx_cyc_charge(1 + next(24));
    switch (next(64)) {
      case 0: seen.add(psx_read_half(0x1F801100 + 0x10 * next(3))); break;
      case 1: record_machine(&seen); break;
      case 2: psx_cyc_charge(0x3000 + next(0x8000)); break;
      case 3: seen.add(cycles_to_next_event()); break;
      case 4: psx_write_word(kIStat, ~(1u << next(7))); break;  // an acknowledge
      case 5:
      case 6: poll(kIStat); break;
      case 7: poll(kSerialStatus); break;
      case 8: dma(kDmaPolls[next(4)]); break;
      case 9:
        if (psx_read_word(0x1F8010C8) & 0x01000000u) break;
        psx_write_word(0x1F8010F4, 0x10900000u);  // acknowledge the last completion
        psx_write_word(0x1F8010C0, 0x1000u + 4 * next(256));
        psx_write_word(0x1F8010C4, 0x00010000u | (1 + next(256)));
        psx_write_word(0x1F8010C8, 0x01000201u);
        for (int n = 0; n < 4000 && (psx_read_word(0x1F8010C8) & 0x01000000u); ++n) {
          psx_cyc_charge(1 + next(8));
          drive(kDriveStatus, false);
        }
        break;
      default: drive(next(3) == 0 ? kDriveFlags : kDriveStatus, next(2) == 0); break;
    }
    if (g_psx_tail_deferred) ++seen.deferred_after_ops;
    seen.add(psx_get_cycle_count());
    seen.add(i_stat);
  }
  psx_devices_mmio_sync();
  record_machine(&seen);
  return seen;
}

TEST(DeferredTail, DriveIStatAndDmaPollsLeaveEveryDeviceWhereTheFullStepsLeaveIt) {
  const Seen full = run_script(false);
  const uint64_t full_stepped = devfakes::state().cd_stepped;
  EXPECT_EQ(devfakes::state().cd_counted, 0u);
  const Seen drive = run_script(true);
  EXPECT_GT(g_vblank_raise_count, 3u);
  EXPECT_EQ(full.deferred_after_ops, 0u);
  EXPECT_GT(drive.deferred_after_ops, 10000u);  // the drive's sync did leave the tail behind
  // Every cycle reached the drive once, some by counting alone.
  EXPECT_EQ(devfakes::state().cd_stepped + devfakes::state().cd_counted, full_stepped);
  EXPECT_GT(devfakes::state().cd_counted, full_stepped / 50);
  ASSERT_EQ(drive.values.size(), full.values.size());
  for (size_t i = 0; i < full.values.size(); ++i) ASSERT_EQ(drive.values[i], full.values[i]) << "value " << i;
}

}  // namespace
