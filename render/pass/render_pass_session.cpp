// The session reset of render passes. Alone in its file so that host tests watching the start-up
// order with their own reset do not pull the transaction in.
#include <cstring>

#include "diag/frame_trace.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_pass.h"
#include "render/gl/host_time.h"
#include "render/pass/render_pass_internal.h"
#include "runtime/core/mod_arenas.h"

void render_pass_reset_session() {
  psx_mod_set_render_projective(0);
  std::memset(g_render_pass_dropped_writes, 0, sizeof(g_render_pass_dropped_writes));
  g_rp.stats = RenderPassStats{};
  g_rp.attempt = RenderPassAttempt{};
  g_rp.stereo = RenderStereoStats{};
  g_rp.netplay_allowed = 0;
  g_rp.open_generation = 0;
  g_rp.device_read_fault = 0;
  g_rp.restored_valid = 0;
  g_rp.stereo.last_eye = -1;
  g_rp.pair_busy = 0;
  stereo_shed_policy_init(&g_rp.shed);
  stereo_shed_policy_configure_from_env(&g_rp.shed);
  stereo_shed_policy_reset(&g_rp.shed);
  g_rp.shed_geom_valid = 0;
  g_rp.baseline_ready = 0;
  g_rp.baseline_enabled = -1;
  psx_frame_trace_configure_from_env();
  psx_frame_trace_set_clock([]() -> uint64_t { return uint64_t(psx_host_mono_ms()); });
  psx_frame_trace_reset();
  gl_renderer_stereo_reset();
  gl_renderer_pass_set_flip_shown(0);
}
