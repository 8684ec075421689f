// The drive's own cost: whole-image streams through cdrom_advance and DMA reads (instant and real
// pace), and the idle advance and scheduler query the timeline makes on every service pass.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "disc/cdrom.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "tools/mkdisc/mkdisc.h"

namespace {

constexpr uint32_t kSectors = 2000;

const std::string& fixture() {
  static std::string path;
  if (path.empty()) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("tv_cdrom_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    mkdisc::DiscLayout layout;
    layout.files.push_back({"BIG.DAT", std::vector<uint8_t>(kSectors * 2048, 0x5A)});
    mkdisc::Image image;
    std::string error;
    mkdisc::mkdisc_build(layout, image, error);
    path = folder + "/d.bin";
    mkdisc::mkdisc_write_bin(image, path, error);
    static std::string remove = folder;
    std::atexit([] { std::filesystem::remove_all(remove); });
  }
  return path;
}

void reg(uint32_t r, uint8_t v) { cdrom_write(0x1F801800u + r, v, 1); }

void command(uint8_t cmd, std::initializer_list<uint8_t> params) {
  reg(0, 0);
  for (uint8_t p : params) reg(2, p);
  reg(1, cmd);
}

// Advances the drive alone to its next deadline.
void step() {
  const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
  const uint32_t n = d == 0xFFFFFFFFu ? 0x4000 : std::max(d, 1u);
  psx_cycle_count += n;
  cdrom_advance(n);
}

uint8_t flag() {
  reg(0, 1);
  const uint8_t f = static_cast<uint8_t>(cdrom_read(0x1F801803) & 7);
  reg(0, 0);
  return f;
}

void ack() {
  reg(0, 1);
  reg(3, 0x1F);
  reg(0, 0);
}

// Streams every sector of the image: each INT1 acknowledged, the sector taken by 512 DMA words.
void stream_image(benchmark::State& state, int divisor, int rate, uint8_t mode) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  cdrom_init(fixture().c_str());
  g_disc_speed_divisor = divisor;
  g_instant_max_per_frame = rate;
  uint64_t sectors = 0;
  for (auto _ : state) {
    command(0x0E, {mode});
    ack();
    command(0x02, {0x00, 0x02, 0x00});
    ack();
    command(0x06, {});
    while (flag() != 3) step();
    ack();
    for (uint32_t s = 0; s < kSectors; ++s) {
      while (flag() != 1) step();
      ack();
      reg(3, 0x80);
      uint32_t sum = 0;
      while (cdrom_dma_ready()) sum += cdrom_dma_read();
      benchmark::DoNotOptimize(sum);
      reg(3, 0x00);
    }
    command(0x09, {});
    while (flag() != 3) step();
    ack();
    while (flag() != 2) step();
    ack();
    sectors += kSectors;
  }
  state.counters["sectors_per_s"] = benchmark::Counter(static_cast<double>(sectors), benchmark::Counter::kIsRate);
  state.counters["host_s_per_sector"] =
      benchmark::Counter(static_cast<double>(sectors), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CdromStreamInstant(benchmark::State& state) { stream_image(state, 0, 4096, 0x80); }
void BM_CdromStreamSingleSpeed(benchmark::State& state) { stream_image(state, 1, 32, 0x00); }
void BM_CdromStreamDoubleSpeed(benchmark::State& state) { stream_image(state, 1, 32, 0x80); }
BENCHMARK(BM_CdromStreamInstant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdromStreamSingleSpeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdromStreamDoubleSpeed)->Unit(benchmark::kMillisecond);

void BM_CdromIdleAdvance(benchmark::State& state) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  cdrom_init(fixture().c_str());
  for (auto _ : state) {
    psx_cycle_count += 64;
    cdrom_advance(64);
  }
}
BENCHMARK(BM_CdromIdleAdvance);

void BM_CdromIdleCyclesToIrq(benchmark::State& state) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  cdrom_init(fixture().c_str());
  uint32_t mask = 0xFFFFFFFFu;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mask);
    benchmark::DoNotOptimize(cdrom_cycles_to_irq(mask));
  }
}
BENCHMARK(BM_CdromIdleCyclesToIrq);

}  // namespace
