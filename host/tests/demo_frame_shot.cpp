// The product program with one compiled-in per-VBlank hook for frame-exact pictures: at VBlank N the
// hook writes the displayed VRAM area as it stands at that edge (read through the renderer) to a PNG
// and ends the process. Two runs asked for the same N show the guest at the same frame.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/png_write.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/host_main.h"
#include "host/mod_frame_hooks.h"

namespace {

const char* s_png = nullptr;
uint64_t s_at = 0, s_vblanks = 0;

void frame_hook() {
  if (++s_vblanks != s_at) return;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  std::vector<uint16_t> vram(1024 * 512);
  gr_vram_transfer_out(0, 0, 1024, 512, vram.data());
  const int w = info.width, h = info.height;
  std::vector<uint8_t> rgb(static_cast<size_t>(w > 0 ? w : 1) * (h > 0 ? h : 1) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      gpu_display_pixel_rgb_in(vram.data(), &info, x, y, p, p + 1, p + 2);
    }
  std::string error;
  const bool ok = w > 0 && h > 0 && png_publish_channels(s_png, rgb.data(), w, h, &error);
  if (!ok) std::fprintf(stderr, "demo_frame_shot: %s: %s\n", s_png, error.empty() ? "no display" : error.c_str());
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 3);
}

}  // namespace

// demo_frame_shot PNG VBLANK tessivane-arguments...
int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "usage: %s PNG VBLANK [tessivane arguments]\n", argv[0]), 2;
  s_png = argv[1];
  s_at = std::strtoull(argv[2], nullptr, 10);
  mod_register_frame_hook(frame_hook);
  argv[2] = argv[0];
  return tessivane_main(argc - 2, argv + 2);
}
