// The automatic interface pass over a 4,000-node ordering table (its target: under 1 ms per list),
// and the walk's revalidation of every node.
#include <benchmark/benchmark.h>

#include <vector>

#include "diag/diag_services.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/tests/fakes/gpu_neighbour_fakes.h"

namespace {

// Times the automatic interface pass on a synthetic ordering table held in g_ram, a 2 MiB word
// array that the GPU stub reads through ram_read. setup installs that callback and puts the
// display into a widened mode; build_list then writes the list and records each node address in
// g_nodes. One benchmark times the prepass itself, the other reruns the prepass off the clock and
// times the header and node checks for each recorded address. teardown undoes the widescreen
// settings and clears the callback.
std::vector<uint32_t> g_ram(0x200000 / 4);
uint32_t ram_read(uint32_t a) { return g_ram[(a & 0x1FFFFCu) >> 2]; }

// 4,000 slots from 0x10000, every tenth carrying a textured quad and the last two a few HUD sprites.
constexpr uint32_t kSlots = 4000, kSlotBase = 0x10000, kPrimBase = 0x40000;
std::vector<uint32_t> g_nodes;

uint32_t build_list() {
  g_nodes.clear();
  uint32_t prim = kPrimBase;
  auto link = [&](uint32_t node, uint32_t n) {
    // Only the low 24 bits of the previous header change, so its word count in the top byte
    // survives. The new node starts with the 0xFFFFFF end mark, which leaves the list properly
    // ended after each call.
    if (!g_nodes.empty()) g_ram[g_nodes.back() >> 2] = (g_ram[g_nodes.back() >> 2] & 0xFF000000u) | node;
    g_ram[node >> 2] = (n << 24) | 0xFFFFFFu;
    g_nodes.push_back(node);
  };
  for (uint32_t s = 0; s < kSlots; ++s) {
    link(kSlotBase + 4 * s, 0);
    if (s % 10 == 0) {
      const uint32_t words[9] = {0x2C808080u, 0x00100010u, 0x00000000u, 0x00100040u, 0x00000000u,
                                 0x00400010u, 0x00000000u, 0x00400040u, 0x00000000u};
      for (uint32_t i = 0; i < 9; ++i) g_ram[(prim >> 2) + 1 + i] = words[i];
      link(prim, 9);
      // A quad node takes 40 bytes (header and nine words), so a step of 48 cannot overlap the
      // next one. The whole list has 4,000 slots, 400 quads and 16 sprites: 4,416 nodes.
      prim += 48;
    }
    if (s + 2 >= kSlots)
      for (uint32_t k = 0; k < 8; ++k) {
        g_ram[(prim >> 2) + 1] = 0x7C808080u;
        g_ram[(prim >> 2) + 2] = (8u << 16) | (8 + 20 * k);
        g_ram[(prim >> 2) + 3] = 0;
        link(prim, 3);
        prim += 16;
      }
  }
  return kSlotBase;
}

void setup() {
  gr_set_backend(0);
  gpu_init();
  g_gpu_stub.read_word = ram_read;
  s_frame_count = 1000;
  gpu_ws_reset_detection(1);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);
  gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));
  gpu_write_gp1(0x03000000u);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 319u | (239u << 10));
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_auto_ui_squash(1);
}

void teardown() {
  gpu_ws_set_auto_ui_squash(0);
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_full_2d(0);
  g_gpu_stub.read_word = nullptr;
}

void BM_WsAutoUiPrepass4000Nodes(benchmark::State& state) {
  setup();
  const uint32_t head = build_list();
  gpu_ws_prepass_linked_list(head);
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  // The untimed first pass proves the list yields something; otherwise the loop would time a pass
  // that collects nothing.
  if (d.auto_ui_ot_rank < 0) state.SkipWithError("nothing collected");
  for (auto _ : state) gpu_ws_prepass_linked_list(head);
  state.counters["nodes"] = double(g_nodes.size());
  teardown();
}
BENCHMARK(BM_WsAutoUiPrepass4000Nodes)->Unit(benchmark::kMicrosecond);

void BM_WsAutoUiValidateEveryNode(benchmark::State& state) {
  setup();
  const uint32_t head = build_list();
  for (auto _ : state) {
    state.PauseTiming();
    gpu_ws_prepass_linked_list(head);
    state.ResumeTiming();
    for (uint32_t node : g_nodes) {
      const uint32_t header = g_ram[node >> 2];
      gpu_ws_validate_linked_list_header(node, header);
      gpu_ws_validate_linked_list_node(node, header >> 24);
    }
  }
  teardown();
}
BENCHMARK(BM_WsAutoUiValidateEveryNode)->Unit(benchmark::kMicrosecond);

}  // namespace
