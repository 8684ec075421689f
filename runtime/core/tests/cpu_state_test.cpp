/*
 * Pins the CPU record's helper functions one at a time on hand-made records. Five groups are
 * covered: creation and reset, the delayed-load slot, load retirement, the SR exception stack and
 * the choice of exception vector. No instruction runs, and the stub bus functions are compared by
 * address. Each record test calls psx_cpu_state_create first, because its CPUState starts
 * uninitialised.
 */
#include "runtime/core/cpu_state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t fake_read(uint32_t) { return 0; }
void fake_write(uint32_t, uint32_t) {}
uint32_t fake_read_half(uint32_t) { return 1; }
void fake_write_half(uint32_t, uint32_t) {}
uint32_t fake_read_byte(uint32_t) { return 2; }
void fake_write_byte(uint32_t, uint32_t) {}

// The initialiser is positional, so the stubs must stay in the order of the fields of
// PsxBusCallbacks.
const PsxBusCallbacks kBus = {fake_read, fake_write, fake_read_half, fake_write_half, fake_read_byte, fake_write_byte};

TEST(CpuState, FreshRecord) {
  CPUState cpu;
  // The 0xA5 fill makes a field that set-up leaves untouched show up, where fresh memory might
  // happen to hold zero.
  std::memset(&cpu, 0xA5, sizeof cpu);
  psx_cpu_state_create(&cpu, kBus);
  psx_cpu_state_reset_vector(&cpu);

  EXPECT_EQ(cpu.pc, 0xBFC00000u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x00400000u);
  // 32 is one past r31 and stands for "no load in flight".
  EXPECT_EQ(cpu.ld_which, 32);
  EXPECT_EQ(cpu.read_fudge, 0);
  EXPECT_EQ(cpu.read_absorb_which, 0);
  EXPECT_EQ(cpu.ld_absorb, 0u);
  EXPECT_EQ(cpu.muldiv_ready_cycle, 0u);
  EXPECT_EQ(cpu.gte_ready_cycle, 0u);
  EXPECT_EQ(cpu.delay_reg, 0u);
  EXPECT_EQ(cpu.delay_value, 0u);
  EXPECT_EQ(cpu.delay_aged, 0u);
  for (uint8_t absorb : cpu.read_absorb) EXPECT_EQ(absorb, 0);
  for (uint32_t r : cpu.gpr) EXPECT_EQ(r, 0u);
  EXPECT_EQ(cpu.read_word, &fake_read);
  EXPECT_EQ(cpu.write_word, &fake_write);
  EXPECT_EQ(cpu.read_half, &fake_read_half);
  EXPECT_EQ(cpu.write_half, &fake_write_half);
  EXPECT_EQ(cpu.read_byte, &fake_read_byte);
  EXPECT_EQ(cpu.write_byte, &fake_write_byte);
}

TEST(CpuState, CommitDelayedLoad) {
  CPUState cpu;
  psx_cpu_state_create(&cpu, kBus);
  cpu.delay_reg = 5;
  cpu.delay_value = 0x1234;
  cpu.delay_aged = 1;
  cpu.gpr[0] = 0xDEAD;  // a stray write by index must not survive
  psx_cpu_commit_delayed_load(&cpu);
  EXPECT_EQ(cpu.gpr[5], 0x1234u);
  EXPECT_EQ(cpu.delay_reg, 0u);
  EXPECT_EQ(cpu.delay_aged, 0u);
  EXPECT_EQ(cpu.gpr[0], 0u);

  // A load into r0 is dropped.
  cpu.delay_reg = 0;
  cpu.delay_value = 0x55;
  psx_cpu_commit_delayed_load(&cpu);
  EXPECT_EQ(cpu.gpr[0], 0u);
}

TEST(CpuState, ObservedRegisterShowsAgedDelayValue) {
  CPUState cpu;
  psx_cpu_state_create(&cpu, kBus);
  cpu.gpr[7] = 1;
  cpu.delay_reg = 7;
  cpu.delay_value = 2;
  // A pending value stays hidden until delay_aged is set: r7 reads 1 first, then 2, though gpr[7]
  // itself is still 1.
  EXPECT_EQ(psx_cpu_observed_gpr(&cpu, 7), 1u);
  cpu.delay_aged = 1;
  EXPECT_EQ(psx_cpu_observed_gpr(&cpu, 7), 2u);
  EXPECT_EQ(psx_cpu_observed_gpr(&cpu, 8), 0u);
}

TEST(CpuState, RetireLoad) {
  CPUState cpu;
  psx_cpu_state_create(&cpu, kBus);
  cpu.read_absorb_which = 0x20;
  cpu.ld_which = 9;
  cpu.ld_absorb = 0x103;  // only the low byte lands
  psx_cpu_retire_load(&cpu);
  EXPECT_EQ(cpu.read_absorb[9], 3);
  EXPECT_EQ(cpu.read_fudge, 9);
  // Register 9 is merged into the 0x20 already there. The second retirement, of slot 32, leaves
  // 0x29 unchanged.
  EXPECT_EQ(cpu.read_absorb_which, 0x29);
  EXPECT_EQ(cpu.ld_which, 32);

  // Retiring with nothing in flight touches only the "no register" slot.
  cpu.ld_absorb = 4;
  psx_cpu_retire_load(&cpu);
  EXPECT_EQ(cpu.read_absorb[32], 4);
  EXPECT_EQ(cpu.read_fudge, 32);
  EXPECT_EQ(cpu.read_absorb_which, 0x29);
}

struct SrCase {
  uint32_t sr;
  uint32_t entered;
  uint32_t returned;  // runtime return of `entered`
  uint32_t rfe;       // RFE of `entered`
};

// Entry shifts the low six bits left by two: 0x3F becomes 0x3C. The runtime return shifts them
// back down to 0x0F, while RFE copies bits 2-5 onto 0-3 and leaves 4-5 set, giving 0x3F.
const SrCase kSrCases[] = {
    {0x00000001, 0x00000004, 0x00000001, 0x00000001},
    // Bits above 5 never move; the old pair (bits 4-5) is dropped by the runtime, kept by RFE.
    {0x40400403, 0x4040040C, 0x40400403, 0x40400403},
    {0x0000003F, 0x0000003C, 0x0000000F, 0x0000003F},
    {0xFFFFFFC0, 0xFFFFFFC0, 0xFFFFFFC0, 0xFFFFFFC0},
};

TEST(CpuState, SrExceptionStack) {
  for (const auto& c : kSrCases) {
    uint32_t entered = psx_sr_exception_enter(c.sr);
    EXPECT_EQ(entered, c.entered) << std::hex << c.sr;
    // Both returns start from the computed value, so a wrong entry shows in them too.
    EXPECT_EQ(psx_sr_exception_return(entered), c.returned) << std::hex << c.sr;
    EXPECT_EQ(psx_sr_rfe(entered), c.rfe) << std::hex << c.sr;
  }
}

TEST(CpuState, ExceptionVectorFollowsBev) {
  // Bit 22 of SR is BEV: set, it selects the ROM vector; clear, the one in RAM.
  EXPECT_EQ(psx_exception_vector(0x00400000), 0xBFC00180u);
  EXPECT_EQ(psx_exception_vector(0x00000001), 0x80000080u);
}

}  // namespace
