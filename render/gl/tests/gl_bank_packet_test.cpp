// A plug-in's bank-textured packet through the GPU: on OpenGL it samples the bank in VRAM's place;
// the software back-end leaves it undrawn.
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_observer.h"
#include "gpu/gpu_render.h"
#include "mods/mod_texture_banks.h"
#include "render/gl/tests/gl_test_support.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"

namespace {

uint16_t g_pixel = 0;

// The GPU asks the plug-ins' banks which bank a packet names, as the host's start-up wires it.
const GpuObserver kBanks = [] {
  GpuObserver t = gpu_observer_idle();
  t.texture_packet_bank = mod_texture_packet_bank;
  t.texture_packet_precision = mod_texture_packet_precision;
  return t;
}();

class GlBankPacket : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    gpu_observer_install(&kBanks);
  }
  void TearDown() override {
    mod_texture_banks_reset_session();
    gpu_observer_install(nullptr);
    gr_set_backend(0);
  }
};

// The pixel after the renderer's work reached the CPU copy of VRAM.
uint16_t pixel(int x, int y) {
  gl_renderer_sync_cpu();
  gr_vram_transfer_out(x, y, 1, 1, &g_pixel);
  return g_pixel;
}

uint16_t checker(int u, int v) { return ((u ^ v) & 1) ? 0x7C00 : 0x03E0; }

// Sends the shaded textured triangle at (x, y) with the texel square 0..8 of page 0 (15-bit, raw),
// naming `bank`, from the guest address `at`.
void send_packet(uint32_t at, int x, int y, uint32_t bank) {
  const uint32_t w[9] = {0x35808080u,
                         uint32_t(y) << 16 | uint32_t(x),
                         0x00000000u,
                         (bank & 0xFF) << 24 | 0x808080u,
                         uint32_t(y) << 16 | uint32_t(x + 8),
                         0x01000008u,
                         (bank >> 8) << 24 | 0x808080u,
                         uint32_t(y + 8) << 16 | uint32_t(x),
                         0x00000800u};
  for (int i = 0; i < 9; ++i) psx_write_word(at + 4 * uint32_t(i), w[i]);
  for (int i = 0; i < 9; ++i) {
    gpu_set_gp0_source(at + 4 * uint32_t(i));
    gpu_write_gp0(w[i]);
  }
  gpu_queue_service();
}

TEST_F(GlBankPacket, OpenGlDrawsTheBankAndSoftwareDrawsNothing) {
  memory_init("/dev/zero");
  psx_mod_memory_reset_session();
  ASSERT_EQ(mod_texture_banks_reset_session(), 1);
  std::vector<uint16_t> px(64);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) px[size_t(v * 8 + u)] = checker(u, v);
  ASSERT_EQ(psx_mod_define_texture_bank(1, 8, 8, px.data()), 1);
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(256, 16);
  ASSERT_NE(arena, 0u);

  // The machine's own order: the renderer first, then the GPU, whose reset hands it the GPU's VRAM.
  gr_set_backend(1);
  ASSERT_EQ(gr_backend(), 1);
  gpu_init();
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);
  gpu_write_gp0(0xE5000000u);
  // VRAM page 0 holds a plain texel, so a packet that samples VRAM instead of its bank shows.
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(0);
  gpu_write_gp0(0x00080008u);
  for (int i = 0; i < 32; ++i) gpu_write_gp0(0x12341234u);
  gpu_queue_service();
  send_packet(arena, 100, 100, 1);
  int compared = 0;  // texels well inside the triangle, away from its edge rules
  for (int v = 0; v < 5; ++v)
    for (int u = 0; u + v < 5; ++u, ++compared) EXPECT_EQ(pixel(100 + u, 100 + v), checker(u, v)) << u << "," << v;
  EXPECT_EQ(compared, 15);
  // Outside every arena the same packet names no bank and samples VRAM page 0 instead.
  send_packet(0x80010000u, 200, 100, 1);
  EXPECT_EQ(pixel(201, 101), 0x1234);

  gr_set_backend(0);
  ASSERT_EQ(gr_backend(), 0);
  send_packet(arena, 300, 100, 1);
  for (int v = 0; v < 7; ++v)
    for (int u = 0; u + v < 7; ++u) EXPECT_EQ(pixel(300 + u, 100 + v), 0) << u << "," << v;
}

}  // namespace
