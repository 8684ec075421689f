/*
 * Drives the emulated PlayStation I/O registers with word, halfword and byte accesses and checks
 * them against fake devices. The decode tests are tables: a row gives width, address and expected
 * outcome, load or store performs the access, and a loop compares the result, the logged device
 * calls and the counters with the row. Registers, counters and the fake log are globals shared
 * between rows, so the loops clear the log, set the register or read a counter before the access.
 * Further tests cover device catch-up, render passes, the snapshot of the memory control registers
 * and the source address reported for GP0 writes.
 */
#include <array>

#include "runtime/core/tests/bus_fixture.h"
#include "testing/golden_bytes.h"

#include "diag/diag_services.h"
#include "runtime/core/psx_bios_registry.h"

namespace {

using fakes::Call;

// The four bytes differ, so a result shows which lane was taken: the upper half is 0xA1B2, byte 1
// is 0xC3, and a device read one byte at a time gives 0xD4 in each position.
constexpr uint32_t kDev = 0xA1B2C3D4;  // what every fake device read answers

// Filter for the fake log. A call whose name is missing here is dropped before the comparison, so
// a new device entry point must be added or an unexpected call to it goes unnoticed.
const std::vector<std::string> kDeviceCalls = {
    "sio_read",  "sio_write",  "sio_tick",        "cdrom_read",       "cdrom_write",        "gpu_read_gpuread",
    "gpu_read_gpustat", "gpu_set_gp0_source", "gpu_write_gp0", "gpu_write_gp1", "mdec_read", "mdec_write",
    "spu_read",  "spu_write",  "dma_read",        "dma_write",        "dma_write_masked",   "timers_read",
    "timers_write", "sio_card_handoff_on_imask"};

// Narrow results are widened to 32 bits so that one expected-value type serves all rows. A width
// other than 4 or 2 is taken as a byte.
uint32_t load(unsigned width, uint32_t a) {
  return width == 4 ? psx_read_word(a) : width == 2 ? psx_read_half(a) : psx_read_byte(a);
}

// Hands v over unmasked even for narrow widths, because the tables check what happens to the
// source register's upper bits: a byte store of 0x1234 to 0x1F80104A must reach sio_write as
// 0x1234.
void store(unsigned width, uint32_t a, uint32_t v) {
  if (width == 4)
    psx_write_word(a, v);
  else if (width == 2)
    psx_write_half(a, v);
  else
    psx_write_byte(a, v);
}

// One load and its whole visible effect. The calls are compared in order, so a wide access split
// into several device reads must also split in the listed sequence.
struct ReadRow {
  unsigned width;
  uint32_t address;
  std::vector<Call> calls;
  uint32_t result;
  // Expected increase of the open-bus read counter, not its absolute value. Unclaimed addresses
  // such as 0x1F801064 return 0 and count, while expansion region 2 returns all ones and does not.
  uint64_t openbus;
};

class MmioTest : public BusTest {
 protected:
  // Gives the registers distinct, non-zero starting values that the tables rely on; changing one
  // changes expected results further down.
  void SetUp() override {
    BusTest::SetUp();
    fakes::state().read_value = kDev;
    // The register at 0x1F801000 + 4 * i holds 0x11223344 + i, so a wrong index shows in the
    // value: 0x1F80103C is index 15 and reads 0x11223353.
    for (int i = 0; i < 16; ++i) mem_ctrl[i] = 0x11223344u + i;
    ram_size_reg = 0x00000B88;
    i_stat = 0x5A5;
    i_mask = 0x3C3;
  }
};

TEST_F(MmioTest, LoadDecodeByWidthAndAddress) {
  // For DMA and MDEC a narrow load reads the aligned word once and picks its lane: a halfword at
  // 0x1F801082 logs dma_read of 0x1F801080 and yields 0xA1B2, the byte at 0x1F801083 yields 0xA1.
  // The drive's four registers repeat through 0x1F80180F, so 0x1F80180E reads 0x1F801802.
  const ReadRow rows[] = {
      // words
      {4, 0x1F801000, {}, 0x11223344, 0},
      {4, 0x1F80103C, {}, 0x11223353, 0},
      {4, 0x1F801040, {{"sio_read", 0x1F801040}}, kDev, 0},
      {4, 0x1F80105C, {{"sio_read", 0x1F80105C}}, kDev, 0},
      {4, 0x1F801060, {}, 0xB88, 0},
      {4, 0x1F801070, {{"sio_tick", 0}}, 0x5A5, 0},
      {4, 0x1F801074, {}, 0x3C3, 0},
      {4, 0x1F801080, {{"dma_read", 0x1F801080}}, kDev, 0},
      {4, 0x1F8010FC, {{"dma_read", 0x1F8010FC}}, kDev, 0},
      {4, 0x1F801100, {{"timers_read", 0x1F801100}}, kDev, 0},
      {4, 0x1F80112C, {{"timers_read", 0x1F80112C}}, kDev, 0},
      // the drive's 8-bit bus: one byte access per byte (mem_ctrl[6] here sets auto-increment)
      {4, 0x1F801800, {{"cdrom_read", 0x1F801800}, {"cdrom_read", 0x1F801801}, {"cdrom_read", 0x1F801802},
                       {"cdrom_read", 0x1F801803}}, 0xD4D4D4D4, 0},
      {4, 0x1F80180C, {{"cdrom_read", 0x1F801800}, {"cdrom_read", 0x1F801801}, {"cdrom_read", 0x1F801802},
                       {"cdrom_read", 0x1F801803}}, 0xD4D4D4D4, 0},
      {4, 0x1F801810, {{"gpu_read_gpuread", 0}}, kDev, 0},
      {4, 0x1F801814, {{"gpu_read_gpustat", 0}}, kDev, 0},
      {4, 0x1F801820, {{"mdec_read", 0x1F801820}}, kDev, 0},
      {4, 0x1F801824, {{"mdec_read", 0x1F801824}}, kDev, 0},
      // the SPU's 16-bit bus: two halfword transactions
      {4, 0x1F801C00, {{"spu_read", 0x1F801C00}, {"spu_read", 0x1F801C02}}, 0xC3D4C3D4, 0},
      {4, 0x1F801FFC, {{"spu_read", 0x1F801FFC}, {"spu_read", 0x1F801FFE}}, 0xC3D4C3D4, 0},
      // nothing answers in expansion region 2
      {4, 0x1F802010, {}, 0xFFFFFFFF, 0},
      {4, 0x1F803000, {}, 0xFFFFFFFF, 0},
      {4, 0x1F801064, {}, 0, 1},
      {4, 0x1F801078, {}, 0, 1},
      {4, 0x1F801130, {}, 0, 1},
      {4, 0x1F801828, {}, 0, 1},
      // half-words
      {2, 0x1F801002, {}, 0x1122, 0},
      {2, 0x1F801062, {}, 0, 0},
      {2, 0x1F801060, {}, 0xB88, 0},
      {2, 0x1F801044, {{"sio_read", 0x1F801044}}, 0xC3D4, 0},
      {2, 0x1F801072, {{"sio_tick", 0}}, 0, 0},
      {2, 0x1F801070, {{"sio_tick", 0}}, 0x5A5, 0},
      {2, 0x1F801076, {}, 0, 0},
      {2, 0x1F801104, {{"timers_read", 0x1F801104}}, 0xC3D4, 0},
      {2, 0x1F801082, {{"dma_read", 0x1F801080}}, 0xA1B2, 0},
      {2, 0x1F801080, {{"dma_read", 0x1F801080}}, 0xC3D4, 0},
      {2, 0x1F801826, {{"mdec_read", 0x1F801824}}, 0xA1B2, 0},
      {2, 0x1F801C02, {{"spu_read", 0x1F801C02}}, 0xC3D4, 0},
      {2, 0x1F801800, {{"cdrom_read", 0x1F801800}, {"cdrom_read", 0x1F801801}}, 0xD4D4, 0},
      {2, 0x1F80180A, {{"cdrom_read", 0x1F801802}, {"cdrom_read", 0x1F801803}}, 0xD4D4, 0},
      {2, 0x1F801814, {}, 0, 1},
      {2, 0x1F802010, {}, 0xFFFF, 0},
      // bytes
      {1, 0x1F801003, {}, 0x11, 0},
      {1, 0x1F801061, {}, 0x0B, 0},
      {1, 0x1F801071, {{"sio_tick", 0}}, 0x05, 0},
      {1, 0x1F801074, {}, 0xC3, 0},
      {1, 0x1F801075, {}, 0x03, 0},
      {1, 0x1F801042, {{"sio_read", 0x1F801040}}, 0xD4, 0},
      {1, 0x1F801050, {}, 0, 1},
      {1, 0x1F801083, {{"dma_read", 0x1F801080}}, 0xA1, 0},
      {1, 0x1F801825, {{"mdec_read", 0x1F801824}}, 0xC3, 0},
      {1, 0x1F801803, {{"cdrom_read", 0x1F801803}}, 0xD4, 0},
      {1, 0x1F80180E, {{"cdrom_read", 0x1F801802}}, 0xD4, 0},
      {1, 0x1F801100, {}, 0, 1},
      {1, 0x1F801C00, {}, 0, 1},
      {1, 0x1F801814, {}, 0, 1},
      {1, 0x1F802010, {}, 0xFF, 0},
  };
  for (const ReadRow& r : rows) {
    fakes::state().log.clear();
    // Both counters run on across rows, so each row is judged by the difference from these
    // readings.
    const uint64_t openbus = g_io_openbus_reads, accesses = g_mmio_access_count;
    // The OR moves the address to the uncached segment, 0x1F801070 becoming 0xBF801070. The decode
    // must ignore those upper bits, since the expected device calls carry the physical address.
    EXPECT_EQ(load(r.width, 0xA0000000 | r.address), r.result) << r.width << " @" << std::hex << r.address;
    EXPECT_EQ(fakes::calls(kDeviceCalls), r.calls) << r.width << " @" << std::hex << r.address;
    EXPECT_EQ(g_io_openbus_reads - openbus, r.openbus) << r.width << " @" << std::hex << r.address;
    // Counts guest accesses, not device transactions: a word load from the drive makes four
    // cdrom_read calls but still adds one.
    EXPECT_EQ(g_mmio_access_count - accesses, 1u);
  }
}

// One store and the device calls it must cause. An empty call list with openbus 0 means the store
// is swallowed silently, as for a byte store to the odd address 0x1F801C01.
struct WriteRow {
  unsigned width;
  uint32_t address;
  uint32_t value;
  std::vector<Call> calls;
  uint64_t openbus;
};

TEST_F(MmioTest, StoreDecodeToDevicesByWidthAndAddress) {
  // Two forms of narrow DMA store appear here. A halfword 0x1234BEEF at 0x1F80108A goes to
  // dma_write as 0xBEEF0000, replacing the word; at 0x1F801086 it goes to dma_write_masked with
  // mask 0xFFFF0000, so the low half can be kept.
  const WriteRow rows[] = {
      {4, 0x1F801040, 0x12345678, {{"sio_write", 0x1F801040, 0x12345678}}, 0},
      {4, 0x1F801080, 0x12345678, {{"dma_write", 0x1F801080, 0x12345678}}, 0},
      {4, 0x1F801120, 0x12345678, {{"timers_write", 0x1F801120, 0x12345678}}, 0},
      {4, 0x1F801808, 0x12345678, {{"cdrom_write", 0x1F801800, 0x78, 1}, {"cdrom_write", 0x1F801801, 0x56, 1},
                                   {"cdrom_write", 0x1F801802, 0x34, 1}, {"cdrom_write", 0x1F801803, 0x12, 1}}, 0},
      {4, 0x1F801810, 0x12345678, {{"gpu_set_gp0_source", 0x1F801810}, {"gpu_write_gp0", 0x12345678}}, 0},
      {4, 0x1F801814, 0x12345678, {{"gpu_write_gp1", 0x12345678}}, 0},
      {4, 0x1F801824, 0x12345678, {{"mdec_write", 0x1F801824, 0x12345678}}, 0},
      {4, 0x1F801C10, 0x12345678, {{"spu_write", 0x1F801C10, 0x5678}, {"spu_write", 0x1F801C12, 0x1234}}, 0},
      {4, 0x1F802040, 0x12345678, {}, 0},
      {4, 0x1F801064, 0x12345678, {}, 1},
      {4, 0x1F801828, 0x12345678, {}, 1},
      // narrow stores carry their whole source register: the on-die registers latch it shifted to the
      // lane without reading anything first, block control merges its lane
      {2, 0x1F80104A, 0x12345678, {{"sio_write", 0x1F80104A, 0x5678}}, 0},
      {2, 0x1F801106, 0x1234BEEF, {{"timers_write", 0x1F801104, 0xBEEF0000}}, 0},
      {2, 0x1F801086, 0x1234BEEF, {{"dma_write_masked", 0x1F801084, 0xBEEF0000, 0xFFFF0000}}, 0},
      {2, 0x1F80108A, 0x1234BEEF, {{"dma_write", 0x1F801088, 0xBEEF0000}}, 0},
      {2, 0x1F801820, 0x1234BEEF, {{"mdec_write", 0x1F801820, 0x1234BEEF}}, 0},
      {2, 0x1F801822, 0x1234BEEF, {{"mdec_write", 0x1F801820, 0xBEEF0000}}, 0},
      {2, 0x1F801D80, 0x1234BEEF, {{"spu_write", 0x1F801D80, 0xBEEF}}, 0},
      {2, 0x1F801802, 0xBEEF, {{"cdrom_write", 0x1F801802, 0xEF, 1}, {"cdrom_write", 0x1F801803, 0xBE, 1}}, 0},
      {2, 0x1F801810, 0xBEEF, {}, 1},
      {2, 0x1F802040, 0xBEEF, {}, 0},
      {1, 0x1F801803, 0x1FF, {{"cdrom_write", 0x1F801803, 0xFF, 1}}, 0},
      {1, 0x1F801059, 0x7E, {{"sio_write", 0x1F801058, 0x7E00}}, 0},
      {1, 0x1F80104A, 0x1234, {{"sio_write", 0x1F80104A, 0x1234}}, 0},
      {1, 0x1F8010F5, 0x7E, {{"dma_write", 0x1F8010F4, 0x7E00}}, 0},
      {1, 0x1F8010C5, 0x1234567E, {{"dma_write_masked", 0x1F8010C4, 0x7E00, 0xFF00}}, 0},
      {1, 0x1F801112, 0x7E, {{"timers_write", 0x1F801110, 0x7E0000}}, 0},
      {1, 0x1F801827, 0x7E, {{"mdec_write", 0x1F801824, 0x7E000000}}, 0},
      {1, 0x1F801C00, 0x1234567E, {{"spu_write", 0x1F801C00, 0x567E}}, 0},
      {1, 0x1F801C01, 0x7E, {}, 0},
      {1, 0x1F801810, 0x7E, {}, 1},
      {1, 0x1F802040, 0x7E, {}, 0},
  };
  for (const WriteRow& r : rows) {
    fakes::state().log.clear();
    const uint64_t openbus = g_io_openbus_writes;
    // These addresses already have 0x1F in the top byte, so the OR leaves them unchanged and
    // stores use the physical address, while the load test goes through the 0xA0000000 segment.
    store(r.width, 0x1F000000 | r.address, r.value);
    EXPECT_EQ(fakes::calls(kDeviceCalls), r.calls) << r.width << " @" << std::hex << r.address;
    EXPECT_EQ(g_io_openbus_writes - openbus, r.openbus) << r.width << " @" << std::hex << r.address;
  }
}

// With auto-increment off (the BIOS's 00020843h) every byte access goes to the one register: a
// halfword load from the data register takes two sector bytes.
TEST_F(MmioTest, CdromWideAccessesRepeatOneRegisterWithoutAutoIncrement) {
  // Replaces the 0x1122334A that SetUp leaves in this register, under which the wide accesses step
  // through consecutive drive registers.
  mem_ctrl[6] = 0x00020843;
  const ReadRow reads[] = {
      {2, 0x1F801802, {{"cdrom_read", 0x1F801802}, {"cdrom_read", 0x1F801802}}, 0xD4D4, 0},
      {4, 0x1F801800, {{"cdrom_read", 0x1F801800}, {"cdrom_read", 0x1F801800}, {"cdrom_read", 0x1F801800},
                       {"cdrom_read", 0x1F801800}}, 0xD4D4D4D4, 0},
  };
  for (const ReadRow& r : reads) {
    fakes::state().log.clear();
    const uint64_t openbus = g_io_openbus_reads;
    EXPECT_EQ(load(r.width, 0xA0000000 | r.address), r.result) << r.width << " @" << std::hex << r.address;
    EXPECT_EQ(fakes::calls(kDeviceCalls), r.calls) << r.width << " @" << std::hex << r.address;
    EXPECT_EQ(g_io_openbus_reads, openbus);
  }
  // Bytes go out lowest first: 0x0201 sends 0x01 and then 0x02, both to 0x1F801802. The order
  // matters because one register receives both.
  const WriteRow writes[] = {
      {2, 0x1F801802, 0x0201, {{"cdrom_write", 0x1F801802, 0x01, 1}, {"cdrom_write", 0x1F801802, 0x02, 1}}, 0},
      {4, 0x1F801800, 0x00000100, {{"cdrom_write", 0x1F801800, 0x00, 1}, {"cdrom_write", 0x1F801800, 0x01, 1},
                                   {"cdrom_write", 0x1F801800, 0x00, 1}, {"cdrom_write", 0x1F801800, 0x00, 1}}, 0},
  };
  for (const WriteRow& r : writes) {
    fakes::state().log.clear();
    store(r.width, 0x1F000000 | r.address, r.value);
    EXPECT_EQ(fakes::calls(kDeviceCalls), r.calls) << r.width << " @" << std::hex << r.address;
  }
}

// Holds both registers' values after the store, so a row also shows that writing one leaves the
// other at its SetUp value.
struct RegisterRow {
  unsigned width;
  uint32_t address;
  uint32_t value;
  uint32_t mem_ctrl_4;  // the register at 0x1F801010 afterwards
  uint32_t ram_size;
};

TEST_F(MmioTest, MemoryControlStoresLatchTheShiftedSource) {
  // A narrow store replaces the whole register instead of merging its lane: byte 0xAB at
  // 0x1F801011 becomes 0xAB << 8, giving 0x0000AB00, not 0x1122AB48. At lane 0 nothing is shifted,
  // so a byte store of 0xCAFEBABE latches all 32 bits.
  const RegisterRow rows[] = {
      {4, 0x1F801010, 0xCAFEBABE, 0xCAFEBABE, 0xB88},
      {2, 0x1F801012, 0xFFFF1234, 0x12340000, 0xB88},
      {1, 0x1F801011, 0xAB, 0x0000AB00, 0xB88},
      {1, 0x1F801010, 0xCAFEBABE, 0xCAFEBABE, 0xB88},
      {4, 0x1F801060, 0x00000888, 0x11223348, 0x888},
      {2, 0x1F801062, 0x7777, 0x11223348, 0x77770000},
      {1, 0x1F801060, 0x01, 0x11223348, 0x01},
  };
  for (const RegisterRow& r : rows) {
    // Each row expects the untouched register at its starting value, so the previous row's store
    // has to be undone first.
    SetUp();
    store(r.width, r.address, r.value);
    EXPECT_EQ(mem_ctrl[4], r.mem_ctrl_4) << r.width << " @" << std::hex << r.address;
    EXPECT_EQ(ram_size_reg, r.ram_size) << r.width << " @" << std::hex << r.address;
  }
}

struct AckRow {
  unsigned width;
  uint32_t address;
  uint32_t value;
  uint32_t i_stat_after;
  // Expected increase of the vblank counter. It is 1 when the store clears bit 0 of i_stat and 0
  // when that bit is written as one.
  uint64_t vblank_acks;
};

// A narrow store acknowledges with its whole shifted source: bits outside its lane are zeros too.
TEST_F(MmioTest, InterruptStatusAcknowledgeLanes) {
  // Status is ANDed with the shifted source. Byte 0xFF at 0x1F801071 becomes 0xFF00, and 0x7FF &
  // 0xFF00 leaves 0x700; the low byte, vblank included, is cleared although the store did not
  // address it.
  const AckRow rows[] = {
      {4, 0x1F801070, 0xFFFFFFFE, 0x7FE, 1},
      {4, 0x1F801070, 0x00000001, 0x001, 0},
      {1, 0x1F801071, 0x00, 0x000, 1},
      {1, 0x1F801071, 0xFF, 0x700, 1},
      {1, 0x1F801070, 0xFFFFFFFE, 0x7FE, 1},
      {1, 0x1F801072, 0xFF, 0x000, 1},
      {2, 0x1F801070, 0xF0F0, 0x0F0, 1},
      {2, 0x1F801072, 0xFFFF, 0x000, 1},
  };
  for (const AckRow& r : rows) {
    // All eleven bits are set pending again, since an acknowledge can only clear them and the
    // previous row has done so.
    i_stat = 0x7FF;
    const uint64_t acks = g_vblank_ack_count;
    store(r.width, r.address, r.value);
    EXPECT_EQ(i_stat, r.i_stat_after) << r.width << " @" << std::hex << r.address;
    EXPECT_EQ(g_vblank_ack_count - acks, r.vblank_acks) << r.width << " @" << std::hex << r.address;
  }
}

struct MaskRow {
  unsigned width;
  uint32_t address;
  uint32_t value;
  uint32_t before;
  uint32_t after;
  // Expected transition flags for mask bit 7: on when it goes from clear to set, off for the
  // reverse. Both are 0 when it stays clear, as in the 0x001 to 0x700 row.
  uint8_t bit7_on, bit7_off;
};

TEST_F(MmioTest, InterruptMaskWritesAreMaskedAndTraced) {
  // The shifted source replaces the mask and is cut to eleven bits: 0xAABBCCDD written as a byte
  // gives 0x4DD. A halfword 0xFFFF at 0x1F801076 lands wholly above those bits and clears the
  // mask.
  const MaskRow rows[] = {
      {4, 0x1F801074, 0xFFFFFFFF, 0x000, 0x7FF, 1, 0},
      {2, 0x1F801074, 0x0080, 0x000, 0x080, 1, 0},
      {2, 0x1F801076, 0xFFFF, 0x0FF, 0x000, 0, 1},
      {1, 0x1F801074, 0x00, 0x7FF, 0x000, 0, 1},
      {1, 0x1F801075, 0xFF, 0x001, 0x700, 0, 0},
      {1, 0x1F801074, 0xAABBCCDD, 0x000, 0x4DD, 1, 0},
  };
  for (const MaskRow& r : rows) {
    i_mask = r.before;
    uint32_t index = 0, count = 0;
    // The index read before the store names the slot that the store will fill, so it is kept to
    // find the new entry afterwards.
    memory_get_imask_trace(&index, &count);
    const uint32_t on = memory_get_imask_bit7_set_count(), off = memory_get_imask_bit7_clear_count();
    fakes::state().log.clear();
    store(r.width, r.address, r.value);
    EXPECT_EQ(i_mask, r.after) << r.width << " @" << std::hex << r.address;
    uint32_t index2 = 0, count2 = 0;
    const PsxImaskTraceEntry& e = memory_get_imask_trace(&index2, &count2)[index];
    EXPECT_EQ(count2, count + 1);
    // The trace is a ring: the index wraps at kPsxImaskTraceEntries, so index + 1 alone would fail
    // after the last slot.
    EXPECT_EQ(index2, (index + 1) % kPsxImaskTraceEntries);
    EXPECT_EQ(e.old_mask, r.before);
    EXPECT_EQ(e.new_mask, r.after);
    EXPECT_EQ(e.width_bits, r.width * 8);
    EXPECT_EQ(e.bit7_on, r.bit7_on);
    EXPECT_EQ(e.bit7_off, r.bit7_off);
    EXPECT_EQ(memory_get_imask_bit7_set_count() - on, r.bit7_on);
    EXPECT_EQ(memory_get_imask_bit7_clear_count() - off, r.bit7_off);
    // Comparing the whole list demands exactly one handoff per mask write, carrying the old and
    // the new mask in that order.
    EXPECT_EQ(fakes::calls({"sio_card_handoff_on_imask"}), (std::vector<Call>{{"sio_card_handoff_on_imask", r.before, r.after}}));
  }
}

TEST_F(MmioTest, EveryAccessFirstCatchesDevicesUpToTheCounter) {
  psx_cycles_reset_for_boot();
  // Brings the devices level with the reset counter, so the step seen later comes from the charged
  // cycles alone.
  psx_devices_service_to_now();
  psx_cyc_charge(5);  // batched: the counter has not moved
  EXPECT_EQ(psx_cycle_count, 0u);
  // Drops steps recorded during the preparation; the final comparison expects a single entry.
  fakes::state().steps[fakes::kTimers].clear();
  // The access itself must first flush the five batched cycles into the counter and then step the
  // timers by the same five.
  psx_read_word(0x1F801070);
  EXPECT_EQ(psx_cycle_count, 5u);
  EXPECT_EQ(fakes::state().steps[fakes::kTimers], (std::vector<uint32_t>{5}));
}

TEST_F(MmioTest, RenderPassMayRefuseDeviceReads) {
  g_psx_render_pass_active = 1;
  fakes::state().render_pass_read_allowed = 0;
  const uint64_t accesses = g_mmio_access_count;
  // A refused read gives 0 although i_stat holds 0x5A5, and it is not counted as an access.
  EXPECT_EQ(psx_read_word(0x1F801070), 0u);
  EXPECT_EQ(g_mmio_access_count, accesses);
  fakes::state().render_pass_read_allowed = 1;
  fakes::state().log.clear();
  EXPECT_EQ(psx_read_word(0x1F801070), 0x5A5u);
  EXPECT_TRUE(fakes::calls({"sio_tick"}).empty());  // no serial tick inside a pass
  // The checks above are EXPECTs, which do not leave the function on failure, so this global flag
  // is cleared even then.
  g_psx_render_pass_active = 0;
}

// The last argument is the width in bytes. Results follow the ordinary stores: 0x12345 is cut to
// 0x345 in the mask, and the byte store at lane 1 latches 0xFFFFFFAA << 8.
TEST_F(MmioTest, RenderPassWriteCallbackPicksTheWidth) {
  render_pass_mmio_write(0x1F801074, 0x12345, 4);
  EXPECT_EQ(i_mask, 0x345u);
  render_pass_mmio_write(0x1F801076, 0xFFFFFFFF, 2);
  EXPECT_EQ(i_mask, 0u);
  render_pass_mmio_write(0x1F801011, 0xFFFFFFAA, 1);
  EXPECT_EQ(mem_ctrl[4], 0xFFFFAA00u);
}

TEST_F(MmioTest, MemoryControlSnapshotSection) {
  cache_ctrl = 0x1E988;
  std::array<uint8_t, 72> saved{};
  // Sixteen memory control words, the RAM size register and cache_ctrl make 18 words of 4 bytes.
  ASSERT_EQ(memory_control_snapshot_bytes(), 72u);
  memory_control_snapshot_write(saved.data());
  // A null destination must be tolerated and simply return.
  memory_control_snapshot_write(nullptr);

  memory_control_reset();
  // Cleared by hand, so the test does not depend on the reset covering this register.
  cache_ctrl = 0;
  // Really 73 bytes long, so the oversized length passed below matches the buffer.
  std::array<uint8_t, 73> longer{};
  EXPECT_EQ(memory_control_snapshot_read(longer.data(), 73), 0);
  EXPECT_EQ(memory_control_snapshot_read(saved.data(), 71), 0);
  EXPECT_EQ(memory_control_snapshot_read(nullptr, 72), 0);
  // The OR is zero only if all four values are, which shows that the refused reads changed none of
  // them.
  EXPECT_EQ(mem_ctrl[0] | mem_ctrl[15] | ram_size_reg | cache_ctrl, 0u);

  EXPECT_EQ(memory_control_snapshot_read(saved.data(), 72), 1);
  EXPECT_EQ(mem_ctrl[0], 0x11223344u);
  EXPECT_EQ(mem_ctrl[15], 0x11223353u);
  EXPECT_EQ(ram_size_reg, 0xB88u);
  EXPECT_EQ(cache_ctrl, 0x1E988u);
}

}  // namespace

