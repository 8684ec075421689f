// Input-route costs: one marker (SHA-256 and 512 FNV-1a page hashes over 2 MiB; target under 5 ms),
// the whole-image disc digest that admission and disc-select events pay (MB/s; 64 MiB here, scale
// to a 700 MB image), and the admission of a long route.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/input_route.h"
#include "disc/disc_digest_cache.h"
#include "tools/routetool/route_writer.h"

namespace {

void BM_RouteMarker(benchmark::State& state) {
  std::vector<uint8_t> ram(kInputRouteRamBytes);
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(i * 131);
  InputRouteCheckpoint c;
  for (auto _ : state) {
    input_route_checkpoint_compute(ram.data(), 0, 0, &c);
    benchmark::DoNotOptimize(c.page_hash[511]);
  }
}
BENCHMARK(BM_RouteMarker)->Unit(benchmark::kMillisecond);

void BM_DiscImageDigest(benchmark::State& state) {
  char path[] = "/tmp/tv_route_bench_XXXXXX";
  const int fd = mkstemp(path);
  std::vector<uint8_t> block(1 << 20, 0x5A);
  for (int i = 0; i < 64; ++i)
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) state.SkipWithError("write");
  close(fd);
  uint32_t kind = 0;
  uint8_t digest[32];
  for (auto _ : state)
    if (disc_digest_path(path, &kind, digest, 0)) state.SkipWithError("digest");
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * (1 << 20));
  unlink(path);
}
BENCHMARK(BM_DiscImageDigest)->Unit(benchmark::kMillisecond);

// Reading and folding a 1,000,000-frame PSXRTI3 route with 65,536 input changes.
void BM_RouteRead(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  std::string error;
  route_writer_build("format PSXRTI3\nalt 65536 0xFFFF 0xFFFE\nrun 934464 0xFFFE\n", &bytes, &error);
  char path[] = "/tmp/tv_route_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
  close(fd);
  std::vector<InputRouteDigitalStep> steps(kInputRouteRouteSteps);
  std::vector<InputRouteMarker> markers(kInputRouteMaxMarkers);
  std::vector<InputRouteCheckpoint> points(kInputRouteMaxCheckpoints);
  const InputRouteStepArrays arrays = {nullptr, steps.data(), nullptr, kInputRouteRouteSteps, kInputRouteBaseSteps};
  InputRouteV3Info info;
  for (auto _ : state) {
    FILE* f = std::fopen(path, "rb");
    if (input_route_v3_read_impl_capacity(f, &info, &arrays, markers.data(), points.data(), nullptr))
      state.SkipWithError("refused");
    std::fclose(f);
  }
  unlink(path);
}
BENCHMARK(BM_RouteRead)->Unit(benchmark::kMillisecond);

}  // namespace
