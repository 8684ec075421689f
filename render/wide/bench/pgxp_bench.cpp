// The precision layer's hot paths: a CPU hook while the layer is off and on, the GPU's per-vertex
// lookup, and the rollback of a checkpoint that logged 100,000 memory shadows.
#include <benchmark/benchmark.h>

#include "render/wide/pgxp.h"
#include "runtime/core/memory.h"

namespace {

constexpr uint32_t kWord = 0x00140010u;  // x 16, y 20
const uint32_t kAddu = 2u << 21 | 3u << 16 | 4u << 11 | 0x21;  // ADDU a0, v0, v1
const uint32_t kLw = 0x23u << 26 | 5u << 16;                   // LW a1, 0(zero)

void layer_on() {
  // The mask covers 2 MB, so 0x80100000 falls at offset 0x100000.
  g_psx_ram_mask = 0x1FFFFF;
  pgxp_set_enabled(1);
  pgxp_set_cpu_mode(1);
  pgxp_set_tolerance(0.5f);
}

// Measures what a hook costs when the layer is off; r changes on each pass so the arguments are
// not constant.
void BM_PgxpHookInactive(benchmark::State& state) {
  pgxp_set_enabled(0);
  CPUState cpu{};
  uint32_t r = 0;
  for (auto _ : state) {
    ++r;
    psx_pgxp_alu(&cpu, kAddu, r + 1, r, 1);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PgxpHookInactive);

void BM_PgxpHookActiveLoad(benchmark::State& state) {
  layer_on();
  CPUState cpu{};
  // Pushes x 16.25 and y 20 in 16.16. The cop2 hook then stores that register's shadow at
  // 0x80100000, so the timed load finds one whose word matches.
  pgxp_gte_push_sxy(16 << 16 | 0x4000, 20 << 16, 100, kWord);
  psx_pgxp_cop2(&cpu, 0x3Au << 26 | 14u << 16, kWord, 0x80100000u);
  for (auto _ : state) psx_pgxp_load(&cpu, kLw, 0x80100000u, kWord);
  pgxp_set_enabled(0);
}
BENCHMARK(BM_PgxpHookActiveLoad);

void BM_PgxpHookActiveAlu(benchmark::State& state) {
  layer_on();
  CPUState cpu{};
  // The operands and result agree with a real addition: kWord + 1.
  for (auto _ : state) psx_pgxp_alu(&cpu, kAddu, kWord + 1, kWord, 1);
  pgxp_set_enabled(0);
}
BENCHMARK(BM_PgxpHookActiveAlu);

void BM_PgxpVertexLookup(benchmark::State& state) {
  layer_on();
  CPUState cpu{};
  pgxp_gte_push_sxy(16 << 16 | 0x4000, 20 << 16, 100, kWord);
  psx_pgxp_cop2(&cpu, 0x3Au << 26 | 14u << 16, kWord, 0x80100000u);
  int32_t x, y;
  uint16_t z;
  // The integer x of 16 is 0.25 from the precise 16.25, inside the tolerance of 0.5.
  for (auto _ : state) benchmark::DoNotOptimize(pgxp_get_precise_vertex(0x80100000u, kWord, 16, 20, &x, &y, &z));
  pgxp_set_enabled(0);
}
BENCHMARK(BM_PgxpVertexLookup);

void BM_PgxpRollback100k(benchmark::State& state) {
  layer_on();
  CPUState cpu{};
  const uint32_t kSw = 0x2Bu << 26;
  for (auto _ : state) {
    // Filling the checkpoint is left out of the timing. The 100,000 stores go to different words,
    // 400,000 bytes in all, which fits inside the RAM mask without wrapping.
    state.PauseTiming();
    pgxp_checkpoint_begin();
    for (uint32_t k = 0; k < 100000; ++k) psx_pgxp_store(&cpu, kSw, 0x80000000u + 4 * k, k);
    state.ResumeTiming();
    pgxp_checkpoint_rollback();
  }
  pgxp_set_enabled(0);
}
BENCHMARK(BM_PgxpRollback100k)->Unit(benchmark::kMicrosecond);

}  // namespace
