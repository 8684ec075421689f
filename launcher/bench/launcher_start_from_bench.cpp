// Scanning a saves folder of 1,000 files for the start-from list (the target is under 30 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_start_from.h"
#include "testing/temp_dir.h"

namespace {

// Fills a saves folder with small state and replay files, then times repeated scans of it into a
// fixed array. The files hold just a short header, so the cost lies in walking the folder and
// reading file starts.
void put(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void BM_StartFromScan1000(benchmark::State& state) {
  TvTempDir dir("tv_start_from_bench");
  const std::filesystem::path saves = dir.path() / "saves";
  for (const char* sub : {"scph1001", "homebios", "replays"}) std::filesystem::create_directories(saves / sub);
  const std::string head = "BXSP" + std::string(32, '\0');
  // The explicit lengths, 8 and 20, are needed because a plain C string would end at its first
  // zero byte.
  const std::string replay = std::string("PSXRTI3\0", 8) + std::string("\x03\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0", 20);
  char name[96];
  for (int i = 0; i < 1000; ++i) {
    if (i % 3 == 2) {
      std::snprintf(name, sizeof name, "replays/r%04d.psxrpl", i);
      put(saves / name, replay);
    } else {
      std::snprintf(name, sizeof name, "%s/state_%08X_disc%d_slot%02d.pst", i % 3 ? "homebios" : "scph1001",
                    0x1000u + static_cast<unsigned>(i / 36), 1 + i % 3, i % 12);
      put(saves / name, head);
    }
  }
  // There is room for 48 entries, though the replays alone number 333.
  LauncherStartEntry out[48];
  for (auto _ : state) {
    LauncherStartStats stats{};
    benchmark::DoNotOptimize(psx_start_scan(saves.c_str(), dir.path().c_str(), out, 48, &stats));
  }
}
BENCHMARK(BM_StartFromScan1000)->Unit(benchmark::kMillisecond);

}  // namespace
