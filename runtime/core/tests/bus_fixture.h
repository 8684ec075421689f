// A bus fresh from memory_init over a patterned BIOS image, the fakes reset, SR and Cause attached.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/tests/fakes/fakes.h"
#include "testing/temp_dir.h"

// In a folder of the process's own: CTest runs the cases of this binary in parallel processes, and
// other builds may run them at the same time.
inline std::string bus_test_path(const std::string& name) {
  static const std::string dir = tv_temp_dir("tv_bus");
  return dir + "/" + name;
}

inline std::string bus_test_write_file(const std::string& name, size_t bytes) {
  std::string path = bus_test_path(name);
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  return path;
}

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override { init(false); }

  void init(bool ram_8mb) {
    fakes::reset();
    psx_mod_set_main_ram_8mb(ram_8mb);
    const std::string bios = bus_test_write_file("bus_bios.bin", kPsxBiosBytes);
    memory_init(bios.c_str());
    std::remove(bios.c_str());  // the image is copied in
    cache_ctrl = 0;
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
    g_dma_exec_depth = g_host_store_depth = 0;
    g_ls_mode = g_ls_suppress_record = g_ds_recording = 0;
    g_psx_render_pass_active = 0;
    sr = 0;
    cause = 0;
    memory_set_sr_ptr(&sr);
    psx_irq_set_cause_ptr(&cause);
    psx_cycles_reset_for_boot();
    fakes::state().recording = true;
  }

  void TearDown() override {
    psx_ram_reset_size_request();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }

  uint32_t sr = 0;
  uint32_t cause = 0;
};
