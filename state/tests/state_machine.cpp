/*
 * Builds a guest machine inside the test process, fills it with repeatable content and hands out
 * its state as bytes. The functions share one CPU state and the devices' own global state, so only
 * one machine exists per process. Power-on comes first, since it initialises the memory and
 * devices that the others write to or capture.
 */
#include "state/tests/state_machine.h"

#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "state/boot_state.h"
#include "state/psx_rewind.h"

CPUState g_state_cpu;

void state_machine_power_on() {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  timers_init();
  psx_video_timing_init();
  dma_init();
  gpu_init();
  spu_init();
  mdec_init();
  sio_init();
  psx_cpu_state_create(&g_state_cpu, psx_bus_callbacks());
  psx_icache_reset();
  // Memory and the interrupt code receive addresses inside the CPU state, so that object must stay
  // in place while the machine runs.
  memory_set_sr_ptr(&g_state_cpu.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&g_state_cpu.cop0[PSX_COP0_CAUSE]);
  g_state_cpu.pc = kStateTestEntry;
  boot_state_vram_mirror_reset();
}

void state_machine_make_busy(uint32_t seed) {
  // Arithmetic wraps at 32 bits: seed 7 starts at 1401181144. Each later value depends on the
  // number of draws before it, so adding one shifts everything after it.
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  uint8_t* ram = memory_get_ram_ptr();
  // The comma operator draws first, then passes the address of the updated x.
  for (uint32_t i = 0x10000; i < 0x40000; i += 4) std::memcpy(ram + i, &(next(), x), 4);
  uint8_t* scratch = memory_get_scratchpad_ptr();
  // Takes the top byte because the low bits of such a generator repeat quickly.
  for (uint32_t i = 0; i < 1024; ++i) scratch[i] = uint8_t(next() >> 24);
  uint8_t* sram = spu_get_ram_ptr();
  for (uint32_t i = 0x2000; i < 0x8000; ++i) sram[i] = uint8_t(next() >> 16);
  // Register 0 is skipped because it is fixed at zero on MIPS.
  for (int r = 1; r < 32; ++r) g_state_cpu.gpr[r] = next();
  g_state_cpu.hi = next();
  g_state_cpu.lo = next();
  for (uint32_t& v : g_state_cpu.gte_data) v = next();
  psx_cpu_gte_words_written_raw(&g_state_cpu);
  g_state_cpu.pc = 0x80010000u + (seed % 64) * 4;
  // A filled rectangle and an upload into VRAM, drawing state in the GPU.
  gpu_write_gp1(0x03000000);
  gpu_write_gp0(0xE3000000);
  gpu_write_gp0(0xE4000000 | 511u << 10 | 1023u);
  gpu_write_gp0(0x02000000 | (seed & 0xFFFFFF));
  gpu_write_gp0(0x00100010 + (seed % 16));
  gpu_write_gp0(0x00400040);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0x01000200 + seed % 32);
  // Four pixels by two are eight halfwords, exactly the four words sent next; fewer would leave
  // the upload unfinished.
  gpu_write_gp0(0x00020004);
  for (int i = 0; i < 4; ++i) gpu_write_gp0(next());
  // SPU: volume, a voice's registers.
  spu_write(0x1F801D80, 0x3FFF);
  spu_write(0x1F801C00, seed & 0x3FFF);
  spu_write(0x1F801C04, 0x1000);
  spu_write(0x1F801C06, 0x0400);
  // Timers and interrupts.
  psx_host_write_word(0x1F801104, 0x0058);
  psx_host_write_word(0x1F801108, 0x1234 + seed);
  psx_host_write_word(0x1F801074, 0x0D);
  psx_advance_cycles_slow(5000 + seed);
}

std::vector<uint8_t> state_machine_capture() {
  uint8_t* buf = nullptr;
  uint64_t cap = 0, len = 0;
  std::vector<uint8_t> out;
  // On failure the vector stays empty, and freeing the initial null pointer does nothing.
  if (boot_state_capture_raw(&g_state_cpu, kStateTestBios, kStateTestEntry, &buf, &cap, &len)) out.assign(buf, buf + len);
  std::free(buf);
  return out;
}

std::vector<uint8_t> state_machine_save() {
  uint8_t* buf = nullptr;
  uint64_t len = 0;
  std::vector<uint8_t> out;
  if (boot_state_save_buffer(&g_state_cpu, kStateTestBios, kStateTestEntry, &buf, &len)) out.assign(buf, buf + len);
  std::free(buf);
  return out;
}

int state_machine_rewind_one() {
  if (psx_rewind_snap_count() == 0 && psx_rewind_frame() == 0) {
    psx_rewind_set_enabled(1);
    psx_rewind_configure(kStateTestBios, kStateTestEntry);
  }
  psx_rewind_note_frame();
  psx_rewind_poll(&g_state_cpu, g_state_cpu.pc);
  return psx_rewind_snap_count();
}
