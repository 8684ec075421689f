// The frame-pass conveniences of the mod API: planning a frame span, running its frame passes, and
// switching frame interpolation over to render-pass images; plus the captured stereo pair, both eyes
// drawn by one callback and read back to the caller.
#include <cstdlib>
#include <cstring>

#include "debug/frame_trace.h"
#include "host/mod_host_setters.h"
#include "mods/mod_services.h"
#include "render/gl/gl_pass.h"
#include "render/pass/render_pass.h"
#include "render/pass/render_pass_internal.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

namespace {

int s_crossfade = 0;  // frame passes cannot run, so interpolation cross-fades instead of holding

uint32_t ticks_us(uint64_t ticks) {
  const uint64_t f = gl_renderer_perf_frequency();
  return f ? uint32_t(double(ticks) * 1e6 / double(f)) : 0;
}

}  // namespace

int psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* out, uint32_t capacity) {
  g_rp.open_generation = 0;
  if (period < 1 || period > 8 || offset > 8 || !out || capacity == 0 || transaction_status(0) != 0) return 0;
  uint32_t wanted = 0;
  const int n = gl_renderer_pass_plan(int(period), int(offset), out, capacity, &wanted);
  g_rp.stats.wanted += wanted;
  if (n > 0) {
    g_rp.plan_period = period;
    ++g_rp.stats.plans;
    g_rp.stats.planned += uint64_t(n);
    ++g_rp.plan_serial;
    g_rp.open_generation = 1;
    return n;
  }
  if (wanted > 0) ++g_rp.stats.refused;
  return 0;
}

int psx_mod_render_pass_frame(CPUState* cpu, const PsxRenderFrameDesc* request, PsxRenderPassFn callback,
                              void* user) {
  const int status = psx_mod_render_pass_status();
  const int c = status == 2 || status == 3 ? 1 : 0;
  if (c != s_crossfade) {
    s_crossfade = c;
    psx_mod_set_frame_interpolation_blend(c ? 1 : 2);
  }
  if (!request || !callback || !cpu || request->struct_size < 20 || request->period == 0 || request->w == 0 ||
      request->h == 0)
    return 0;
  uint32_t phases[16];
  const int n = psx_mod_render_pass_plan(request->period, request->offset, phases, 16);
  int drawn = 0;
  for (int i = 0; i < n; ++i) {
    const PsxRenderPassDesc desc{16, phases[i], request->x, request->y, request->w, request->h};
    if (psx_mod_render_pass(cpu, &desc, callback, user)) ++drawn;
  }
  return drawn;
}

int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option, uint32_t flip) {
  uint32_t rate = 0;
  char value[16];
  if (package && feature && option && psx_mod_option_value(package, feature, option, value, sizeof(value)) &&
      std::strcmp(value, "display") != 0) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(value, &end, 10);
    if (end != value && *end == '\0' && value[0] >= '0' && value[0] <= '9') rate = uint32_t(v);
  }
  s_crossfade = 0;
  if (!psx_mod_set_frame_interpolation_source(1) || !psx_mod_set_render_pass_flip(flip) ||
      !psx_mod_set_frame_interpolation_blend(2))
    return 0;
  return psx_mod_set_frame_interpolation(rate);
}

int psx_mod_render_capture_rgba_pair(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderPassFn callback,
                                     void* left_user, void* right_user, uint8_t* out, uint32_t out_size) {
  if (g_rp.pair_busy || !cpu || !desc || !callback || !left_user || !right_user || !out || desc->struct_size < 16 ||
      desc->w == 0 || desc->h == 0 || desc->x + desc->w > 1024 || desc->y + desc->h > 512 ||
      uint64_t(out_size) < uint64_t(desc->w) * desc->h * 8 || transaction_status(1) != 0)
    return 0;
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  const uint64_t t0 = gl_renderer_perf_ticks();
  ++g_rp.plan_serial;
  g_rp.pair_busy = 1;
  gl_renderer_stereo_stage_reset();
  g_rp.capture_only = g_rp.capture_pair = 1;
  g_rp.baseline_ready = 0;
  PsxRenderPassDesc eye = *desc;
  eye.alpha_q16 = 0;
  const uint64_t cycle0 = psx_get_cycle_count(), stores0 = g_guest_store_count;
  const int left = render_transaction(cpu, &eye, callback, left_user, 0);
  if (psx_get_cycle_count() != cycle0 || g_guest_store_count != stores0) g_rp.baseline_ready = 0;
  const int right = left ? render_transaction(cpu, &eye, callback, right_user, 1) : 0;
  g_rp.capture_only = g_rp.capture_pair = 0;
  g_rp.baseline_ready = 0;
  const uint64_t t1 = gl_renderer_perf_ticks();
  psx_frame_trace_add(19, ticks_us(t1 - t0));
  const int ok = left && right ? gl_renderer_stereo_stage_readback_pair(desc->w, desc->h, out) : 0;
  const uint64_t t2 = gl_renderer_perf_ticks();
  psx_frame_trace_add(20, ticks_us(t2 - t1));
  gl_renderer_stereo_stage_reset();
  g_rp.pair_busy = 0;
  psx_frame_trace_add(18, ticks_us(t2 - t0));
  return ok;
}
