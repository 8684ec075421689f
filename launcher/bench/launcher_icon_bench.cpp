// Desktop icon export from a save's 16 x 16 icon (the target is 20 ms): both files, the .ico with
// its four sizes and the 256-pixel PNG, scaled and published.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "launcher/launcher_icon.h"
#include "testing/temp_dir.h"

namespace {

void BM_IconExportFromSave(benchmark::State& state) {
  TvTempDir dir("tv_icon_bench");
  std::vector<uint8_t> icon(16 * 16 * 4);
  for (size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<uint8_t>(i * 37);
  for (auto _ : state)
    if (!launcher_icon_export(dir.path().c_str(), icon.data(), 16, 16, true)) state.SkipWithError("not written");
}
BENCHMARK(BM_IconExportFromSave)->Unit(benchmark::kMillisecond);

}  // namespace
