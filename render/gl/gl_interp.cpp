// Frame blending's configuration: whether temporal blending is on and at which rates. The blending
// itself is not built yet; the render thread reads the switch, since blending keeps the context on
// the emulator thread.
#include <cstdio>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_thread.h"

namespace {
int s_interp_enabled = 0, s_interp_blend_mode = 0, s_interp_hold = 0;
double s_interp_host_hz = 0, s_interp_target_hz = 0, s_interp_source_hz = 0;
}  // namespace

int gl_interp_enabled() { return s_interp_enabled; }

void gl_renderer_set_interpolation(int enable, int mode, double host_hz, int target_hz, double source_hz) {
  gl_rth_guard("set_interpolation");
  double target = target_hz > 0 ? target_hz : host_hz;
  if (source_hz > target) target = source_hz;
  const int on = enable && source_hz >= 1 && source_hz <= 1000 && source_hz <= target && target <= 1000;
  s_interp_enabled = on;
  s_interp_host_hz = host_hz;
  s_interp_blend_mode = mode == 1;
  s_interp_hold = mode == 2;
  if (on) {
    s_interp_target_hz = target, s_interp_source_hz = source_hz;
    std::printf("tessivane: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                "render thread (%s; no motion vectors)\n",
                target, source_hz,
                mode == 2 ? "hold, in-between frames from render passes"
                : mode == 1 ? "change-adaptive blend"
                            : "linear blend");
  } else {
    s_interp_target_hz = s_interp_source_hz = 0;
    std::printf("tessivane: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
  }
}
