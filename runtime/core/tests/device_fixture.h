// A machine with the real bus, timeline, interrupt lines, video timing, root counters and DMA
// controller, and recording fakes for every other device.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/tests/fakes/device_fakes.h"
#include "runtime/core/timers.h"
#include "testing/temp_dir.h"

inline void device_machine_reset() {
  devfakes::reset();
  const TvTempDir dir("tv_device");
  const std::string bios = dir.file("bios.bin");
  if (std::FILE* f = std::fopen(bios.c_str(), "wb")) {
    std::vector<uint8_t> zeros(kPsxBiosBytes);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  }
  memory_init(bios.c_str());
  mod_gpu_dma_memory_used = 0;
  g_dma_exec_depth = 0;
  g_psx_render_pass_active = 0;
  psx_cycles_reset_for_boot();
  i_stat = i_mask = 0;
  psx_video_timing_set_pal(0);
  timers_init();
  dma_init();
  psx_video_timing_init();
}

// Runs the timeline forward by exactly n guest cycles, devices included.
inline void device_run(uint64_t n) {
  while (n > 0) {
    const uint32_t step = n > 0x10000 ? 0x10000 : static_cast<uint32_t>(n);
    psx_cyc_charge(step);
    n -= step;
  }
  psx_devices_mmio_sync();
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { device_machine_reset(); }
  static devfakes::State& dev() { return devfakes::state(); }
};
