// Sequential sector reads per second: the drive needs 150 sectors/s at 1x and 300 at 2x.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "disc/iso_reader.h"
#include "disc/mkdisc.h"

namespace {

// One fixture disc of about 8 MB with a large file of varied bytes, written once per form.
const std::string& fixture(const char* form) {
  // Both image forms are written side by side on the first call and share this folder. Being
  // static, it can be named by the atexit handler without a capture.
  static std::string folder;
  if (folder.empty()) {
    folder = (std::filesystem::temp_directory_path() / ("tv_disc_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    mkdisc::DiscLayout layout;
    std::vector<uint8_t> big(3500 * 2048);
    uint32_t x = 1;
    for (size_t i = 0; i < big.size(); i++) {
      // A fixed start value and wrapping 32-bit arithmetic give the same disc contents in each
      // run.
      x = x * 1103515245u + 12345u;
      // Each 4096 bytes hold one noisy sector and one sector of a single value: byte 7000 is 2904
      // into its block and gets 7000 / 4096 = 1.
      big[i] = static_cast<uint8_t>((i % 4096) < 2048 ? (x >> 24) & 0x0F : i / 4096);  // half noise, half runs
    }
    layout.files.push_back({"BIG.DAT", big});
    mkdisc::Image image;
    std::string error;
    mkdisc::mkdisc_build(layout, image, error);
    mkdisc::mkdisc_write_bin(image, folder + "/d.bin", error);
    mkdisc::mkdisc_write_chd(image, folder + "/d.chd", true, error);
    std::atexit([] { std::filesystem::remove_all(folder); });
  }
  static std::string path;
  // Rebuilt on each call, so the returned reference follows the latest form asked for.
  path = folder + "/d." + form;
  return path;
}

void read_sequential(benchmark::State& state, const char* form, bool raw) {
  PS1::ISOReader reader;
  if (!reader.Open(fixture(form))) {
    state.SkipWithError("cannot open the fixture disc");
    return;
  }
  const uint32_t count = reader.GetSectorCount();
  // Sized for a raw sector, the larger of the two read forms.
  uint8_t sector[2352];
  uint32_t lba = 0;
  for (auto _ : state) {
    const bool ok = raw ? reader.ReadRawSector(lba, sector) : reader.ReadSector(lba, sector);
    benchmark::DoNotOptimize(ok);
    // Wraps to the first sector, so the run length is not bound to the disc's size.
    if (++lba == count) lba = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["sectors_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BinRaw(benchmark::State& s) { read_sequential(s, "bin", true); }
void BM_BinCooked(benchmark::State& s) { read_sequential(s, "bin", false); }
void BM_ChdZlibRaw(benchmark::State& s) { read_sequential(s, "chd", true); }
void BM_ChdZlibCooked(benchmark::State& s) { read_sequential(s, "chd", false); }

BENCHMARK(BM_BinRaw);
BENCHMARK(BM_BinCooked);
BENCHMARK(BM_ChdZlibRaw);
BENCHMARK(BM_ChdZlibCooked);

}  // namespace
