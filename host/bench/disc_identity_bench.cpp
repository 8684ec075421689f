// Content digest and regional identification of a 700 MB image from the page cache: both read the
// image once per call and should pass 500 MB/s.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/disc_roster.h"
#include "host/regional.h"
#include "disc/mkdisc.h"

namespace fs = std::filesystem;

namespace {

// The padding loop stops at the first size that reaches this, so the finished file can exceed it
// by less than one 2352-byte sector.
constexpr uint64_t kImageBytes = 700ull * 1000 * 1000;

struct Fixture {
  fs::path folder, bin, exe;
  uint64_t bytes = 0;
};

// A real disc (SYSTEM.CNF booting SLUS_123.45) as one BIN, padded with varied sectors to 700 MB, in
// a package whose catalog names it; built once.
const Fixture& fixture() {
  // A non-empty folder marks the fixture as built. It is set before anything else, so later calls,
  // including the one made at exit, return at once instead of building again.
  static Fixture f;
  if (!f.folder.empty()) return f;
  f.folder = fs::temp_directory_path() / ("tv_host_bench_" + std::to_string(getpid()));
  fs::create_directories(f.folder / "bin");
  mkdisc::DiscLayout layout;
  const std::string cnf = "BOOT = cdrom:\\SLUS_123.45;1\r\n";
  layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
  layout.files.push_back({"SLUS_123.45", std::vector<uint8_t>(4096, 7)});
  mkdisc::Image image;
  std::string error;
  mkdisc::mkdisc_build(layout, image, error);
  f.bin = f.folder / "game.bin";
  mkdisc::mkdisc_write_bin(image, f.bin.string(), error);
  {
    std::ofstream out(f.bin, std::ios::binary | std::ios::app);
    std::vector<char> sector(2352);
    uint32_t x = 1;
    // The size is read once and then counted by hand, because bytes still in the stream's buffer
    // would not show in the file's size.
    for (uint64_t size = fs::file_size(f.bin); size < kImageBytes; size += sector.size()) {
      // The generator's state carries over from sector to sector, so the sectors differ. From x =
      // 1 the first step gives 0x41C67EA6, whose top byte 0x41 is the first byte written.
      for (char& c : sector) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
      out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    }
  }
  f.bytes = fs::file_size(f.bin);
  std::string digest;
  // The digest and size go into the catalog, so both are taken after the padding stream has
  // closed; any later write to the BIN would break the match.
  TessivaneV4::disc_content_sha256(f.bin, &digest);
  f.exe = f.folder / "bin" / "tessivane";
  std::ofstream(f.exe) << "";
  std::ofstream(f.folder / "regional-launch.toml")
      << "[[profile]]\nid = \"SLUS-12345\"\nsha256 = \"" << digest << "\"\nsize = " << f.bytes
      << "\nbackend = \"bin/tessivane\"\n";
  // Registered after f is constructed, so at exit this handler runs before f is destroyed and can
  // still read the folder's path.
  std::atexit([] { fs::remove_all(fixture().folder); });
  return f;
}

void BM_DiscContentSha256(benchmark::State& state) {
  const Fixture& f = fixture();
  std::string digest;
  for (auto _ : state) benchmark::DoNotOptimize(TessivaneV4::disc_content_sha256(f.bin, &digest));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

void BM_RegionalIdentify(benchmark::State& state) {
  const Fixture& f = fixture();
  // The catalog is loaded once outside the timed loop, so the rate covers identification only.
  TessivaneV4::regional::load(f.exe.c_str());
  for (auto _ : state) {
    const auto p = TessivaneV4::regional::identify(f.bin.string(), true);
    if (!p) state.SkipWithError("the fixture disc was not identified");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

}  // namespace

// Wall-clock time is the base for the rate, so time spent waiting on reads counts as well as CPU
// time.
BENCHMARK(BM_DiscContentSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegionalIdentify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
