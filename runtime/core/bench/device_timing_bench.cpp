// Guest-time throughput of the timeline with the real video timing, root counters and DMA
// controller: one NTSC frame per iteration, counters firing in repeat mode, and an OTC clear.
#include <benchmark/benchmark.h>

#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/tests/fakes/device_fakes.h"
#include "runtime/core/timers.h"

static void bench_machine_reset() {
  devfakes::reset();
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  timers_init();
  dma_init();
  psx_video_timing_init();
}

static void BM_FrameWithCounters(benchmark::State& state) {
  bench_machine_reset();
  psx_write_word(0x1F801108, 0x400);
  psx_write_word(0x1F801104, 0x58);  // timer 0: repeat IRQ every 1024 cycles
  psx_write_word(0x1F801114, 0x100);  // timer 1: HBlank clock
  for (auto _ : state) {
    for (uint32_t i = 0; i < kPsxNtscVblankCycles / 32; ++i) psx_cyc_charge(32);
    psx_devices_mmio_sync();
    i_stat = 0;
  }
  state.SetItemsProcessed(state.iterations() * kPsxNtscVblankCycles);
}
BENCHMARK(BM_FrameWithCounters);

static void BM_OrderingTableClear(benchmark::State& state) {
  bench_machine_reset();
  psx_write_word(0x1F8010F0, 0x08888888);
  for (auto _ : state) {
    psx_write_word(0x1F8010E0, 0x100000);
    psx_write_word(0x1F8010E4, 4096);
    psx_write_word(0x1F8010E8, 0x11000002);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_OrderingTableClear);
