// A register access (a write, or a read that takes data) that brings a device's next event closer,
// with no other I/O access after it: the CPU charges its cycles one at a time and reaches the devices
// only at a service, so the event must be seen at the same cycle as when an access right after it had
// brought the devices up to date.
#include <gtest/gtest.h>

#include <cstdint>

#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/tests/core_test_machine.h"
#include "runtime/core/timers.h"

namespace {

uint32_t s_sample_pumps = 0;
void count_sample_pump() { ++s_sample_pumps; }

// Runs the timeline forward by n guest cycles and syncs, as an I/O access would: the next service is
// then set from the registers as they are.
void run_and_sync(uint32_t n) {
  psx_cyc_charge(n);
  psx_devices_mmio_sync();
}

struct WriteCase {
  const char* name;
  void (*arm)();  // registers and time before the access
  uint32_t address, value, width;
  bool (*seen)();
};

constexpr uint32_t kMdecData = 0x1F801820, kMdecControl = 0x1F801824;
constexpr uint32_t kMdecMonoDecodeOneWord = 0x28000001;  // decode, 8-bit monochrome, one parameter word
constexpr uint32_t kMdecFlatBlock = 0xFE000000;          // DC 0, then the end of the block: 16 output words

// MDEC channel `c` enabled with its completion interrupt, then started on `words` words at 2000h.
void mdec_dma_start(int c, uint32_t words, uint32_t chcr) {
  psx_write_word(0x1F8010F0, 8u << (4 * c));
  psx_write_word(0x1F8010F4, (1u << 23) | (1u << (16 + c)));
  psx_write_word(0x1F801080 + 0x10 * c, 0x2000);
  psx_write_word(0x1F801084 + 0x10 * c, 0x00010000 | words);
  psx_write_word(0x1F801088 + 0x10 * c, chcr);
}

bool sio_line() { return (i_stat & (1u << 7)) != 0; }
bool dma_line() { return (i_stat & (1u << 3)) != 0; }
bool vblank_line() { return (i_stat & 1u) != 0; }
bool sample_pumped() { return s_sample_pumps != 0; }

const WriteCase kCases[] = {
    {"serial byte starting a transfer with its ACK interrupt",
     [] {
       psx_write_half(0x1F80104A, 0x1003);  // port 0 selected, transmit and ACK interrupt on
       run_and_sync(0x100);
     },
     0x1F801040, 0x01, 1, sio_line},
    {"sound control enabling its interrupt, sample events start",
     [] {
       psx_set_midframe_audio_pump(count_sample_pump);
       psx_write_half(0x1F801DAA, 0x8000);
       run_and_sync(0x100);
       s_sample_pumps = 0;
     },
     0x1F801DAA, 0x8040, 2, sample_pumped},
    {"DMA channel start whose completion interrupts",
     [] {
       psx_write_word(0x1F8010F0, 1u << 19);                 // channel 4 enabled
       psx_write_word(0x1F8010F4, (1u << 23) | (1u << 20));  // its completion interrupt on
       psx_write_word(0x1F8010C0, 0x1000);
       psx_write_word(0x1F8010C4, 0x00010010);  // one block of 16 words
       run_and_sync(0x100);
     },
     0x1F8010C8, 0x01000201, 4, dma_line},
    {"display mode from PAL to NTSC bringing the VBlank forward",
     [] {
       psx_write_word(0x1F801814, 0x08000008);
       run_and_sync(kPsxNtscVblankCycles - 0x800);
       i_stat = 0;
     },
     0x1F801814, 0x08000000, 4, vblank_line},
    {"CPU parameter finishing a decode while the output channel waits",
     [] {
       psx_write_word(kMdecControl, 0x80000000);
       mdec_dma_start(1, 16, 0x01000200);
       psx_write_word(kMdecData, kMdecMonoDecodeOneWord);
       run_and_sync(0x100);
     },
     kMdecData, kMdecFlatBlock, 4, dma_line},
};

const WriteCase kReadCases[] = {
    {"CPU read of the last output word while the input channel waits to send a command",
     [] {
       psx_write_word(kMdecControl, 0x80000000);
       psx_write_word(kMdecData, kMdecMonoDecodeOneWord);
       psx_write_word(kMdecData, kMdecFlatBlock);
       for (int i = 0; i < 15; ++i) psx_read_word(kMdecData);
       psx_write_word(0x2000, kMdecMonoDecodeOneWord);
       psx_write_word(0x2004, kMdecFlatBlock);
       mdec_dma_start(0, 2, 0x01000201);
       run_and_sync(0x100);
     },
     kMdecData, 0, 4, dma_line},
};

class DeviceWriteServiceTest : public ::testing::Test {
 protected:
  CPUState cpu_{};

  void TearDown() override { psx_set_midframe_audio_pump(nullptr); }

  // Cycles from the access until the event is seen (0: not within 0x8000).
  uint32_t first_seen(const WriteCase& c, bool sync_after, bool load = false) {
    core_test_fresh_machine(&cpu_);
    psx_set_midframe_audio_pump(nullptr);
    sio_set_pad_connected(0, 1);
    spu_init();
    mdec_init();
    c.arm();
    if (load)
      psx_read_word(c.address);
    else if (c.width == 1)
      psx_write_byte(c.address, c.value);
    else if (c.width == 2)
      psx_write_half(c.address, c.value);
    else
      psx_write_word(c.address, c.value);
    if (sync_after) psx_devices_mmio_sync();
    for (uint32_t k = 1; k <= 0x8000; ++k) {
      psx_cyc_charge(1);
      if (c.seen()) return k;
    }
    return 0;
  }
};

TEST_F(DeviceWriteServiceTest, AWriteAloneBringsTheEventOnTime) {
  for (const WriteCase& c : kCases) {
    const uint32_t on_time = first_seen(c, true);
    ASSERT_NE(on_time, 0u) << c.name;
    EXPECT_LT(on_time, kPsxServiceHorizon) << c.name << ": the write itself brings the event within a service";
    EXPECT_EQ(first_seen(c, false), on_time) << c.name;
  }
}

TEST_F(DeviceWriteServiceTest, AReadAloneBringsTheEventOnTime) {
  for (const WriteCase& c : kReadCases) {
    const uint32_t on_time = first_seen(c, true, true);
    ASSERT_NE(on_time, 0u) << c.name;
    EXPECT_LT(on_time, kPsxServiceHorizon) << c.name << ": the read itself brings the event within a service";
    EXPECT_EQ(first_seen(c, false, true), on_time) << c.name;
  }
}

}  // namespace
