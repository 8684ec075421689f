// BPS apply of a 64 MiB target (the target is 300 ms): a patch that copies the source in large
// pieces with small target reads between them, as a translation patch does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/crc32.h"
#include "launcher/rom_patch.h"

namespace {

void num(std::string* s, uint64_t v) {
  while (true) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      *s += static_cast<char>(0x80 | x);
      return;
    }
    *s += static_cast<char>(x);
    --v;
  }
}
void le32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) *s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void BM_BpsApply64MiB(benchmark::State& state) {
  const size_t size = size_t{64} << 20;
  RomBytes source(size), target;
  for (size_t i = 0; i < size; ++i) source[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  target = source;
  std::string p = "BPS1";
  num(&p, size);
  num(&p, size);
  num(&p, 0);
  for (size_t at = 0; at < size; at += 65536) {
    num(&p, (65536 - 16 - 1) << 2 | 0);  // source read
    num(&p, (16 - 1) << 2 | 1);          // target read
    for (size_t k = 0; k < 16; ++k) {
      target[at + 65536 - 16 + k] = static_cast<uint8_t>(k);
      p += static_cast<char>(k);
    }
  }
  le32(&p, crc32_compute(source.data(), source.size()));
  le32(&p, crc32_compute(target.data(), target.size()));
  le32(&p, crc32_compute(p.data(), p.size()));
  const RomBytes patch(p.begin(), p.end());
  for (auto _ : state) {
    RomBytes out;
    if (!bps_apply(source.data(), source.size(), patch.data(), patch.size(), &out)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BpsApply64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
