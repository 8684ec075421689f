// the built-in HomeBIOS back-end: its identity describes the image the build produced, it is the
// registry's bundled back-end, and its dispatch runs the BIOS in the interpreter from reset to the shell
// entry and then serves a kernel call through the A0h vector.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "common/crc32.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "gpu/gpu.h"

namespace {

std::vector<uint8_t> read_image() {
  std::ifstream in(HOMEBIOS_BIN, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HomeBiosBackend, IdentityDescribesTheBuiltImage) {
  const std::vector<uint8_t> image = read_image();
  ASSERT_EQ(image.size(), 0x80000u);
  const PsxBiosBackend* b = psx_bios_bundled();
  ASSERT_NE(b, nullptr);
  const PsxBiosIdentity& id = *b->identity;
  EXPECT_EQ(id.size, image.size());
  EXPECT_EQ(id.crc32, crc32_compute(image.data(), image.size()));
  uint32_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 4)
    sum += image[i] | (image[i + 1] << 8) | (image[i + 2] << 16) | (uint32_t(image[i + 3]) << 24);
  EXPECT_EQ(id.image_wordsum, sum);
  uint8_t digest[32];
  psx_sha256_compute(image.data(), image.size(), digest);
  std::string hex;
  for (uint8_t d : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", d);
    hex += two;
  }
  EXPECT_EQ(std::string(id.sha256), hex);
  EXPECT_STREQ(id.image_id, "HomeBIOS");
  EXPECT_EQ(id.bundled, 1);
  // The kernel window: low RAM, its bytes stored in ROM at kbless_rom_off; the shell entry inside it.
  EXPECT_LT(id.kbless_ram_lo, id.kbless_ram_hi);
  EXPECT_LE(id.kbless_ram_hi, 0x10000u);
  EXPECT_LE(id.kbless_rom_off + (id.kbless_ram_hi - id.kbless_ram_lo), image.size());
  EXPECT_GE(id.shell_entry_phys, id.kbless_ram_lo);
  EXPECT_LT(id.shell_entry_phys, id.kbless_ram_hi);
  EXPECT_EQ(psx_bios_has_selectable(), 0);
}

TEST(HomeBiosBackend, DispatchRunsTheKernelInTheInterpreter) {
  const PsxBiosBackend* b = psx_bios_bundled();
  ASSERT_NE(b, nullptr);
  const std::vector<uint8_t> image = read_image();
  // A stale back-end would never reach its shell entry in this image.
  ASSERT_EQ(b->identity->crc32, crc32_compute(image.data(), image.size()));
  memory_init(HOMEBIOS_BIN);
  psx_cycles_reset_for_boot();
  timers_init();
  psx_video_timing_init();
  dma_init();
  gpu_init();
  CPUState cpu;
  psx_cpu_state_create(&cpu, psx_bus_callbacks());
  memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
  g_overlay_region_floor = 0;
  g_text_image_lo = 0;
  ASSERT_EQ(psx_bios_activate(b), 1);

  // From reset to the shell entry: the kernel is in RAM, its vectors and tables in place.
  const uint32_t shell = 0x80000000u | b->identity->shell_entry_phys;
  b->dispatch_call(&cpu, 0xBFC00000u, shell);
  EXPECT_EQ(cpu.pc, 0u);
  uint32_t vector = 0;
  ASSERT_TRUE(psx_peek_word(0x80000080u, &vector));
  EXPECT_EQ(vector >> 16, 0x3C1Au);  // lui k0, the handler's upper half

  // A(1Bh) strlen through the vector, returning to an address in user RAM.
  const char text[] = "HomeBIOS";
  for (uint32_t i = 0; i < sizeof text; ++i) psx_host_write_byte(0x80100000u + i, uint8_t(text[i]));
  cpu.gpr[4] = 0x80100000u;
  cpu.gpr[9] = 0x1B;
  cpu.gpr[29] = 0x801FFF00u;
  cpu.gpr[31] = 0x80180000u;
  b->dispatch_call(&cpu, 0xA0u, 0x80180000u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(cpu.gpr[2], sizeof text - 1);
}

}  // namespace
