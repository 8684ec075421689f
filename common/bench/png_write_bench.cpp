// The PNG encoder on a 640 x 480 picture.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/png_write.h"

namespace {

void BM_PngEncode640x480(benchmark::State& state) {
  std::vector<uint8_t> rgb(640 * 480 * 3);
  // Multiplying by 7 and keeping the low byte runs through all 256 values before repeating, so the
  // picture is not one flat colour.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
  std::string png;
  for (auto _ : state) {
    png.clear();
    png_encode_channels(rgb.data(), 640, 480, &png);
    // Keeps the compiler from discarding the encoded result.
    benchmark::DoNotOptimize(png.data());
  }
}
BENCHMARK(BM_PngEncode640x480);

}  // namespace
