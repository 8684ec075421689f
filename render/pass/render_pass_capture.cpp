// The captured stereo pair of the mod API: both eyes drawn by one callback (a user pointer per eye)
// and read back to the caller instead of being published.
#include "diag/frame_trace.h"
#include "render/gl/gl_pass.h"
#include "render/pass/render_pass.h"
#include "render/pass/render_pass_internal.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Renders a left and a right image through two consecutive transactions over the same machine,
// then copies both from the OpenGL stage into the caller's buffer. The flags in g_rp mark the pair
// as busy and capture-only while the eyes run, and are cleared on the single path out. A failed
// left eye skips the right one and the readback, and the stage is emptied either way.
uint32_t ticks_us(uint64_t ticks) {
  const uint64_t f = gl_renderer_perf_frequency();
  return f ? uint32_t(double(ticks) * 1e6 / double(f)) : 0;
}

}  // namespace

int psx_mod_render_capture_rgba_pair(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderPassFn callback,
                                     void* left_user, void* right_user, uint8_t* out, uint32_t out_size) {
  // The byte count is computed in 64 bits: 320 x 240 needs 320 * 240 * 8 = 614400 bytes for the
  // two images.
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
  // If the left eye moved the cycle or store count, a baseline kept from it no longer matches the
  // machine, so the right eye must not reuse it.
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
