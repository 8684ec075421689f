// Generation speed: 24 looping voices with reverb, in both models. Items are output frames, so
// items per second / 44,100 is the speed-up over real time.
#include <benchmark/benchmark.h>

#include "media/tests/spu_test_support.h"

static void setup_busy(int faithful) {
  spu_test_reset(faithful);
  std::vector<uint8_t> data;
  // The first block carries the loop start flag and the last one loop end with repeat, so the
  // voices never run out however long the benchmark runs.
  for (int b = 0; b < 16; b++) {
    std::vector<int> nib;
    for (int i = 0; i < 28; i++) nib.push_back((i * 3 + b) & 15);
    const auto blk = spu_test_block((uint8_t)((b % 5) << 4 | 4), b == 0 ? 4 : (b == 15 ? 3 : 0), nib);
    data.insert(data.end(), blk.begin(), blk.end());
  }
  spu_test_upload(0x1000, data);
  // Pitches climb from 0x600 to 0x1180, where 0x1000 plays at 44,100 Hz, so the voices step
  // through the data at different speeds.
  for (int v = 0; v < 24; v++) spu_test_voice(v, 0x1000, (uint16_t)(0x600 + 0x80 * v), 0x80FF, 0x5FC8);
  spu_write(0x1F801D98, 0xFFFF);
  spu_write(0x1F801D9A, 0x00FF);
  spu_write(0x1F801DA2, 0xC000);
  for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, (uint16_t)(0x0200 + 0x51 * i));
  spu_write(0x1F801D84, 0x2000);
  spu_write(0x1F801D86, 0x2000);
  spu_write(kSpuCnt, 0xC080);
  // Key on comes last, once volumes, reverb and control are set; the two writes cover all 24
  // voices.
  spu_write(0x1F801D88, 0xFFFF);
  spu_write(0x1F801D8A, 0x00FF);
}

static void BM_SpuGenerate(benchmark::State& state) {
  setup_busy((int)state.range(0));
  for (auto _ : state) {
    spu_test_frames(4096);
    spu_output_flush();
  }
  state.SetItemsProcessed(state.iterations() * 4096);
  // Each pass makes 4096 / 44100, about 0.093 seconds of sound, and kIsRate divides the sum by the
  // time taken.
  state.counters["x_realtime"] =
      benchmark::Counter((double)state.iterations() * 4096 / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpuGenerate)->Arg(0)->Arg(1);
