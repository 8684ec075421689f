// Machine snapshots: compressed save to a file and load, raw capture into a reused buffer with no
// dirty VRAM row and with every row dirty, raw load; the byte counts of a raw state and a slot file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpu/gpu_vram_dirty.h"
#include "runtime/core/memory.h"
#include "state/boot_state.h"
#include "state/tests/state_machine.h"

namespace {

// Times the snapshot paths on a synthetic machine that power_on builds with 2 or 8 MiB of RAM and
// fills with activity. Setup, file removal and the byte counters stay outside the timed loops.
// Both load benchmarks send stderr to /dev/null and leave it there, so later output on stderr in
// the same process is lost too.
void power_on(int mib) {
  psx_mod_set_main_ram_8mb(mib == 8 ? 1 : 0);
  state_machine_power_on();
  state_machine_make_busy(1);
}

std::string bench_path() { return "/tmp/tv_boot_state_bench_" + std::to_string(::getpid()) + ".pst"; }

void BM_SaveToFile(benchmark::State& st) {
  power_on(int(st.range(0)));
  const std::string path = bench_path();
  for (auto _ : st) benchmark::DoNotOptimize(boot_state_save(&g_state_cpu, kStateTestBios, kStateTestEntry, path.c_str()));
  // The last save is still on disk, so seeking to its end gives the compressed size without
  // another save.
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  st.counters["slot_file_bytes"] = double(std::ftell(f));
  std::fclose(f);
  std::remove(path.c_str());
}
BENCHMARK(BM_SaveToFile)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& st) {
  power_on(int(st.range(0)));
  const std::string path = bench_path();
  boot_state_save(&g_state_cpu, kStateTestBios, kStateTestEntry, path.c_str());
  std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
  for (auto _ : st) benchmark::DoNotOptimize(boot_state_load(path.c_str(), kStateTestBios, kStateTestEntry, &g_state_cpu));
  (void)quiet;
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadFromFile)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

// Arg 0: nothing dirty between captures (the incremental mirror); 1: every VRAM row dirty.
void BM_RawCapture(benchmark::State& st) {
  power_on(2);
  gpu_vram_dirty_set_tracking(1);
  uint8_t* buf = nullptr;
  uint64_t cap = 0, len = 0;
  // This untimed capture allocates the buffer and fills the VRAM mirror, so with argument 0 the
  // timed captures start from a valid mirror with its dirty rows cleared.
  boot_state_capture_raw(&g_state_cpu, kStateTestBios, kStateTestEntry, &buf, &cap, &len);
  for (auto _ : st) {
    if (st.range(0)) gpu_vram_dirty_mark_all();
    benchmark::DoNotOptimize(boot_state_capture_raw(&g_state_cpu, kStateTestBios, kStateTestEntry, &buf, &cap, &len));
  }
  st.counters["raw_state_bytes"] = double(len);
  // Takes off main RAM, 1 MiB of VRAM and 512 KiB of sound RAM, leaving headers and device
  // sections.
  st.counters["beyond_ram_vram_spuram"] = double(len - memory_get_ram_bytes() - 1024 * 1024 - 512 * 1024);
  std::free(buf);
  // Tracking is global, so it is switched off for the benchmarks that follow.
  gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_RawCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RawLoad(benchmark::State& st) {
  power_on(2);
  uint8_t* buf = nullptr;
  uint64_t cap = 0, len = 0;
  boot_state_capture_raw(&g_state_cpu, kStateTestBios, kStateTestEntry, &buf, &cap, &len);
  std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
  for (auto _ : st)
    benchmark::DoNotOptimize(boot_state_load_buffer_quiet(buf, len, kStateTestBios, kStateTestEntry, &g_state_cpu));
  (void)quiet;
  std::free(buf);
}
BENCHMARK(BM_RawLoad)->Unit(benchmark::kMillisecond);

}  // namespace
