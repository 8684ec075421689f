/*
 * Sets up the display through the GPU's control port and writes the picture straight into VRAM, so
 * it does not depend on any drawing command. A width other than 256, 320 or 512 gets the 640 mode.
 */
#include "host/tests/frame_test_display.h"

#include "gpu/gpu.h"

void show_test_display(int width, int height) {
  const uint32_t hres = width == 256 ? 0 : width == 320 ? 1 : width == 512 ? 2 : 3;
  const int divisor = hres == 0 ? 10 : hres == 1 ? 8 : hres == 2 ? 5 : 4;
  gpu_write_gp1(0x08000000 | hres);
  gpu_write_gp1(0x05000000);
  // The horizontal range counts video clocks, not pixels: 320 pixels at 8 clocks each run from
  // 0x260 to 0x260 + 2560 = 0xC60.
  gpu_write_gp1(0x06000000 | uint32_t(0x260 + width * divisor) << 12 | 0x260);
  gpu_write_gp1(0x07000000 | uint32_t(16 + height) << 10 | 16);
  gpu_write_gp1(0x03000000);
  // Four vertical bars (15-bit colours), written straight into VRAM.
  const uint16_t colours[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
  uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < width; ++x) vram[y * 1024 + x] = colours[x * 4 / width];
}
