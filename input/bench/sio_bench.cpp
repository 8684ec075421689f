// Port costs: the idle advance every device-service step pays, a whole DualShock poll through the
// port, and a 64-sector card save to disk (wall time, one fsync per sector).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "input/memcard.h"
#include "input/sio.h"
#include "input/tests/sio_test_support.h"

namespace {

void BM_SioAdvanceIdle(benchmark::State& state) {
  sio_test_reset();
  for (auto _ : state) {
    sio_advance(64);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SioAdvanceIdle);

void BM_SioDualShockPoll(benchmark::State& state) {
  sio_test_reset();
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  const uint8_t poll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
  for (auto _ : state) {
    sio_write(kSioCtrl, 0x1003);
    for (uint8_t b : poll) {
      sio_write(kSioData, b);
      sio_advance(1088);
      benchmark::DoNotOptimize(sio_read(kSioData));
      sio_advance(170);
      sio_read(kSioStat);
      sio_write(kSioCtrl, 0x1013);
    }
    sio_write(kSioCtrl, 0);
  }
}
BENCHMARK(BM_SioDualShockPoll);

// An hour of a game polling a DualShock at 60 Hz: the rings wrap, memory stays what it was.
long sio_bench_resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_SioHourOfPollsResident(benchmark::State& state) {
  sio_test_reset();
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  const std::vector<uint8_t> poll = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
  for (auto _ : state) {
    for (int frame = 0; frame < 60 * 3600; ++frame) sio_test_exchange(0, poll);
  }
  state.counters["resident_kib"] = static_cast<double>(sio_bench_resident_kib());
}
BENCHMARK(BM_SioHourOfPollsResident)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemcardSave64Sectors(benchmark::State& state) {
  SioTempDir dir;
  memcard_init(dir.path.c_str());
  uint8_t sector[128] = {};
  for (auto _ : state) {
    for (uint32_t s = 0; s < 64; ++s) {
      sector[0] = static_cast<uint8_t>(s);
      memcard_write_sector(0, 64 + s, sector);
      memcard_flush(0);
    }
  }
  memcard_init_slots(nullptr, nullptr);
}
BENCHMARK(BM_MemcardSave64Sectors)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
