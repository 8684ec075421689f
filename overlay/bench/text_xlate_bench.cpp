// The translator's hooks on the paths they sit on: every guest function entry and every VRAM upload.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "overlay/text_xlate.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "testing/temp_dir.h"

namespace {

// Registers 4 to 7 carry the first four arguments in the MIPS convention and 29 is the stack
// pointer; only the first argument varies between the benchmarks.
CPUState cpu_with(uint32_t a0) {
  CPUState cpu{};
  cpu.gpr[4] = a0;
  cpu.gpr[5] = 0x1F801070u;  // an I/O address: not RAM
  cpu.gpr[6] = 0x80100000u;  // RAM holding a zero byte: not a text start
  cpu.gpr[7] = 7;
  cpu.gpr[29] = 0x801FFF00u;
  return cpu;
}

// A table of 1,000 three-character messages.
void load_tables() {
  // The library may call a benchmark function several times and two benchmarks share the tables,
  // so the work is done once. The benchmarks that want no tables are registered ahead of those
  // that load them.
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  memory_init("/dev/zero");
  const TvTempDir temp("tv_xlate_bench");
  const std::filesystem::path& dir = temp.path();
  std::filesystem::create_directories(dir / "translations");
  std::ofstream out(dir / "translations" / "t.toml");
  for (int i = 0; i < 1000; ++i) {
    char hex[32];
    // The pair i % 60 and i / 60 keeps the messages distinct. Entry 5 gives 82A0 8345 889F, entry
    // 999 gives 82A0 8367 88AF.
    std::snprintf(hex, sizeof hex, "82A0%04X%04X", 0x8340 + i % 60, 0x889F + i / 60);
    out << "[[entry]]\nsrc_hex = \"" << hex << "\"\nen = \"Message number " << i << "\"\n";
  }
  // Flushes the buffered entries to disk before the loader reads the file.
  out.close();
  text_xlate_init(dir.string().c_str(), "en");
}

void BM_DispatchBothOff(benchmark::State& state) {
  CPUState cpu = cpu_with(0);
  for (auto _ : state) {
    text_xlate_on_dispatch(&cpu, 0x80010000u);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DispatchBothOff);

void BM_VramUploadNoPatches(benchmark::State& state) {
  for (auto _ : state) {
    text_xlate_vram_upload(0, 0, 16, 16);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VramUploadNoPatches);

void BM_DispatchNonTextRegisters(benchmark::State& state) {
  load_tables();
  CPUState cpu = cpu_with(0);
  for (auto _ : state) {
    text_xlate_on_dispatch(&cpu, 0x80010000u);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DispatchNonTextRegisters);

void BM_DispatchMatchingMessage(benchmark::State& state) {
  load_tables();
  const uint8_t message[] = {0x82, 0xA0, 0x83, 0x45, 0x88, 0x9F, 0x00};  // entry 5
  std::memcpy(memory_get_ram_ptr() + 0x50000, message, sizeof message);
  for (auto _ : state) {
    // Rebuilt for each pass because the hook may replace the text pointer in register 4, and a
    // replaced pointer would no longer lead to this message.
    CPUState cpu = cpu_with(0x80050000u);
    text_xlate_on_dispatch(&cpu, 0x80010000u);
    benchmark::DoNotOptimize(cpu.gpr[4]);
  }
}
BENCHMARK(BM_DispatchMatchingMessage);

}  // namespace
