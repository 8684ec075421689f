// GTE throughput through the same entry the interpreter and native code use (register block
// unpack, command, pack).
#include <benchmark/benchmark.h>

#include "runtime/core/gte.h"

namespace {

void gte_bench_scene(CPUState* cpu) {
  // A rotated, translated triangle in front of the camera and a lit grey surface.
  const uint32_t ctrl[][2] = {{0, 0x01000F80}, {1, 0xFF000100}, {2, 0x00800F00}, {3, 0x0100FF80}, {4, 0x0F00},
                              {5, 10},         {6, 0xFFFFFFEC}, {7, 0x1800},     {8, 0x08000800}, {10, 0x0800},
                              {12, 0x0800},    {13, 0x100},     {14, 0x100},     {15, 0x100},     {16, 0x1000},
                              {18, 0x1000},    {20, 0x1000},    {21, 0x400},     {22, 0x400},     {23, 0x400},
                              {24, 160 << 16}, {25, 120 << 16}, {26, 0x200},     {27, 0xFF00},    {28, 0x01400000}};
  for (const auto& w : ctrl) gte_write_ctrl(cpu, w[0], w[1]);
  const uint32_t data[][2] = {{0, 0xFF800100}, {1, 0x0040}, {2, 0x00C0FF40}, {3, 0xFFC0},
                              {4, 0xFF40FFA0}, {5, 0x0080}, {6, 0x30808080}, {8, 0x0800}};
  for (const auto& w : data) gte_write_data(cpu, w[0], w[1]);
}

void gte_bench_command(benchmark::State& state, uint32_t command) {
  CPUState cpu{};
  gte_bench_scene(&cpu);
  for (auto _ : state) {
    gte_execute(&cpu, command);
    benchmark::DoNotOptimize(cpu.gte_data[14]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GteRtpt(benchmark::State& state) { gte_bench_command(state, 0x0280030); }
void BM_GteNcdt(benchmark::State& state) { gte_bench_command(state, 0x0E80416); }
void BM_GteRtps(benchmark::State& state) { gte_bench_command(state, 0x0180001); }
// RTPT with 16:9 widening and far suppression on: compare with BM_GteRtpt.
void BM_GteRtptWidened(benchmark::State& state) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  gte_bench_command(state, 0x0280030);
  gte_ws_set_suppress(0);
  gte_set_display_aspect(4, 3);
}
// The same without suppression, as widescreen play runs it: every vertex takes the X ratio.
void BM_GteRtptWidenedEveryVertex(benchmark::State& state) {
  gte_set_display_aspect(16, 9);
  gte_bench_command(state, 0x0280030);
  gte_set_display_aspect(4, 3);
}

// One RTPT's worth of register moves: three vertices by MTC2 and the translation by CTC2, the
// writes a 3D game issues around every projection.
void BM_GteWriteRegisters(benchmark::State& state) {
  CPUState cpu{};
  gte_bench_scene(&cpu);
  uint32_t v = 0;
  for (auto _ : state) {
    for (uint32_t r = 0; r < 6; ++r) gte_write_data(&cpu, r, v + r);
    for (uint32_t r = 5; r < 8; ++r) gte_write_ctrl(&cpu, r, v);
    benchmark::DoNotOptimize(cpu.gte_data[5]);
    ++v;
  }
  state.SetItemsProcessed(state.iterations() * 9);
}

BENCHMARK(BM_GteRtpt);
BENCHMARK(BM_GteNcdt);
BENCHMARK(BM_GteRtps);
BENCHMARK(BM_GteRtptWidened);
BENCHMARK(BM_GteRtptWidenedEveryVertex);
BENCHMARK(BM_GteWriteRegisters);

}  // namespace
