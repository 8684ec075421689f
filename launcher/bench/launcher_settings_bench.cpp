// The Settings view's shader row rescans the shader folder every frame it is drawn (target: under
// 1 ms for a folder tree of 500 presets), so presets added or removed show on the next frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_shaders.h"
#include "testing/temp_dir.h"

namespace {

void BM_ShaderPresetScan(benchmark::State& state) {
  TvTempDir dir("tv_shader_bench");
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    const std::filesystem::path p = dir.path() / ("pack" + std::to_string(i % 10)) / ("preset-" + std::to_string(i) + ".glslp");
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "shaders = 1\n";
  }
  const std::string root = dir.path().string();
  size_t found = 0;
  for (auto _ : state) found = launcher_shader_scan(root).size();
  state.counters["presets"] = static_cast<double>(found);
}
BENCHMARK(BM_ShaderPresetScan)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
