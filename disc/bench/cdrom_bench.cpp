// The drive's own cost: whole-image streams through cdrom_advance and DMA reads (instant and real
// pace), and the idle advance and scheduler query the timeline makes on every service pass.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "media/spu.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "disc/mkdisc.h"

namespace {

constexpr uint32_t kSectors = 2000;

// Builds the image on the first call and returns the same path afterwards; a non-empty path is the
// sign that it exists. The process id in the folder name keeps parallel runs apart.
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
    // The atexit handler is a plain function pointer and cannot capture, so the folder name lives
    // in a static. It is constructed before the handler is registered, so it is destroyed only
    // after the handler has run.
    static std::string remove = folder;
    std::atexit([] { std::filesystem::remove_all(remove); });
  }
  return path;
}

void reg(uint32_t r, uint8_t v) { cdrom_write(0x1F801800u + r, v, 1); }

// Index 0 must be selected first, because ports 1 and 2 mean other things under other indexes. The
// parameters go in before the command byte, which takes whatever the parameter FIFO holds at that
// moment.
void command(uint8_t cmd, std::initializer_list<uint8_t> params) {
  reg(0, 0);
  for (uint8_t p : params) reg(2, p);
  reg(1, cmd);
}

// Advances the drive alone to its next deadline.
void step() {
  // 0xFFFFFFFF means that no deadline is known, so time moves by 0x4000 cycles instead. A deadline
  // of 0 becomes 1, or the polling loops would stand still.
  const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
  const uint32_t n = d == 0xFFFFFFFFu ? 0x4000 : std::max(d, 1u);
  // The clock moves first, because the drive compares its deadlines with psx_cycle_count.
  psx_cycle_count += n;
  cdrom_advance(n);
}

uint8_t flag() {
  reg(0, 1);
  // Register 3 reads back with its top three bits set, so the mask leaves just the interrupt
  // number.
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
    // Sets the mode, then the start position 00:02:00, which is sector 0 after the two-second
    // lead, then starts the read. Each answer is acknowledged before the next command, since a
    // raised flag would leave that command queued.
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
      // Bit 7 asks for the sector's data and the 0x00 below withdraws it, so each sector gets a
      // fresh rising request.
      reg(3, 0x80);
      uint32_t sum = 0;
      while (cdrom_dma_ready()) sum += cdrom_dma_read();
      benchmark::DoNotOptimize(sum);
      reg(3, 0x00);
    }
    // The pause answers twice, INT3 and then INT2; both are taken here so the next pass starts
    // with no flag raised.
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

// Divisor 0 with a limit of 4096 sectors per frame gives the instant pace. Mode bit 0x80 selects
// double speed.
void BM_CdromStreamInstant(benchmark::State& state) { stream_image(state, 0, 4096, 0x80); }
void BM_CdromStreamSingleSpeed(benchmark::State& state) { stream_image(state, 1, 32, 0x00); }
void BM_CdromStreamDoubleSpeed(benchmark::State& state) { stream_image(state, 1, 32, 0x80); }
BENCHMARK(BM_CdromStreamInstant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdromStreamSingleSpeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdromStreamDoubleSpeed)->Unit(benchmark::kMillisecond);

// No command is given, so the drive has nothing due and cdrom_advance leaves by its counting path;
// that short path is what gets timed.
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
    // Hides the mask's value from the compiler, so the query cannot be specialised for a constant.
    benchmark::DoNotOptimize(mask);
    benchmark::DoNotOptimize(cdrom_cycles_to_irq(mask));
  }
}
BENCHMARK(BM_CdromIdleCyclesToIrq);

// The SPU comes up before the drive, because cdrom_init resets the SPU's CD audio input.
void power_on_with_spu(const char* disc) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  spu_init();
  cdrom_init(disc);
}

// One XA sector decoded, resampled, put through the volume matrix and pushed into the SPU's CD input.
void BM_CdromXaSector(benchmark::State& state) {
  power_on_with_spu(nullptr);
  std::vector<uint8_t> raw(2352);
  // The fixed seed gives the same sector bytes in each run, so timings can be compared.
  std::mt19937 rng(5);
  for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
  // The last byte is the coding value under test, taken from the benchmark's argument.
  const uint8_t info[8] = {2, 1, 0, 0x64, static_cast<uint8_t>(state.range(0))};
  raw[15] = 2;
  const uint8_t volume[4] = {0x60, 0x20, 0x20, 0x60};
  std::memcpy(g_cd.decode_vol, volume, 4);
  g_cd.mode_reg = 0x40;
  for (auto _ : state) benchmark::DoNotOptimize(cd_maybe_deliver_xa_audio(raw.data(), 100, info));
  state.counters["sectors_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CdromXaSector)->Arg(0x01)->Arg(0x04);  // 37,800 Hz stereo; 18,900 Hz mono

// One CD-DA sector per step: read, volume, push.
void BM_CdromCddaSector(benchmark::State& state) {
  power_on_with_spu(fixture().c_str());
  for (auto _ : state) {
    // Armed again on each pass: sector 100 is played each time, and a delay of 1 runs out with the
    // single cycle passed below.
    g_cd.cdda_playing = 1;
    g_cd.cdda_track = 1;
    g_cd.cdda_lba = 100;
    g_cd.cdda_delay = 1;
    cd_process_cdda_stream(1);
  }
}
BENCHMARK(BM_CdromCddaSector);

// Writes the drive's state to a buffer, validates it and reads it back, so each pass ends in the
// state it started from.
void BM_CdromSectionRoundTrip(benchmark::State& state) {
  power_on_with_spu(fixture().c_str());
  std::vector<uint8_t> section(cdrom_snapshot_bytes());
  for (auto _ : state) {
    cdrom_snapshot_write(section.data());
    benchmark::DoNotOptimize(cdrom_snapshot_validate(section.data(), static_cast<uint32_t>(section.size())));
    benchmark::DoNotOptimize(cdrom_snapshot_read(section.data(), static_cast<uint32_t>(section.size())));
  }
}
BENCHMARK(BM_CdromSectionRoundTrip);

}  // namespace
