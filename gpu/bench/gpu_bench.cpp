// GP0 throughput through the port with the software back-end (no drawing) and a full-VRAM upload.
#include <benchmark/benchmark.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

static void BM_Gp0EnvironmentWords(benchmark::State& state) {
  gr_set_backend(0);
  gpu_init();
  uint32_t i = 0;
  for (auto _ : state) {
    // The masks keep the counter out of the top eight bits, so each word remains the same command
    // as i grows.
    gpu_write_gp0(0xE1000000 | (i & 0x3FF));
    gpu_write_gp0(0xE5000000 | (i & 0x3FFFFF));
    gpu_write_gp0(0x00000000);
    gpu_write_gp0(0xE2000000 | (i & 0xFFFFF));
    ++i;
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_Gp0EnvironmentWords);

static void BM_FullVramUpload(benchmark::State& state) {
  gr_set_backend(0);
  gpu_init();
  for (auto _ : state) {
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(0);
    gpu_write_gp0(0);  // 1024 x 512
    // Each word carries two 16-bit pixels. Sending fewer would leave the upload waiting and
    // swallow the next iteration's command words as pixels.
    for (uint32_t w = 0; w < 1024 * 512 / 2; ++w) gpu_write_gp0(w * 0x00010001u);
  }
  state.SetItemsProcessed(state.iterations() * (3 + 1024 * 512 / 2));
  state.SetBytesProcessed(state.iterations() * 1024 * 512 * 2);
}
BENCHMARK(BM_FullVramUpload);
