// The package manager's heavy paths: inflating against zlib's own rate, the memory an install of a
// 100 MiB archive peaks at, and a catalogue scan of 100 packages.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "mods/mod_packages.h"
#include "mods/mod_zip.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "mods/tests/zip_writer.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;

namespace {

// Text-like data, so that the stream mixes literals and copies the way package files do.
std::string text_like(size_t n) {
  static const char* kWords[] = {"texture ", "vertex ", "0x80010000 ", "overlay\n", "the ", "mod ", "[[patch]] ", "="};
  // The fixed seed repeats the same text in every run, so rates from different runs compare.
  std::mt19937 rng(7);
  std::string s;
  // The loop can pass n by at most 10 bytes, since its longest word has 11, so 16 spare bytes rule
  // out a reallocation before the final cut.
  s.reserve(n + 16);
  while (s.size() < n) s += kWords[rng() % 8];
  s.resize(n);
  return s;
}

const std::string& sample() {
  // Built on the first call and then shared, so both inflate benchmarks work on the same 32 MiB.
  // Each makes that call before its timed loop.
  static const std::string data = text_like(32u << 20);
  return data;
}

void BM_InflateOwn(benchmark::State& state) {
  const std::vector<uint8_t> z = mod_test::zlib_deflate_raw(sample(), 6);
  std::vector<uint8_t> out;
  for (auto _ : state)
    if (!inflate_deflate(z.data(), z.size(), sample().size(), &out)) state.SkipWithError("refused");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sample().size()));
}
BENCHMARK(BM_InflateOwn)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state) {
  const std::vector<uint8_t> z = mod_test::zlib_deflate_raw(sample(), 6);
  // Sized to the whole output beforehand, so the timed loop never grows it and one inflate call
  // has room to finish.
  std::vector<uint8_t> out(sample().size());
  for (auto _ : state) {
    z_stream s{};
    // Negative window bits select a raw deflate stream without zlib header or checksum, with a 32
    // KiB window. A positive value would make zlib expect a header that this stream lacks.
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sample().size()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  // The first two fields are the total and resident sizes in pages. With 4096-byte pages each
  // resident page counts as 4 KiB.
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Five 20 MiB members that do not compress, so the archive is 100 MiB too. The install runs in a
// child; the counters give its peak above where it started and the budget it must stay below.
void BM_Install100MiBPeak(benchmark::State& state) {
  const std::string folder = tv_temp_dir("mod_bench_install");
  const std::filesystem::path archive = std::filesystem::path(folder) / "big.vizove";
  {
    // The members and the archive bytes live only in this block. They are released before the
    // fork, so the child does not start with about 200 MiB of the parent's data.
    std::vector<mod_test::ZipMember> members{{"manifest.toml", mod_test::fs(1, "")}};
    std::mt19937 rng(11);
    for (int i = 0; i < 5; ++i) {
      std::string data(20u << 20, '\0');
      for (char& c : data) c = static_cast<char>(rng());
      members.emplace_back("data/part" + std::to_string(i) + ".bin", std::move(data));
      members.back().level = 1;
    }
    const std::vector<uint8_t> bytes = mod_test::make_zip(members);
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  }
  const double archive_mib = static_cast<double>(std::filesystem::file_size(archive)) / (1 << 20);
  double peak_mib = 0;
  int run = 0;
  for (auto _ : state) {
    // A new root for each pass (root0, root1) keeps an install from meeting the packages of the
    // one before.
    const std::string root = folder + "/root" + std::to_string(run++);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) state.SkipWithError("pipe");
    // The peak that getrusage reports never falls during a process's life, so each measurement
    // needs a process of its own.
    const pid_t pid = fork();
    if (pid == 0) {
      // Taken before the manager exists, so its own memory counts towards the peak.
      const long start = rss_kib();
      ModPackageManager m{root};
      std::string error;
      const bool ok = m.install_archive(archive, nullptr, nullptr, &error);
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      if (!ok) std::fprintf(stderr, "install: %s\n", error.c_str());
      // Linux gives ru_maxrss in KiB, the unit of rss_kib, so the two subtract directly. The -1
      // tells the parent that the install failed.
      const long peak = ok ? usage.ru_maxrss - start : -1;
      if (write(pipe_fds[1], &peak, sizeof peak) != sizeof peak) _exit(2);
      // Leaves without running exit handlers or static destructors, which belong to the parent.
      _exit(0);
    }
    long peak = -1;
    if (read(pipe_fds[0], &peak, sizeof peak) != sizeof peak || peak < 0) state.SkipWithError("install failed");
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    waitpid(pid, nullptr, 0);
    // KiB to MiB, so 122880 becomes 120. Each pass overwrites the last, and the counter shows the
    // final one.
    peak_mib = static_cast<double>(peak) / 1024;
  }
  state.counters["peak_MiB"] = peak_mib;
  state.counters["budget_MiB"] = archive_mib + 20 + 16;
}
BENCHMARK(BM_Install100MiBPeak)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Scan100Packages(benchmark::State& state) {
  const std::string folder = tv_temp_dir("mod_bench_scan");
  for (int i = 0; i < 100; ++i) {
    const std::string id = "pkg" + std::to_string(i);
    std::string text = mod_test::fs(4, mod_test::opt_int() + mod_test::opt_bool() + mod_test::opt_choice());
    // Gives each manifest the id its directory carries. The fixture text must contain test.pkg,
    // because replace throws when find returns npos.
    text.replace(text.find("test.pkg"), 8, id);
    mod_test::write_text(std::filesystem::path(folder) / "installed" / id / "1.0.0" / "manifest.toml", text);
  }
  ModPackageManager m{folder};
  for (auto _ : state) {
    std::string error;
    // The size check also catches a scan that succeeds but leaves a package out.
    if (!m.scan(&error) || m.catalog.size() != 100) state.SkipWithError("scan failed");
  }
}
BENCHMARK(BM_Scan100Packages)->Unit(benchmark::kMillisecond);

}  // namespace
