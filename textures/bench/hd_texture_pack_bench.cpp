// The hash-named pack's match per draw (target: under 2 us over 500 tracked uploads, no allocation),
// the preload of 2,000 small PNGs on 1 and 4 threads (4 should be at least 2.5x faster), and a
// tracking-pass movie lookup (target: under 1 ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "common/le_bytes.h"
#include "testing/temp_dir.h"
#include "textures/gpu_fmv_hd.h"
#include "textures/hd_texture_pack_internal.h"
#include "textures/tests/texture_fixtures.h"

namespace {
// Times three lookups on data it builds itself: a texture match among synthetic uploads, the
// preload of a generated PNG folder, and a movie lookup on a generated index. The replaced global
// operator new counts allocations, and the match benchmark reports how many fell inside its timed
// loop. The counter is atomic because worker threads, such as the movie decoders, allocate too.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Counting replacements of the global allocation functions: they pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  ++g_allocations;
  // malloc(0) may return null, which would be taken for exhausted memory, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

void BM_HashNamedMatch500Uploads(benchmark::State& state) {
  std::vector<uint16_t> vram(1024 * 512);
  auto pack = std::make_unique<HdTexturePack>();
  std::vector<uint16_t> block(16 * 16);
  uint32_t target = 0;
  for (int i = 0; i < 500; ++i) {
    // The first texel is i * 131, at most 65369 for i = 499, so it does not wrap and no two blocks
    // are equal.
    for (size_t k = 0; k < block.size(); ++k) block[k] = uint16_t(i * 131 + k);
    const int x = (i % 60) * 16, y = (i / 60) * 16;
    for (int r = 0; r < 16; ++r) std::memcpy(&vram[size_t(y + r) * 1024 + x], &block[size_t(r) * 16], 32);
    uint32_t crc = 0;
    hd_texture_pack_track_upload(pack.get(), uint16_t(x), uint16_t(y), 16, 16, block.data(), block.size(), &crc);
    if (i == 250) target = crc;
  }
  pack->entries[uint64_t(target) << 32] = HdEntryRecord{target, 0, "p", "", false};
  pack->texture_hashes.insert(target);
  // Upload 250 sits in column 10, row 4, so at x = 160, y = 64. Relative to x = 64 that gives 96
  // to 111 across and 64 to 79 down.
  const HdTextureDrawQuery q{64, 0, 2, uint8_t((250 % 60) * 16 - 64), uint8_t((250 % 60) * 16 - 64 + 15), 64, 79,
                             0, 0, vram.data(), vram.size()};
  HdTextureMatch m;
  // This untimed call proves the query matches, and keeps first-call allocations out of the count
  // taken next.
  if (hd_texture_pack_match(pack.get(), &q, &m) != 1) state.SkipWithError("no match");
  const uint64_t before = g_allocations;
  for (auto _ : state) benchmark::DoNotOptimize(hd_texture_pack_match(pack.get(), &q, &m));
  state.counters["allocations"] = double(g_allocations - before);
}
BENCHMARK(BM_HashNamedMatch500Uploads);

void BM_Preload2000Pngs(benchmark::State& state) {
  TvTempDir dir("tv_hd_preload_bench");
  const Bytes png = fixture_png(32, 32);
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%x-0.png", i + 1);
    fixture_write(dir.file(name), png);
  }
  for (auto _ : state) {
    HdTexturePack* pack = nullptr;
    char err[256];
    hd_texture_pack_create(dir.str().c_str(), &pack, err, sizeof err);
    TexturePreloadStats st;
    hd_texture_pack_preload(pack, 512ull << 20, int(state.range(0)), &st);
    if (st.loaded != 2000) state.SkipWithError("not all preloaded");
    hd_texture_pack_destroy(pack);
  }
}
// Wall-clock time is needed, as the main thread's CPU time would leave out the work of the preload
// threads.
BENCHMARK(BM_Preload2000Pngs)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MovieTrackingLookup(benchmark::State& state) {
  TvTempDir dir("tv_fmv_bench");
  const fs::path movie = dir.path() / "m";
  fs::create_directories(movie / "frames");
  constexpr uint32_t kFrames = 2000, kThumb = 32;
  std::vector<uint8_t> b(64, 0);
  std::memcpy(b.data(), "FMVHD002", 8);
  const uint32_t fields[] = {kFrames, kThumb, kThumb, 1, 0, 1, 320, 240, 320, 240};
  for (int i = 0; i < 10; ++i) psx_le_put32(&b[8 + 4 * i], fields[i]);
  // The ten fields end at byte 48; the eight zero bytes kept after them are the crop offsets,
  // which end the 56-byte FMVHD002 header.
  b.resize(56);
  for (uint32_t f = 0; f < kFrames; ++f)
    for (uint32_t k = 0; k < kThumb * kThumb; ++k) b.push_back(uint8_t(f * 7 + k));
  std::ofstream(movie / "index.bin", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  fixture_write((movie / "frames" / "001000.png").string(), fixture_png(64, 48));
  std::ofstream(dir.path() / "liste.txt") << "m\n";
  // Both variables must be set before the first lookup, which reads them once while loading the
  // movies.
  setenv("PSX_FMV_HD_DIR", dir.str().c_str(), 1);
  setenv("PSX_FMV_HD_LEGACY", "1", 1);
  std::vector<uint32_t> px(320 * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Equal channels pass the lookup's grey weights unchanged, since those add up to 256.
      const uint32_t g = uint8_t(1000 * 7 + (y * kThumb / 240) * kThumb + x * kThumb / 320);
      px[size_t(y) * 320 + x] = g << 16 | g << 8 | g;
    }
  FmvHdFrame out;
  FmvHdTimeline tl{};
  // Loads the index and runs the full pass, so the timed calls, with the same timeline, stay in
  // the tracking pass.
  gpu_fmv_hd_lookup(px.data(), 320, 240, 0, &out, tl);
  for (auto _ : state) benchmark::DoNotOptimize(gpu_fmv_hd_lookup(px.data(), 320, 240, 0, &out, tl));
  // Resets the module, so that the next run of this function loads its own folder.
  gpu_fmv_hd_shutdown();
}
BENCHMARK(BM_MovieTrackingLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
