// Resident packs and texture banks on their hot paths: loading a 300 MB pack against hashing the same
// file (aim: within 1.5 times), an LBA lookup (aim: at most 50 ns), recording an event (aim: at most
// 10 ns and no allocation), and a packet's bank lookup over 16 arenas (aim: at most 10 ns).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "mods/mod_resident.h"
#include "mods/mod_resident_internal.h"
#include "mods/mod_texture_banks.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_sha256.h"
#include "testing/temp_dir.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A built pack of `files` files of `sectors` sectors each, at consecutive LBAs.
std::unique_ptr<PSXResidentPack> make_pack(uint32_t files, uint32_t sectors) {
  auto pack = std::make_unique<PSXResidentPack>();
  pack->separate_buffers = true;
  PSXResidentSink sink{pack.get(), {}, files, {}};
  for (uint32_t i = 0; i < files; ++i) {
    std::vector<uint8_t> bytes(size_t(sectors) * 2048, uint8_t(i));
    bytes[0] = uint8_t(i >> 8);
    bytes[1] = uint8_t(i >> 16);
    const uint32_t length = uint32_t(bytes.size());
    const uint32_t blob = resident::add_blob(sink, bytes.data(), length, nullptr, &bytes, nullptr);
    pack->files.push_back({1000 + i * sectors, length, length, 1, blob});
  }
  resident::index_lba(*pack);
  return pack;
}

struct BigPack {
  TvTempDir dir{"tv_resident_bench"};
  std::string path = dir.file("big.pack");
  uint8_t key[32] = {};
  BigPack() {
    auto pack = make_pack(1, 300u * 1000 * 1000 / 2048);
    resident::publish(path, *pack, key);
  }
};
BigPack& big() {
  static BigPack* b = new BigPack;
  return *b;
}

void BM_LoadPack300MB(benchmark::State& st) {
  for (auto _ : st) {
    auto pack = resident::load(big().path, 1, big().key);
    if (!pack) st.SkipWithError("load failed");
    benchmark::DoNotOptimize(pack.get());
  }
}
BENCHMARK(BM_LoadPack300MB)->Unit(benchmark::kMillisecond);

void BM_Sha256File300MB(benchmark::State& st) {
  uint8_t digest[32];
  for (auto _ : st) {
    if (psx_sha256_file(big().path.c_str(), digest) != PSX_FILE_HASH_OK) st.SkipWithError("hash failed");
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_Sha256File300MB)->Unit(benchmark::kMillisecond);

void BM_FindLba(benchmark::State& st) {
  auto pack = make_pack(1000, 4);
  uint32_t lba = 1000, index = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(psx_resident_find_lba(pack.get(), lba, 2048, &index));
    lba = lba + 7 < 5000 ? lba + 7 : 1000;
  }
}
BENCHMARK(BM_FindLba);

void BM_RecordEvent(benchmark::State& st) {
  psx_resident_record("bench.read", 0, 0, 2048, 1);  // the name's first sight copies it
  const uint64_t before = g_allocations.load();
  uint32_t lba = 0;
  for (auto _ : st) psx_resident_record("bench.read", 3, ++lba, 2048, 1);
  st.counters["allocations"] = double(g_allocations.load() - before);
}
BENCHMARK(BM_RecordEvent);

void BM_PacketBank16Arenas(benchmark::State& st) {
  memory_init("/dev/zero");
  psx_mod_memory_reset_session();
  mod_texture_banks_reset_session();
  uint32_t last = 0;
  for (int i = 0; i < 16; ++i) last = psx_mod_alloc_texture_packet_memory(4096, 16);
  const uint32_t words[9] = {0x34808080u, 0, 0, 0x01808080u, 0, 0, 0x00808080u, 0, 0};
  for (auto _ : st) benchmark::DoNotOptimize(mod_texture_packet_bank(last + 64, words, 9));
}
BENCHMARK(BM_PacketBank16Arenas);

}  // namespace
