/*
 * Measures how fast the MDEC model decodes a picture: the stream is encoded once outside the timed
 * loop, and each pass feeds all of it in before reading the whole frame back.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "media/mdec.h"
#include "media/mdec_internal.h"
#include "media/tests/mdec_encoder.h"

// One 320x240 24-bit frame (300 macroblocks) from port words to drained output.
static void BM_MdecDecodeFrame24(benchmark::State& state) {
  mdec_init_model(nullptr);
  std::vector<uint8_t> rgb = mdec_test_picture_rgb(320, 240, 1);
  std::vector<uint32_t> stream = mdec_test_stream(mdec_test_encode_rgb(rgb.data(), 320, 240, 2), 2, false, false);
  // Three bytes per pixel packed into 32-bit words, 57,600 in all.
  std::vector<uint32_t> out(320 * 240 * 3 / 4);
  for (auto _ : state) {
    mdec_dma_write_words(stream.data(), static_cast<uint32_t>(stream.size()));
    benchmark::DoNotOptimize(mdec_dma_read_words(out.data(), static_cast<uint32_t>(out.size())));
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_MdecDecodeFrame24)->Unit(benchmark::kMicrosecond);
