#include "gpu/tests/gpu_test_support.h"

#include "gpu/gpu_ws.h"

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
  gpu_ws_reset();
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

std::map<uint32_t, uint32_t> g_test_ram;

uint32_t gpu_test_ram_read(uint32_t address) {
  const auto it = g_test_ram.find(address & 0x1FFFFFFCu);
  return it == g_test_ram.end() ? 0 : it->second;
}

namespace {
void put_bits(uint32_t address, uint32_t value, uint32_t mask, uint32_t shift) {
  uint32_t& w = g_test_ram[address & 0x1FFFFFFCu];
  w = (w & ~(mask << shift)) | ((value & mask) << shift);
}
}  // namespace

void gpu_test_ram_put_half(uint32_t address, uint32_t value) { put_bits(address, value, 0xFFFF, (address & 2) * 8); }
void gpu_test_ram_put_byte(uint32_t address, uint32_t value) { put_bits(address, value, 0xFF, (address & 3) * 8); }
