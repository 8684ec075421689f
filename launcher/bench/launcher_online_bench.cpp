// Online screens' per-frame text and video work: the emoji pass over a chat, the flash guard on a
// 1920 × 1080 frame (targets: under 0.5 ms and 1 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "launcher/kesh_flash_guard.h"
#include "launcher/launcher_emoji.h"

namespace {

void BM_EmojiChat200Lines(benchmark::State& state) {
  // Plain lines with a few emoji each, as a lobby chat shows them.
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i)
    lines.push_back("Player" + std::to_string(i) + ": good game \xF0\x9F\x91\x8D see you \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 "
                    "next round, rematch at 9?");
  emoji_prepare_size(18);
  char out[640];
  for (auto _ : state) {
    for (const std::string& line : lines) {
      emoji_display(line.c_str(), out, sizeof out);
      benchmark::DoNotOptimize(out[0]);
    }
  }
}
BENCHMARK(BM_EmojiChat200Lines)->Unit(benchmark::kMillisecond);

void BM_FlashGuard1080p(benchmark::State& state) {
  const int w = 1920, h = 1080;
  std::vector<uint8_t> dark(static_cast<size_t>(w) * h * 4, 16), bright(dark.size(), 235), frame;
  KeshFlashGuard* guard = kesh_flash_guard_create();
  bool flip = false;
  int softened = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame = flip ? bright : dark;
    flip = !flip;
    state.ResumeTiming();
    softened += kesh_flash_guard_apply(guard, frame.data(), w, h, w * 4);
  }
  state.counters["softened"] = softened;
  kesh_flash_guard_destroy(guard);
}
BENCHMARK(BM_FlashGuard1080p)->Unit(benchmark::kMillisecond);

}  // namespace
