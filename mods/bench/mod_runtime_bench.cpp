// The disc reader's per-sector patch path (aim: no allocation and under 100 ns a sector, both
// without a plan and with 10,000 disc writes), and a derived-disc cache hit, which must not read the
// stock image (here it does not exist, so any read would fail the run).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>

#include "disc/disc_content.h"
#include "mods/mod_runtime.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// The replaced operators below pair malloc with free themselves; GCC cannot see that through the
// standard containers inlined here and warns at every deallocation.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void set_up_plan(int writes) {
  RuntimeMods& s = state();
  ModResolution plan;
  plan.ok = true;
  plan.fingerprint = std::string(64, 'b');
  for (int i = 0; i < writes; ++i) {
    ModResolution::Write w;
    w.target = i % 2 ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
    w.offset = static_cast<uint64_t>(i) * (i % 2 ? 2048 : 2352) + 40;  // one write per sector
    w.expected.assign(4, 0);
    w.replacement.assign(4, 0);  // keeps the guard true on every pass
    plan.writes.push_back(w);
  }
  std::string error;
  s.initialised = true;
  s.disc_plan_rejected = false;
  install_plan(s, std::move(plan), false, false, &error);
  mod_runtime_enable_disc_patches();
}

void BM_PatchSector(benchmark::State& st) {
  set_up_plan(static_cast<int>(st.range(0)));
  std::vector<uint8_t> raw(2352, 0);
  raw[15] = 2;  // Mode 2 Form 1: the raw pass and the user pass
  uint32_t lba = 0;
  const uint64_t before = g_allocations.load();
  for (auto _ : st) {
    mod_runtime_patch_disc_sector(lba, 1, raw.data(), 2352);
    benchmark::DoNotOptimize(raw.data());
    lba = (lba + 1) % 10000;
  }
  st.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
  if (state().disc_plan_rejected) st.SkipWithError("a guard failed");
}
BENCHMARK(BM_PatchSector)->Arg(0)->Arg(10000);

void BM_DerivedDiscCacheHit(benchmark::State& st) {
  TvTempDir tmp{"tv_mod_bench"};
  RuntimeMods& s = state();
  s.manager.set_root(tmp.path() / "mods");
  s.measured_disc_path = tmp.path() / "absent.cue";  // never opened on a hit
  std::filesystem::create_directories(tmp.path() / "mods" / "cache");
  const std::string fp(64, 'e');
  std::ofstream(tmp.path() / "patch.vcdiff") << "patch";
  { std::ofstream out(tmp.path() / "mods" / "cache" / (fp + ".bin"), std::ios::binary); out << std::string(1 << 20, 'x'); }
  ModResolution plan;
  plan.fingerprint = fp;
  ModResolution::DerivedDisc d;
  d.patch = tmp.path() / "patch.vcdiff";
  disc_content_sha256(d.patch, &d.patch_sha256, nullptr);
  d.output_size = 1 << 20;
  d.package = "bench";
  plan.derived_discs.push_back(d);
  for (auto _ : st) {
    std::filesystem::path out;
    if (!build_derived_disc(s, plan, &out)) {
      st.SkipWithError(s.last_error.c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DerivedDiscCacheHit);

}  // namespace
