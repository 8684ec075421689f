// The fill routine's machine for the native-code benchmarks: RAM holding the routine and a shard
// cache serving it, in the layout the loader reads.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace fillbench {

constexpr uint32_t kFill = 0x80100000u;
constexpr uint32_t kRet = 0x80100200u;
constexpr uint32_t kData = 0x80180000u;
constexpr uint32_t kConfigHash = 0x12345678u;

// The fixture shards' fill routine (see runtime/exec/tests/overlay_fixture.h).
inline const std::vector<uint32_t> kFillCode = {0x00001021u, 0x10A00007u, 0x00000000u, 0xAC860000u, 0x00461021u, 0x24A5FFFFu,
                                         0x24840004u, 0x14A0FFFBu, 0x24C60003u, 0x03E00008u, 0x00000000u};

// Guest instructions of one fill call of `count` values.
inline uint64_t fill_insns(uint32_t count) { return 3 + 6ull * count + 2; }

struct Machine {
  CPUState cpu{};
  std::string root;
  bool ready = false;
};

// The machine with a one-shard cache holding shard_<shard>.so for the fill routine; built once per
// process (the first call's shard stands).
inline Machine& fill_machine(const char* shard) {
  static Machine m;
  if (m.ready) return m;
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  psx_cpu_state_create(&m.cpu, psx_bus_callbacks());
  memory_set_sr_ptr(&m.cpu.cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&m.cpu.cop0[PSX_COP0_CAUSE]);
  g_overlay_region_floor = 0;
  g_text_image_lo = 0;
  for (size_t k = 0; k < kFillCode.size(); ++k) psx_host_write_word(kFill + 4 * uint32_t(k), kFillCode[k]);
  dirty_ram_mark_executable_range(kFill & 0x1FFFFFu, uint32_t(kFillCode.size() * 4));

  // A one-shard cache in the layout the loader reads.
  char tmpl[] = "/tmp/shardbenchXXXXXX";
  m.root = mkdtemp(tmpl);
  // The cache serves the whole run; removed at exit, so that runs leave no folders behind.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(m.root, ec);
  });
  char tag[64];
  std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f0", kOverlayCodegenVersion, kOverlayCodegenHash, kConfigHash);
  const std::string dir = m.root + "/GAME/gcc/linux-x64/" + tag;
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(OVERLAY_FIXTURE_DIR) + "/shard_" + shard + ".so", dir + "/00100000_00000000.so");
  char manifest[96];
  std::snprintf(manifest, sizeof manifest, "F 80100000 %08X\nR 80100000 0000002C\n",
                crc32_compute(kFillCode.data(), kFillCode.size() * 4));
  std::ofstream(dir + "/00100000_00000000.ranges") << manifest;
  overlay_loader_init(m.root.c_str(), "GAME", kConfigHash);
  m.ready = true;
  return m;
}

inline void set_args(CPUState& cpu, uint32_t count) {
  cpu.gpr[4] = kData;
  cpu.gpr[5] = count;
  cpu.gpr[6] = 10;
  cpu.gpr[31] = kRet;
}

inline uint64_t native_calls() {
  uint64_t n = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  return n;
}

// One call of the routine from the dispatcher, natively or interpreted as the loader decides.
inline void call_fill(Machine& m, uint32_t count) {
  set_args(m.cpu, count);
  m.cpu.pc = kFill;
  while (m.cpu.pc != kRet && m.cpu.pc != 0)
    if (!dirty_ram_dispatch(&m.cpu, m.cpu.pc, kRet)) break;
}

}  // namespace fillbench
