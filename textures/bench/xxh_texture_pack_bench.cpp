// Building the catalogue of a large pack against a bare walk of the same folder: the scan opens no
// image file, so the two should stay within a small factor of each other.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"
#include "textures/xxh_texture_pack.h"

namespace fs = std::filesystem;

namespace {

const std::string& pack_folder() {
  static const std::string root = [] {
    const std::string dir = tv_temp_dir("tv_xxh_bench");
    for (int i = 0; i < 50000; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "%s/replacements/%03d/texupload-C16-%016X-64x64-0-0-8x8.png", dir.c_str(),
                    i / 1000, i);
      if (i % 1000 == 0) fs::create_directories(fs::path(name).parent_path());
      std::ofstream{name};
    }
    return dir;
  }();
  return root;
}

void BM_BareWalk(benchmark::State& state) {
  const std::string root = pack_folder();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root + "/replacements")) n += e.is_regular_file();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);

void BM_Catalogue(benchmark::State& state) {
  const std::string root = pack_folder();
  for (auto _ : state) {
    XxhTexturePack* pack = nullptr;
    char error[256];
    xxh_texture_pack_create(root.c_str(), &pack, error, sizeof error);
    xxh_texture_pack_destroy(pack);
  }
}
BENCHMARK(BM_Catalogue)->Unit(benchmark::kMillisecond);

}  // namespace
