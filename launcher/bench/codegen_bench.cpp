// The generator runner's memory while a child prints a lot (it must stay flat: fixed line buffers),
// and the worst-case BIOS search near the project and the product.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/codegen_bios.h"
#include "launcher/codegen_cli.h"
#include "launcher/tessivane_codegen_host.h"
#include "host/bios_selection.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A child printing range(0) bytes as lines of 100 bytes, half of them JSON events.
void BM_RunnerMemoryWhileChildPrints(benchmark::State& state) {
  const std::string script =
      "awk 'BEGIN { line = sprintf(\"%99s\", \"\"); gsub(/ /, \"a\", line); "
      "event = \"{\\\"event\\\":\\\"log\\\",\\\"message\\\":\\\"\" substr(line, 1, 70) \"\\\"}\"; "
      "for (n = 0; n < " + std::to_string(state.range(0)) + "; n += 200) { print line; print substr(event, 1, 99) } }'";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  char err[512];
  long before = 0, after = 0;
  for (auto _ : state) {
    before = resident_kib();
    benchmark::DoNotOptimize(run_cli_posix(argv, nullptr, nullptr, err, sizeof err, "bench"));
    after = resident_kib();
  }
  state.counters["rss_growth_kib"] = static_cast<double>(after - before);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunnerMemoryWhileChildPrints)->Arg(64 << 20)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every candidate near the project root and the product (each and five parents, every search
// folder, every name) is an image of the right size with the wrong CRC-32, and nothing else matches.
void BM_WorstCaseBiosSearch(benchmark::State& state) {
  TvTempDir tmp("tv_bios_bench");
  const fs::path base = fs::canonical(tmp.path());
  std::vector<char> wrong(kExpectedBiosSize, 'w');
  fs::path project = base, product = base / "p";
  for (int i = 0; i < 5; ++i) project /= "r" + std::to_string(i), product /= "q" + std::to_string(i);
  for (const fs::path& start : {project, product})
    for (fs::path folder = start; folder != base.parent_path(); folder = folder.parent_path())
      for (const std::string& sub : psx_retail_bios_search_subfolders())
        for (const std::string& name : psx_retail_bios_file_names()) {
          const fs::path p = folder / sub / name;
          fs::create_directories(p.parent_path());
          std::ofstream(p, std::ios::binary).write(wrong.data(), static_cast<std::streamsize>(wrong.size()));
        }
  // Nothing outside the tree: no bios.cfg in the working directory, an empty shared folder.
  fs::create_directories(base / "shared");
  setenv("TESSIVANE_BIOS_DIR", (base / "shared").c_str(), 1);
  fs::current_path(base);
  g_project_root = project.string();
  g_exe_path = (product / "varnock_ii").string();
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(resolve_bios_arg(&out));
}
BENCHMARK(BM_WorstCaseBiosSearch)->Unit(benchmark::kMillisecond);

}  // namespace
