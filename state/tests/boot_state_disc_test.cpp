// The whole machine through a boot state with a disc mid-read: the drive's interrupts after a load
// are the ones the saved run went on to see.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "disc/tests/cdrom_machine.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_icache.h"
#include "state/boot_state.h"

namespace {

using namespace cdrom_test;

void power_on_rest(CPUState* cpu) {
  gpu_init();
  mdec_init();
  sio_init();
  psx_cpu_state_create(cpu, psx_bus_callbacks());
  psx_icache_reset();
  memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
  cpu->pc = 0x80010000u;
  boot_state_vram_mirror_reset();
}

class BootStateDisc : public ::testing::Test {
 protected:
  // The other save-state tests run their machine without a disc: the drive is left empty and idle.
  void TearDown() override {
    cdrom_unmount();
    cdrom_init(nullptr);
  }
};

TEST_F(BootStateDisc, MachineStateRoundTrip) {
  static CPUState cpu;
  fresh_machine(standard_disc().c_str());
  power_on_rest(&cpu);
  exchange(0x0E, {0x80});
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x06);
  uint8_t* blob = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(boot_state_save_buffer(&cpu, 0, 0, &blob, &length), 1);
  const std::string original = record(4);
  fresh_machine(standard_disc().c_str());
  power_on_rest(&cpu);
  ASSERT_EQ(boot_state_load_buffer_quiet(blob, length, 0, 0, &cpu), 1);
  std::free(blob);
  psx_cycles_resync_after_restore();  // as the state loader does
  EXPECT_EQ(record(4), original);
}

}  // namespace
