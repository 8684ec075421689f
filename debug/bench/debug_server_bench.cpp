// Debug server costs: the idle service point, a request's round trip through a polling host thread,
// and the resident memory that start-up adds despite the rings' address space.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "debug/debug_client.h"
#include "debug/debug_server.h"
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
  PollingHost host;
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

void BM_DebugStartRss(benchmark::State& state) {
  for (auto _ : state) ensure_server();
  state.counters["rss_growth_mib"] = static_cast<double>(s_rss_growth_kib) / 1024.0;
}
BENCHMARK(BM_DebugStartRss)->Iterations(1);

}  // namespace
