// The producer's side of the render-thread records beside the drawing core, into a ring with a no-op
// executor: wide-slot records per second (fixed size, no allocation) and a present record carrying a
// full-window 640 x 480 menu picture (one copy into the ring).
#include <benchmark/benchmark.h>

#include <vector>

#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"

namespace {

std::vector<uint32_t> s_menu(640 * 480, 0xff204080);

void noop_exec(void*, const RtCmdHeader*, const void*) {}
void noop_ctx(void*, int) {}

void start_ring() {
  const RtConfig cfg{32u << 20, 8, noop_exec, noop_ctx, nullptr, nullptr};
  rt_start(&cfg);
  s_rth_on = 1;
}

void stop_ring() {
  rt_stop();
  s_rth_on = 0;
}

void BM_WideSlotRecords(benchmark::State& state) {
  start_ring();
  constexpr int kBatch = 4096;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) GL_RT_BACKEND.wide_clear_margins(320, i & 511, 1, 0x7fff, 3);
    rt_drain();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  stop_ring();
}
BENCHMARK(BM_WideSlotRecords)->UseRealTime();

void BM_PresentRecordWithMenuPicture(benchmark::State& state) {
  start_ring();
  const int args[6] = {0, 0, 320, 240, 1, 0};
  for (auto _ : state) {
    rth_record_present(kRthPresentVram, 6, args);
    rt_drain();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)(s_menu.size() * 4));
  stop_ring();
}
BENCHMARK(BM_PresentRecordWithMenuPicture)->UseRealTime();

}  // namespace

// The runtime menu is open: a full-window picture.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  *pixels = s_menu.data(), *width = 640, *height = 480;
  return 1;
}
