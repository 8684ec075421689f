// Replays: the recording cost of one frame (a 2 MiB RAM copy and step folding),
// reading a 4,000,000-frame route of one step and a route of 65,536 steps, and the disc digest of a
// 700 MB sparse image hashed whole and found in the cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/le_bytes.h"
#include "disc/disc_digest_cache.h"
#include "input/input_route_v3.h"
#include "state/replay_session.h"
#include "state/tests/fakes/replay_host_fake.h"

namespace {

std::string temp(const char* name) { return "/tmp/tv_replay_bench_" + std::to_string(::getpid()) + name; }

// Ordinary frames of a recording in progress (the host's state digest is a fake's here).
void record_frames(benchmark::State& st) {
  replay_host_fake_reset();
  replay_session_reset();
  const std::string path = temp(".psxrpl");
  std::remove(path.c_str());
  replay_session_record_to(path.c_str());
  ReplayPad in{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0}, out{};
  replay_session_boundary(&in, &out);
  uint32_t f = 1;
  for (auto _ : st) {
    in.buttons = uint16_t(0xFFFF ^ (f / 8 & 1));
    replay_session_boundary(&in, &out);
    ++f;
    if (f >= 900000) st.SkipWithError("recording limit");
  }
  replay_session_reset();
  std::remove(path.c_str());
}

void BM_RecordFrame(benchmark::State& st) { record_frames(st); }
BENCHMARK(BM_RecordFrame);

// A DualShock route of `frames` frames whose input changes every `run` frames.
std::string write_route(uint32_t frames, uint32_t run) {
  const std::string path = temp(".route");
  FILE* f = std::fopen(path.c_str(), "wb");
  uint8_t head[28] = {};
  psx_le_put64(head, kInputRouteV3Magic);
  psx_le_put32(head + 8, 3);
  psx_le_put32(head + 12, 12);
  psx_le_put32(head + 16, frames);
  psx_le_put32(head + 24, 16);
  std::fwrite(head, 1, 28, f);
  const uint32_t cap[2] = {1, kInputRouteV3MaxFrames};
  input_route_v3_put_entry(f, kTagCapacity, cap, 8);
  std::vector<uint8_t> block(12 * 4096);
  for (uint32_t i = 0; i < frames;) {
    const uint32_t n = std::min<uint32_t>(4096, frames - i);
    for (uint32_t k = 0; k < n; ++k, ++i) {
      uint8_t* r = block.data() + 12 * k;
      psx_le_put32(r, i + 1);
      psx_le_put16(r + 4, uint16_t(0xFFFF ^ (i / run & 1)));
      r[6] = r[7] = r[8] = r[9] = 0x80;
      r[10] = r[11] = 0;
    }
    std::fwrite(block.data(), 12, n, f);
  }
  std::fclose(f);
  return path;
}

void BM_ReadRoute(benchmark::State& st) {
  const uint32_t frames = uint32_t(st.range(0)), run = uint32_t(st.range(1));
  const std::string path = write_route(frames, run);
  std::vector<InputRouteStep> steps(kInputRouteRouteSteps);
  const InputRouteStepArrays arrays = {steps.data(), nullptr, nullptr, kInputRouteRouteSteps};
  InputRouteV3Info info;
  for (auto _ : st) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (input_route_v3_read_impl_capacity(f, &info, &arrays, nullptr, nullptr, nullptr)) st.SkipWithError("refused");
    std::fclose(f);
  }
  st.counters["steps"] = info.step_count;
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadRoute)->Args({4000000, 4000000})->Args({65536, 1})->Unit(benchmark::kMillisecond);

void BM_DiscDigest(benchmark::State& st) {
  const std::string image = temp(".bin"), cache = temp(".tsv");
  FILE* f = std::fopen(image.c_str(), "wb");
  std::fputc(1, f);
  std::fclose(f);
  if (truncate(image.c_str(), 700ll << 20) != 0) st.SkipWithError("cannot size the image");
  const bool cached = st.range(0) != 0;
  disc_digest_cache_set_path(cached ? cache.c_str() : nullptr);
  uint8_t d[32];
  if (cached) disc_digest_cache_sha256(image.c_str(), d);
  for (auto _ : st) benchmark::DoNotOptimize(disc_digest_cache_sha256(image.c_str(), d));
  disc_digest_cache_set_path(nullptr);
  std::remove(image.c_str());
  std::remove(cache.c_str());
}
BENCHMARK(BM_DiscDigest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