namespace {

// One GP0 store under a given debugger, program counter, BIOS and RAM state, with the source
// address that the GPU must be told.
struct Gp0SourceRow {
  const char* name;
  bool debugger;       // the debug server holds the CPU state
  uint32_t store_pc;   // g_debug_last_store_pc
  uint32_t bios_crc;   // active identity
  bool writer_intact;  // RAM copy of the shell's writer equals the ROM
  // Pointer held in register 4; the expected source is the word before it, so 0x80012348 leads to
  // 0x00012344.
  uint32_t r4;
  // Bytes of the draw arena in use. With 0x100, physical 0x00800010 lies inside and is kept, while
  // 0x00800100 is just past the end and folds into RAM as 0x00000100.
  uint32_t arena_used;
  uint32_t source;
};

TEST_F(MmioTest, Gp0SourceNamesTheShellsRamWordOnlyForItsWriter) {
  // The first four rows meet all conditions. Each of the last four breaks one of them, and the
  // source falls back to the port address 0x1F801810.
  const Gp0SourceRow rows[] = {
      {"shell writer", true, 0x80050B1C, 0x37157331, true, 0x80012348, 0, 0x00012344},
      {"mirror folded to RAM", true, 0x80050B1C, 0x37157331, true, 0xA0612348, 0, 0x00012344},
      {"draw arena kept", true, 0x80050B1C, 0x37157331, true, 0x80800014, 0x100, 0x00800010},
      {"beyond the arena prefix", true, 0x80050B1C, 0x37157331, true, 0x80800104, 0x100, 0x00000100},
      {"no debugger", false, 0x80050B1C, 0x37157331, true, 0x80012348, 0, 0x1F801810},
      {"other store pc", true, 0x80050B18, 0x37157331, true, 0x80012348, 0, 0x1F801810},
      {"other BIOS", true, 0x80050B1C, 0x12345678, true, 0x80012348, 0, 0x1F801810},
      {"writer overwritten", true, 0x80050B1C, 0x37157331, false, 0x80012348, 0, 0x1F801810},
  };
  const uint32_t saved_crc = psx_bios_image.crc32;
  CPUState cpu{};
  for (const auto& r : rows) {
    init(false);
    uint32_t rom_word = 0;
    ASSERT_TRUE(psx_peek_word(0xBFC38B1C, &rom_word));
    // The complement differs from the ROM word in every bit, so the mismatch holds whatever the
    // BIOS contains.
    psx_host_write_word(0x80050B1C, r.writer_intact ? rom_word : ~rom_word);
    cpu.gpr[4] = r.r4;
    debug_cpu_ptr = r.debugger ? &cpu : nullptr;
    g_debug_last_store_pc = r.store_pc;
    psx_bios_image.crc32 = r.bios_crc;
    mod_gpu_dma_memory_used = r.arena_used;
    fakes::state().log.clear();
    psx_write_word(0x1F801810, 0x02000000);
    EXPECT_EQ(fakes::calls({"gpu_set_gp0_source"}), (std::vector<Call>{{"gpu_set_gp0_source", r.source}})) << r.name;
  }
  // cpu is a local variable, so the global pointer to it must not outlive this function.
  debug_cpu_ptr = nullptr;
  g_debug_last_store_pc = 0;
  psx_bios_image.crc32 = saved_crc;
}


// Pins the exact bytes of the section. The round trip test above would still pass if writer and
// reader changed their layout together, but stored snapshots would then no longer load correctly.
TEST_F(MmioTest, MemoryControlSectionBytesAreFixed) {
  cache_ctrl = 0x1E988;
  // Gives the first nine registers distinct bytes, starting with 0x0306090C, so reordering shows.
  // Registers 9 to 15 and the RAM size keep their SetUp values, which therefore also feed the
  // fingerprint.
  for (uint32_t i = 0; i < 9; ++i) mem_ctrl[i] = 0x01020304u * (i + 3);
  std::vector<uint8_t> saved(memory_control_snapshot_bytes());
  memory_control_snapshot_write(saved.data());
  EXPECT_EQ(tv_bytes_fingerprint(saved), "72:c23ee4f5fed9613a");
}

}  // namespace
