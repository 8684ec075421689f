// The plug-in dispatchers: each without any hook, and a function entry with 100 hooks at other
// addresses; both count allocations (aim: none), as does the disc reader's per-sector patch path (aim: no allocation and under 100 ns a sector, both
// without a plan and with 10,000 disc writes), and a derived-disc cache hit, which must not read the
// stock image (here it does not exist, so any read would fail the run).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>

#include "disc/disc_content.h"
#include "mods/mod_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "runtime/core/psx_abi.h"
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

void bench_entry(CPUState*, uint32_t) {}

// Activates a plan of one plug-in holding `hooks` entry hooks at 0x80100000 + 16 k.
void activate_entry_hooks(int hooks) {
  mod_clear_plugins_for_tests();
  RuntimeMods& s = state();
  s.initialised = true;
  s.plan_installed = true;
  s.netplay_view = false;
  s.committed_plan = ModResolution{};
  s.committed_plan.ok = true;
  for (int k = 0; k < hooks; ++k)
    psx_mod_register_function_entry_plugin("bench.plugin", 0x80100000u + 16u * uint32_t(k), &bench_entry);
  if (hooks > 0) {
    ModResolution::Plugin p;
    p.id = "bench.plugin";
    p.package = "bench";
    p.feature = "main";
    s.committed_plan.plugins.push_back(p);
  }
  mod_runtime_activate_plugins();
}

void BM_ModDispatchWithoutHooks(benchmark::State& st) {
  activate_entry_hooks(0);
  CPUState cpu{};
  uint32_t pc = 0x80010000u;
  const uint64_t before = g_allocations.load();
  for (auto _ : st) {
    benchmark::DoNotOptimize(psx_mod_function_entry(&cpu, pc));
    psx_mod_instruction(&cpu, pc, 0x8C820000u);
    benchmark::DoNotOptimize(psx_mod_memory_address(&cpu, pc, 0x8C820000u, 0x80020000u));
    benchmark::DoNotOptimize(psx_mod_dispatch_guest_function(&cpu, 1));
    pc += 4;
  }
  st.counters["allocations"] = double(g_allocations.load() - before);
  st.counters["dispatchers"] = 4;
}
BENCHMARK(BM_ModDispatchWithoutHooks);

void BM_ModFunctionEntryHundredHooksElsewhere(benchmark::State& st) {
  activate_entry_hooks(100);
  if (g_psx_mod_function_entry_hooks != 100) {
    st.SkipWithError("the hooks did not activate");
    return;
  }
  CPUState cpu{};
  uint32_t pc = 0x80010000u;
  const uint64_t before = g_allocations.load();
  for (auto _ : st) {
    benchmark::DoNotOptimize(psx_mod_function_entry(&cpu, pc));
    pc = 0x80010000u + ((pc + 4) & 0xFFFCu);
  }
  st.counters["allocations"] = double(g_allocations.load() - before);
  activate_entry_hooks(0);
}
BENCHMARK(BM_ModFunctionEntryHundredHooksElsewhere);

}  // namespace
