// Debug server costs: the idle service point, a request's round trip through a polling host thread,
// and the resident memory that start-up adds despite the rings' address space.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "debug/debug_client.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "debug/tests/debug_test_support.h"

namespace {

long rss_kib() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int s_port = 0;
long s_rss_growth_kib = -1;

void ensure_server() {
  if (s_port) return;
  const long before = rss_kib();
  s_port = tv_free_loopback_port();
  debug_server_init(s_port);
  s_rss_growth_kib = rss_kib() - before;
}

void BM_DebugIdlePoll(benchmark::State& state) {
  for (auto _ : state) debug_server_poll();
}
BENCHMARK(BM_DebugIdlePoll);

void round_trip(benchmark::State& state, const char* request) {
  ensure_server();
  PollingHost host(true);
  host.start();
  std::string reply;
  for (auto _ : state) {
    if (!debug_client_request(s_port, request, 5000, &reply)) state.SkipWithError("no reply");
  }
  host.stop();
}

void BM_DebugFrameRoundTrip(benchmark::State& state) { round_trip(state, "{\"cmd\":\"frame\",\"id\":1}"); }
BENCHMARK(BM_DebugFrameRoundTrip)->UseRealTime();

void BM_DebugPingRoundTrip(benchmark::State& state) { round_trip(state, "{\"cmd\":\"ping\"}"); }
BENCHMARK(BM_DebugPingRoundTrip)->UseRealTime();

// 2 MiB of guest RAM as hex text per request.
void BM_DebugReadRam2MiB(benchmark::State& state) {
  memory_init("/dev/zero");
  round_trip(state, "{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":2097152}");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2097152);
}
BENCHMARK(BM_DebugReadRam2MiB)->UseRealTime();

void BM_DebugMemWords256(benchmark::State& state) {
  memory_init("/dev/zero");
  round_trip(state, "{\"cmd\":\"mem_words\",\"addr\":\"80000000\",\"count\":256}");
}
BENCHMARK(BM_DebugMemWords256)->UseRealTime();

void BM_HostSpanEnd(benchmark::State& state) {
  const uint64_t start = host_span_begin();
  for (auto _ : state) host_span_end(1, start, 0);
}
BENCHMARK(BM_HostSpanEnd);

// One recorded frame with a shown display: registers, four RAM windows and the 1 MiB VRAM copy.
void BM_DebugRecordFrame(benchmark::State& state) {
  memory_init("/dev/zero");
  gpu_init();
  gpu_write_gp1(0x03000000);
  ensure_server();
  static CPUState cpu{};
  debug_server_set_cpu(&cpu);
  const char* windows[] = {"80000000", "80001000", "80002000", "80003000"};
  for (int i = 0; i < 4; ++i) {
    char request[96];
    std::snprintf(request, sizeof request, "{\"cmd\":\"set_snapshot\",\"slot\":%d,\"addr\":\"%s\"}", i, windows[i]);
    debug_server_dispatch(request);
  }
  for (auto _ : state) debug_server_record_frame();
}
BENCHMARK(BM_DebugRecordFrame);

// 2,048 main write-trace entries listed in one reply (the target is 20 ms).
void BM_DebugWtraceDump2048(benchmark::State& state) {
  ensure_server();
  DebugRing& ring = g_debug_rings[kRingWrite];
  for (uint64_t q = 0; q < 2048; ++q) {
    DebugWriteTraceEntry& e = *debug_ring_entry<DebugWriteTraceEntry>(kRingWrite, q);
    e = DebugWriteTraceEntry{};
    e.seq = q;
    e.addr = 0x10000 + static_cast<uint32_t>(q) * 4;
  }
  ring.seq = 2048;
  for (auto _ : state) debug_server_dispatch("{\"cmd\":\"wtrace_dump\",\"count\":2048}");
  state.counters["reply_kib"] = static_cast<double>(g_debug_reply.len) / 1024.0;
  debug_server_dispatch("{\"cmd\":\"wtrace_reset\"}");
}
BENCHMARK(BM_DebugWtraceDump2048)->Unit(benchmark::kMillisecond);

// Resetting the 128 MiB all-writes ring after a write touched it: pages are handed back, none
// committed (the target is 1 ms).
void BM_DebugRingReset(benchmark::State& state) {
  ensure_server();
  long committed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    debug_ring_entry<DebugAllWritesEntry>(kRingAllWrites, 12345)->addr = 1;
    g_debug_rings[kRingAllWrites].seq = 12346;
    const long before = rss_kib();
    state.ResumeTiming();
    debug_server_dispatch("{\"cmd\":\"wtrace_all_reset\"}");
    state.PauseTiming();
    committed = std::max(committed, rss_kib() - before);
    state.ResumeTiming();
  }
  state.counters["committed_kib"] = static_cast<double>(committed);
}
BENCHMARK(BM_DebugRingReset)->Unit(benchmark::kMicrosecond);

