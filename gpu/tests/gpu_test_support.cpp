#include "gpu/tests/gpu_test_support.h"

static void gpu_test_clear_neighbours() {
  gpu_stub_reset();
  psx_cycle_count = 0;
  i_stat = 0;
  gr_set_backend(0);
  gpu_set_vblank_callback(nullptr);
  gpu_vblank_clear_deferred_present();
}

// Environment switches are cached on first query and children inherit the cache, so the parent
// process never runs gpu_init (which reads the timing-model switch): only children do.
void gpu_test_reset() {
  gpu_test_clear_neighbours();
  gpu_set_draw_timing(0);
  gpu_reset_state(1);
  gpu_rec_clear();
}

void gpu_test_init() {
  gpu_test_clear_neighbours();
  gpu_init();
  gpu_rec_clear();
}

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

uint16_t vram_at(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
