// The per-present GPU profile (PSX_FRAME_TRACE on, PSX_GL_PERF not "0"): four rotating slots, each
// with a scene and a present time query; a slot is read three presents after it was issued, so the
// read never waits, into a 256-entry ring that the performance queries aggregate.
#include <SDL3/SDL.h>

#include <algorithm>
#include <climits>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_perf.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_wide.h"
#include "render/wide/wide_state.h"

namespace {

constexpr int kSlots = 4;
constexpr uint64_t kRing = 256;

struct PerfEntry {
  double frame_ms, present_cpu_ms, scene_gpu_ms, present_gpu_ms, mirror_gpu_ms, prims, mirror_spans, flush_ms,
      wide_ms, batches, wide_settings, fbos_created;
  int32_t wide;
  uint64_t number, host_frame;
};

struct Slot {
  PerfEntry figures;  // the CPU side, stored when the slot's present ends
  GLuint scene_q, present_q;
};

int s_pf_on = 0;
Slot s_slot[kSlots];
int s_pf_b = 0;
uint64_t s_pf_count = 0;
bool s_scene_open = false;
double s_enter_ms = 0, s_last_enter_ms = 0, s_frame_ms = 0, s_flush_ms = 0, s_batches = 0;
// The wide surfaces' time, target settings and surfaces made, up to the last present and since it.
double s_wide_seen_ms = 0, s_wide_ms = 0;
uint64_t s_wide_seen_sets = 0, s_wide_sets = 0, s_wide_seen_creates = 0, s_wide_creates = 0;
uint64_t s_prims_seen = 0, s_prims = 0;
PerfEntry s_pf_ring[kRing];
uint64_t s_pf_ring_seq = 0;

double now_ms() {
  const uint64_t f = SDL_GetPerformanceFrequency();
  return f ? (double)SDL_GetPerformanceCounter() * 1000.0 / (double)f : 0.0;
}

// Off while the render thread keeps its own frame timing.
bool profiling() { return s_pf_on && !rthf_measuring(); }

double query_ms(GLuint q) {
  GLuint64 ns = 0;
  GLint ready = 0;
  glGetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &ready);
  if (ready) p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
  return (double)ns / 1e6;
}

}  // namespace

void gl_perf_setup() {
  s_pf_on = 0;
  s_pf_b = 0, s_pf_count = 0, s_scene_open = false;
  s_last_enter_ms = 0;
  const char* perf = psx_env_get("PSX_GL_PERF");
  if ((perf && perf[0] == '0') || !psx_env_enabled("PSX_FRAME_TRACE")) return;
  if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v) return;
  for (Slot& s : s_slot) {
    s = {};
    p_glGenQueries(1, &s.scene_q);
    p_glGenQueries(1, &s.present_q);
  }
  s_pf_on = 1;
}

// The backdrop gate's primitive count of the last presented frame, for the debug server.
int g_bdg_prims = 0;

