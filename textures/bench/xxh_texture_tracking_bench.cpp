// Every VRAM write is reported to the tracking; one that touches nothing tracked must stay cheap
// (one pass over the lists, no allocation) even with the upload list full.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "textures/xxh_texture_pack_internal.h"

// Nothing is recorded for dumping here.
bool xxh_texture_finalize_source(XxhTexturePack*, XxhSource&, bool) { return true; }
int xxh_texture_pack_flush_dumps(XxhTexturePack*, char*, size_t) { return 1; }

namespace {

void BM_InvalidateTouchingNothing(benchmark::State& state) {
  std::vector<uint16_t> vram(1024 * 512, 0x4321);
  auto pack = std::make_unique<XxhTexturePack>();
  for (int i = 0; i < 8000; ++i) xxh_texture_pack_track_upload(pack.get(), i % 1000, i / 1000, 1, 1, vram.data(), vram.size());
  for (auto _ : state) xxh_texture_pack_invalidate(pack.get(), 100, 300, 16, 16);
  state.counters["uploads"] = double(pack->uploads.size());
}
BENCHMARK(BM_InvalidateTouchingNothing);

}  // namespace
