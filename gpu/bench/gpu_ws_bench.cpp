// The widescreen engine's hot queries: the margin every guest hook asks per vertex and a packet tag
// lookup per GP0 primitive (its worst case: the entry on the last probe, a 12-word fingerprint), and
// the background-layer view of a primitive.
#include <benchmark/benchmark.h>

#include <vector>

#include "diag/diag_services.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_layers.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/tests/fakes/gpu_neighbour_fakes.h"

namespace {

std::vector<uint32_t> g_ram(0x200000 / 4);
uint32_t ram_read(uint32_t a) { return g_ram[(a & 0x1FFFFCu) >> 2]; }

void ws_bench_setup() {
  gr_set_backend(0);
  gpu_init();
  g_gpu_stub.read_word = ram_read;
  s_frame_count = 1000;
  gpu_ws_reset_detection(1);
  gpu_write_gp1(0x08000001u);                           // 320 wide
  gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);   // full horizontal range
  gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));  // 240 rows
  gpu_write_gp1(0x03000000u);
  gpu_ws_set_full_2d(1);  // every scene counts as gameplay, so the frame is widened
  gpu_ws_configure(16, 9, 0, 0, 1);
}

void ws_bench_teardown() {
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_full_2d(0);
  g_gpu_stub.read_word = nullptr;
}

void BM_WsXMarginModeOne(benchmark::State& state) {
  ws_bench_setup();
  if (psx_ws_x_margin() <= 0) state.SkipWithError("the frame is not widened");
  for (auto _ : state) benchmark::DoNotOptimize(psx_ws_x_margin());
  ws_bench_teardown();
}
BENCHMARK(BM_WsXMarginModeOne);

void BM_WsHudTagLookupLastProbe(benchmark::State& state) {
  ws_bench_setup();
  // Eight shaded textured quads (12 command words each) whose keys share one home slot.
  constexpr uint32_t kBase = 0x80010000u, kStride = 0x4000u;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t p = ((kBase + k * kStride) & 0x1FFFFFu) + 4;
    g_ram[p >> 2] = 0x3C000000u | k;
    for (uint32_t i = 1; i < 12; ++i) g_ram[(p >> 2) + i] = i * 0x00100010u + k;
    gpu_ws_tag_hud_prim(kBase + k * kStride, 1);
  }
  const uint32_t last = ((kBase + 7 * kStride) & 0x1FFFFFu) + 4;
  for (int i = 0; i < 12; ++i) g_gpu.gp0_cmd_buf[i] = g_ram[(last >> 2) + uint32_t(i)];
  g_gpu.gp0_words_needed = 12;
  g_gpu.gp0_cmd_source_addr = int32_t(last);
  if (!ws_explicit_hud_anchor_ex(nullptr, nullptr)) state.SkipWithError("the tag was not found");
  for (auto _ : state) benchmark::DoNotOptimize(ws_explicit_hud_anchor_ex(nullptr, nullptr));
  ws_bench_teardown();
}
BENCHMARK(BM_WsHudTagLookupLastProbe);

}  // namespace

// One margin-applying hook as a guest site calls it (the margin evaluated afresh inside).
void BM_WsCullSltiHook(benchmark::State& state) {
  ws_bench_setup();
  uint32_t x = 300;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_ws_cull_slti(x, 320));
    x = (x + 7) & 511;
  }
  ws_bench_teardown();
}
BENCHMARK(BM_WsCullSltiHook);

// The interpreter's question at every candidate instruction: is this pc a site, among 256.
void BM_WsSiteLookupAmong256(benchmark::State& state) {
  std::vector<uint32_t> sites;
  for (uint32_t i = 0; i < 256; ++i) sites.push_back(0x80010000u + 52 * i);
  gpu_ws_set_cull_screen_x_sites(sites.data(), 256);
  uint32_t pc = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_ws_is_cull_screen_x_site(pc));
    pc = 0x80010000u + ((pc + 4) & 0x3FFC);
  }
  gpu_ws_set_cull_screen_x_sites(nullptr, 0);
}
BENCHMARK(BM_WsSiteLookupAmong256);

// The view of a primitive drawn by the last of eight bracketed background layers (eight range tests).
void BM_WsViewPacketLastLayer(benchmark::State& state) {
  ws_bench_setup();
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_manual_view_anchor(1, 10);
  for (uint32_t n = 0; n < 8; ++n) {
    gpu_ws_bg2d_begin_view_layer(n, 0x80100000u + n * 0x1000u, 0);
    gpu_ws_bg2d_end_view_layer(n, 0x80100000u + n * 0x1000u + 0x800u);
  }
  g_gpu.gp0_cmd_source_addr = 0x00107010;
  WsView v{};
  if (ws_view_packet(&v)->shift != 10) state.SkipWithError("the wide view is not available");
  for (auto _ : state) benchmark::DoNotOptimize(ws_view_packet(&v));
  gpu_ws_set_manual_view_anchor(0, 0);
  ws_layers_reset();
  ws_bench_teardown();
}
BENCHMARK(BM_WsViewPacketLastLayer);

// The census record of one drawing command (a flat triangle through the GP0 port), recording on and off.
static void BM_WsCensusPerCommand(benchmark::State& state) {
  gr_set_backend(0);
  gpu_init();
  gpu_ws_census_set((int)state.range(0));
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 319u | (239u << 10));
  for (auto _ : state) {
    gpu_write_gp0(0x20000010u);
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(0x00000004u);
    gpu_write_gp0(0x00040000u);
  }
  gpu_ws_census_set(0);
}
BENCHMARK(BM_WsCensusPerCommand)->Arg(0)->Arg(1);