void gl_perf_present_enter() {
  // Every present, profiled or not: the frame's backdrop-gate count is published, a depth buffer in
  // use is cleared for the next frame, and the widescreen debug gate takes its frame snapshot off the
  // render thread.
  g_bdg_prims = static_cast<int>(s_bdg_prims);
  s_bdg_prims = 0;
  if (s_depth_used) depth_request_clear(4);
  if (!rt_on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
  if (!profiling()) return;
  s_enter_ms = now_ms();
  s_frame_ms = s_last_enter_ms > 0 ? s_enter_ms - s_last_enter_ms : 0;
  s_last_enter_ms = s_enter_ms;
  s_prims = s_scene_prims - s_prims_seen;
  s_prims_seen = s_scene_prims;
  s_flush_ms = s_cw_flush_ms, s_batches = (double)s_cw_batches;
  s_cw_flush_ms = 0, s_cw_batches = 0;
  s_wide_ms = s_cw_wide_ms - s_wide_seen_ms, s_wide_seen_ms = s_cw_wide_ms;
  s_wide_sets = s_cw_wide_sets - s_wide_seen_sets, s_wide_seen_sets = s_cw_wide_sets;
  s_wide_creates = s_cw_fbo_creates - s_wide_seen_creates, s_wide_seen_creates = s_cw_fbo_creates;
  if (s_scene_open) p_glEndQuery(GL_TIME_ELAPSED);
  s_scene_open = false;
  p_glBeginQuery(GL_TIME_ELAPSED, s_slot[s_pf_b].present_q);
}

void gl_perf_present_exit(int wide) {
  if (!profiling()) return;
  p_glEndQuery(GL_TIME_ELAPSED);
  PerfEntry& f = s_slot[s_pf_b].figures;
  f = {};
  f.frame_ms = s_frame_ms, f.present_cpu_ms = now_ms() - s_enter_ms, f.prims = (double)s_prims;
  f.flush_ms = s_flush_ms, f.batches = s_batches;
  f.wide_ms = s_wide_ms, f.wide_settings = (double)s_wide_sets, f.fbos_created = (double)s_wide_creates;
  f.wide = wide ? 1 : 0, f.number = s_pf_count, f.host_frame = s_frame_count;
  const int c = (s_pf_b + 1) % kSlots;
  if (s_pf_count >= kSlots) {
    // Issued three presents ago: done by now.
    PerfEntry e = s_slot[c].figures;
    e.scene_gpu_ms = query_ms(s_slot[c].scene_q);
    e.present_gpu_ms = query_ms(s_slot[c].present_q);
    s_pf_ring[s_pf_ring_seq++ % kRing] = e;
  }
  ++s_pf_count;
  s_pf_b = c;
  p_glBeginQuery(GL_TIME_ELAPSED, s_slot[c].scene_q);
  s_scene_open = true;
}

int gl_renderer_perf_aggregate(int wide_filter, GlPerfAggregate* out) {
  gl_rth_guard("perf_aggregate");
  if (!out) return 0;
  *out = {};
  if (!s_pf_on) return 0;
  const uint64_t n = std::min(s_pf_ring_seq, kRing);
  GlPerfAggregate& a = *out;
  double frame_minus_present = 0;
  for (uint64_t seq = s_pf_ring_seq - n; seq < s_pf_ring_seq; ++seq) {
    const PerfEntry& e = s_pf_ring[seq % kRing];
    if (wide_filter >= 0 && e.wide != wide_filter) continue;
    a.entries += 1;
    a.frame_mean += e.frame_ms, a.frame_max = std::max(a.frame_max, e.frame_ms);
    frame_minus_present += std::max(e.frame_ms - e.present_cpu_ms, 0.0);
    a.present_cpu_mean += e.present_cpu_ms;
    a.scene_gpu_mean += e.scene_gpu_ms, a.scene_gpu_max = std::max(a.scene_gpu_max, e.scene_gpu_ms);
    a.present_gpu_mean += e.present_gpu_ms, a.present_gpu_max = std::max(a.present_gpu_max, e.present_gpu_ms);
    a.prims_mean += e.prims;
    a.mirror_gpu_mean += e.mirror_gpu_ms, a.mirror_gpu_max = std::max(a.mirror_gpu_max, e.mirror_gpu_ms);
    a.mirror_spans_mean += e.mirror_spans, a.batch_flush_mean += e.flush_ms, a.wide_mean += e.wide_ms;
    a.batches_mean += e.batches, a.wide_settings_mean += e.wide_settings, a.fbos_created_mean += e.fbos_created;
  }
  if (a.entries > 0) {
    const double k = a.entries;
    a.frame_minus_present_mean = frame_minus_present / k;
    for (double* m : {&a.frame_mean, &a.present_cpu_mean, &a.scene_gpu_mean, &a.present_gpu_mean, &a.prims_mean,
                      &a.mirror_gpu_mean, &a.mirror_spans_mean, &a.batch_flush_mean, &a.wide_mean, &a.batches_mean,
                      &a.wide_settings_mean, &a.fbos_created_mean})
      *m /= k;
  }
  return (int)a.entries;
}

int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, int32_t* age) {
  gl_rth_guard("perf_latest_gpu");
  if (!s_pf_ring_seq) return 0;
  const PerfEntry& e = s_pf_ring[(s_pf_ring_seq - 1) % kRing];
  if (scene_ms) *scene_ms = e.scene_gpu_ms;
  if (present_ms) *present_ms = e.present_gpu_ms;
  if (age) {
    const uint64_t d = s_frame_count > e.host_frame ? s_frame_count - e.host_frame : 0;
    *age = d > (uint64_t)INT32_MAX ? -1 : (int32_t)d;
  }
  return 1;
}