// Peak resident growth of the largest MMIO dump (262,144 entries) against its reply (target: at most
// twice the reply).
long peak_rss_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  long kib = 0;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  if (f) std::fclose(f);
  return kib;
}
// The resident high-water growth of one dispatch of `request` per byte of its reply.
void peak_rss_of_reply(benchmark::State& state, const char* request) {
  const long before = peak_rss_kib();
  for (auto _ : state) debug_server_dispatch(request);
  const double reply_kib = static_cast<double>(g_debug_reply.len) / 1024.0;
  state.counters["reply_mib"] = reply_kib / 1024.0;
  state.counters["peak_growth_per_reply"] = reply_kib > 0 ? static_cast<double>(peak_rss_kib() - before) / reply_kib : 0;
}
void BM_DebugMmioDumpPeakRss(benchmark::State& state) {
  ensure_server();
  DebugRing& ring = g_debug_rings[kRingMmioWrite];
  for (uint64_t q = 0; q < ring.entries; ++q) {
    DebugMmioEntry& e = *debug_ring_entry<DebugMmioEntry>(kRingMmioWrite, q);
    e = DebugMmioEntry{};
    e.seq = q;
    e.addr = 0x1F801070;
  }
  ring.seq = ring.entries;
  peak_rss_of_reply(state, "{\"cmd\":\"mmio_dump\",\"count\":262144}");
  debug_server_dispatch("{\"cmd\":\"mmio_clear\"}");
}
BENCHMARK(BM_DebugMmioDumpPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole GPU report (target: at most 200 us per round trip).
void BM_DebugGpuStateRoundTrip(benchmark::State& state) {
  memory_init("/dev/zero");
  gpu_init();
  round_trip(state, "{\"cmd\":\"gpu_state\",\"id\":1}");
}
BENCHMARK(BM_DebugGpuStateRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A full drive register trace (65,536 records, each a real index-register write) listed in one
// reply (target: at most 50 ms).
void BM_DebugCdromTraceDump65536(benchmark::State& state) {
  memory_init("/dev/zero");
  cdrom_init(nullptr);
  ensure_server();
  for (uint32_t i = 0; i < kCdromTraceEntries; ++i) psx_write_byte(0x1F801800u, static_cast<uint8_t>(i & 3));
  const CdromTraceRecord* ring = nullptr;
  if (cdrom_debug_get_trace(&ring) < kCdromTraceEntries) state.SkipWithError("register writes left no trace");
  for (auto _ : state) debug_server_dispatch("{\"cmd\":\"cdrom_trace_dump\",\"count\":65536}");
  state.counters["reply_mib"] = static_cast<double>(g_debug_reply.len) / 1048576.0;
  cdrom_debug_clear_trace();
}
BENCHMARK(BM_DebugCdromTraceDump65536)->Unit(benchmark::kMillisecond);

// The largest GP1 and serial-trace replies; the serial trace is filled by real data-register writes.
void BM_DebugGp1DumpPeakRss(benchmark::State& state) {
  ensure_server();
  DebugRing& ring = g_debug_rings[kRingGp1];
  for (uint64_t q = 0; q < ring.entries; ++q) {
    DebugGp1Entry& e = *debug_ring_entry<DebugGp1Entry>(kRingGp1, q);
    e = DebugGp1Entry{};
    e.seq = q;
    e.val = 0x08000001;
  }
  ring.seq = ring.entries;
  peak_rss_of_reply(state, "{\"cmd\":\"gp1_dump\",\"count\":524288}");
  ring.seq = 0;
}
BENCHMARK(BM_DebugGp1DumpPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_DebugSioTracePeakRss(benchmark::State& state) {
  memory_init("/dev/zero");
  ensure_server();
  const SioTraceRecord* ring = nullptr;
  uint32_t index = 0;
  for (uint32_t i = 0; i < 4 * kSioRingRecords && sio_get_trace(&ring, &index) < kSioRingRecords; ++i)
    psx_write_byte(0x1F801040u, 0x01);
  peak_rss_of_reply(state, "{\"cmd\":\"sio_trace\",\"count\":1048576}");
}
BENCHMARK(BM_DebugSioTracePeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DebugStartRss(benchmark::State& state) {
  for (auto _ : state) ensure_server();
  state.counters["rss_growth_mib"] = static_cast<double>(s_rss_growth_kib) / 1024.0;
}
BENCHMARK(BM_DebugStartRss)->Iterations(1);

}  // namespace
