// Native shard dispatch: the cost of one dispatch hit that passes validation on the fast path, and
// guest instructions per second of the fixture fill routine run natively and interpreted.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "runtime/core/crc32.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/exec_neighbours.h"
#include "runtime/exec/overlay_loader.h"

namespace {

constexpr uint32_t kFill = 0x80100000u;
constexpr uint32_t kRet = 0x80100200u;
constexpr uint32_t kData = 0x80180000u;
constexpr uint32_t kConfigHash = 0x12345678u;

// The fixture shards' fill routine (see runtime/exec/tests/overlay_fixture.h).
const std::vector<uint32_t> kFillCode = {0x00001021u, 0x10A00007u, 0x00000000u, 0xAC860000u, 0x00461021u, 0x24A5FFFFu,
                                         0x24840004u, 0x14A0FFFBu, 0x24C60003u, 0x03E00008u, 0x00000000u};

// Guest instructions of one fill call of `count` values.
uint64_t fill_insns(uint32_t count) { return 3 + 6ull * count + 2; }

struct Machine {
  CPUState cpu{};
  std::string root;
  bool ready = false;
};

Machine& machine() {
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
  char tag[64];
  std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f0", kOverlayCodegenVersion, kOverlayCodegenHash, kConfigHash);
  const std::string dir = m.root + "/GAME/gcc/linux-x64/" + tag;
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(OVERLAY_FIXTURE_DIR) + "/shard_good.so", dir + "/00100000_00000000.so");
  char manifest[96];
  std::snprintf(manifest, sizeof manifest, "F 80100000 %08X\nR 80100000 0000002C\n",
                crc32_compute(kFillCode.data(), kFillCode.size() * 4));
  std::ofstream(dir + "/00100000_00000000.ranges") << manifest;
  overlay_loader_init(m.root.c_str(), "GAME", kConfigHash);
  m.ready = true;
  return m;
}

void set_args(CPUState& cpu, uint32_t count) {
  cpu.gpr[4] = kData;
  cpu.gpr[5] = count;
  cpu.gpr[6] = 10;
  cpu.gpr[31] = kRet;
}

uint64_t native_calls() {
  uint64_t n = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  return n;
}

// One dispatch of an empty fill call: lookup, validation and the routine's few instructions.
void BM_NativeDispatchHit(benchmark::State& state) {
  Machine& m = machine();
  overlay_loader_set_native_exec(1);
  const uint64_t n0 = native_calls();
  for (auto _ : state) {
    set_args(m.cpu, 0);
    benchmark::DoNotOptimize(overlay_loader_dispatch(&m.cpu, kFill));
  }
  if (native_calls() - n0 != uint64_t(state.iterations())) state.SkipWithError("the routine did not run natively");
}

void run_fill(benchmark::State& state, bool native) {
  Machine& m = machine();
  const uint32_t count = uint32_t(state.range(0));
  overlay_loader_set_native_exec(native ? 1 : 0);
  const uint64_t n0 = native_calls();
  for (auto _ : state) {
    set_args(m.cpu, count);
    m.cpu.pc = kFill;
    while (m.cpu.pc != kRet && m.cpu.pc != 0)
      if (!dirty_ram_dispatch(&m.cpu, m.cpu.pc, kRet)) break;
  }
  const bool ran_native = native_calls() != n0;
  if (ran_native != native) state.SkipWithError(native ? "ran interpreted" : "ran natively");
  state.SetItemsProcessed(int64_t(state.iterations() * fill_insns(count)));
  overlay_loader_set_native_exec(1);
}

void BM_FillNative(benchmark::State& state) { run_fill(state, true); }
void BM_FillInterpreted(benchmark::State& state) { run_fill(state, false); }

}  // namespace

BENCHMARK(BM_NativeDispatchHit);
BENCHMARK(BM_FillNative)->Arg(16)->Arg(1024);
BENCHMARK(BM_FillInterpreted)->Arg(16)->Arg(1024);
