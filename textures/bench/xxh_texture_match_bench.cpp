// A repeated draw is answered from the match cache; it should cost well under a microsecond, however
// many page rectangles the pack knows.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "textures/xxh_texture_pack_internal.h"

namespace {

void BM_MatchCacheHit(benchmark::State& state) {
  std::vector<uint16_t> vram(1024 * 512, 0x1234);
  auto pack = std::make_unique<XxhTexturePack>();
  for (uint16_t i = 0; i < 64; ++i) {
    const uint16_t x = uint16_t(i * 4);
    const uint64_t hash = xxh_texture_hash_rect(vram.data(), vram.size(), x, 0, 4, 4);
    xxh_texture_pack_add_entry(pack.get(), {hash, 0, 256, 256, x, 0, 4, 4, 1, 2, 0, 0, 0}, "entry");
  }
  // Fill the cache with other draws so the hit is found behind them.
  std::vector<XxhTextureMatch> out(64);
  size_t count = 0;
  for (uint8_t v = 1; v < 255; ++v) {
    const HdTextureDrawQuery other{0, 0, 2, 0, 3, v, v, 0, 480, vram.data(), vram.size()};
    xxh_texture_pack_match_parts(pack.get(), &other, 0, out.data(), out.size(), &count);
  }
  const HdTextureDrawQuery q{0, 0, 2, 0, 3, 0, 3, 0, 480, vram.data(), vram.size()};
  for (auto _ : state) {
    benchmark::DoNotOptimize(xxh_texture_pack_match_parts(pack.get(), &q, 0, out.data(), out.size(), &count));
  }
}
BENCHMARK(BM_MatchCacheHit);

}  // namespace
