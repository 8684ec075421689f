/*
 * Measures CRC-32 and SHA-256 throughput in bytes per second over the same 8 MiB of pseudo-random
 * data, which each benchmark builds from a fixed seed before its timed loop starts.
 */
#include "common/crc32.h"
#include "runtime/core/psx_sha256.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr size_t kBenchBytes = 8u << 20;

std::vector<uint8_t> bench_data() {
  std::vector<uint8_t> v(kBenchBytes);
  uint32_t x = 0x12345678;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    // Keeps the top byte because the low bits of a generator modulo 2^32 repeat after short
    // periods.
    b = uint8_t(x >> 24);
  }
  return v;
}

void BM_Crc32(benchmark::State& state) {
  auto data = bench_data();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Crc32);

void BM_Sha256(benchmark::State& state) {
  auto data = bench_data();
  uint8_t out[32];
  for (auto _ : state) {
    psx_sha256_compute(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha256);

}  // namespace
