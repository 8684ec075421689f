// The render thread's lifecycle: eligibility, start and stop with a private and a public VRAM copy,
// the entry guard, the frame boundary, the context callback and the status JSON.
//
// While it runs the render thread draws into the private copy; the emulator's (public) copy is made
// current again whenever the emulator thread takes the context, and refreshed from the private one
// first, so a direct operation sees exactly what the recorded ones left.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_triangle_record.h"
#include "media/mdec.h"
#include "render/gl/gl_fg_internal.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "state/psx_netplay.h"
#include "textures/gpu_hd_textures.h"

int s_rth_on = 0;
uint16_t* s_rth_vram_pub = nullptr;
uint16_t* s_rth_vram_priv = nullptr;
int s_rth_m_scale = 1, s_rth_m_area[4] = {0, 0, 1023, 511};

namespace {

constexpr uint64_t kRthRingBytes = 32ull << 20;

void rth_use_vram(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_rebind_vram(vram);
  gpu_hd_textures_bind_vram(vram);
}

}  // namespace

void rth_refresh_mirrors() {
  s_rth_m_scale = s_out_scale;
  sw_get_draw_area(&s_rth_m_area[0], &s_rth_m_area[1], &s_rth_m_area[2], &s_rth_m_area[3]);
}

int gl_rth_eligible() {
  return gl_ready() && !s_cpu_auth_dual && !s_depth24_skip_up && !g_psx_render_pass_active &&
         !gpu_display_is_depth24() && !psx_netplay_active() && gr_backend() == 1 && rth_inputs_eligible();
}

int gl_rth_display_depth24() { return rt_on_render_thread() ? 0 : gpu_display_is_depth24(); }

void gl_rth_ctx(void*, int on) {
  if (on) {
    SDL_GL_MakeCurrent(s_win, (SDL_GLContext)s_ctx);
    return;
  }
  glFlush();
  SDL_GL_MakeCurrent(s_win, nullptr);
  if (!rt_on_render_thread()) return;
  // Whatever the emulator thread does with the context now would count in this frame's time.
  rthf_taint();
  // The render thread is not SDL's own: its SDL thread data would outlive it (it is made again on
  // the next make-current after a park).
  SDL_CleanupTLS();
}

void gl_rth_guard(const char* label) {
  if (!s_rth_on || rt_on_render_thread() || rt_held()) return;
  rt_acquire(label);
  // What the emulator thread draws now never reaches the scene list being recorded.
  s_fg_broken.store(1, std::memory_order_relaxed);
  std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kRthVramBytes);
  rth_use_vram(s_rth_vram_pub);
}

int gl_renderer_render_thread_start(int frames_in_flight) {
  if (s_rth_on) return 1;
  if (!gl_ready() || !s_vram || !gl_rth_eligible()) return 0;
  auto* priv = static_cast<uint16_t*>(std::malloc(kRthVramBytes));
  if (!priv) return 0;
  SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
  if (s_fb_n || s_tb_n) flush_batches(kSiteFlushUploads);
  if (s_up_nrects) flush_cpu_upload();
  std::memcpy(priv, s_vram, kRthVramBytes);
  s_rth_vram_pub = s_vram;
  s_rth_vram_priv = priv;
  rth_refresh_mirrors();
  rth_peek_reset();
  rth_use_vram(priv);
  s_rth_on = 1;
  // The present thread, when wanted, is set up here, before the ring starts, and ended at a failed
  // start and at stop; its swap half on the render thread runs inside the present records.
  const int present_thread = pt_begin();
  rthf_start();
  fg_invalidate();
  const RtConfig cfg{kRthRingBytes, std::clamp(frames_in_flight, 1, 8), gl_rth_exec, gl_rth_ctx, nullptr, fg_tick};
  if (rt_start(&cfg)) {
    gr_refresh_backend();
    return 1;
  }
  if (present_thread) pt_end();
  s_rth_on = 0;
  rth_use_vram(s_rth_vram_pub);
  std::free(priv);
  s_rth_vram_priv = nullptr;
  return 0;
}

void gl_renderer_render_thread_stop() {
  if (!s_rth_on) return;
  const bool held = rt_held();
  rt_stop();
  rthf_stop();
  if (gl_renderer_present_thread_active()) pt_end();
  // Held, the public copy is already current and newer than the private one.
  if (!held) std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kRthVramBytes);
  s_rth_on = 0;
  rth_use_vram(s_rth_vram_pub);
  std::free(s_rth_vram_priv);
  s_rth_vram_priv = nullptr;
  gr_refresh_backend();
}

int gl_renderer_render_thread_active() { return s_rth_on; }

void gl_renderer_render_thread_frame_boundary() {
  if (!s_rth_on) return;
  // A guest frame that comes late turns into a trip of frame generation on the render thread.
  if (s_fg_on) {
    const double guest = s_fg_guest_hz.load(std::memory_order_relaxed);
    if (guest > 1 && fg_pace_note(&s_fg_pace, (double)rt_now_ns() / 1e9, 1 / guest, 2 / guest))
      s_fg_late.store(1, std::memory_order_relaxed);
  }
  if (rt_held()) {
    if (gl_rth_eligible()) {
      std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kRthVramBytes);
      rth_use_vram(s_rth_vram_priv);
      rth_refresh_mirrors();
      rt_release();
    }
  } else if (!gl_rth_eligible()) {
    gl_rth_guard("ineligible");
  }
  if (!rt_held() && rthf_wanted())
    if (void* p = rt_cmd_begin(kRthFrameEndKind, 0, 4)) {
      std::memset(p, 0, 4);
      rt_cmd_commit();
    }
  rt_frame_end();
}

void gl_renderer_render_thread_sync(const char* label) { gl_rth_guard(label); }

namespace {

struct JsonOut {
  char* buf;
  size_t size, len = 0;
  bool full = false;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (full) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0 || len + (size_t)n >= size) {
      len = size ? size - 1 : 0;
      full = true;
      return;
    }
    len += (size_t)n;
  }
};

}  // namespace

int gl_renderer_render_thread_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  buf[0] = 0;
  RtStats st;
  rt_get_stats(&st);
  auto ms = [](uint64_t ns) { return (double)ns / 1e6; };
  auto u = [](uint64_t v) { return (unsigned long long)v; };
  JsonOut o{buf, size};
  o.add("\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,", s_rth_on, st.held,
        st.frames_ahead_limit, u(st.records), u(st.bytes));
  o.add("\"frames_produced\":%llu,\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,",
        u(st.frames_submitted), u(st.frames_completed), u(s_rth_presents.load()), u(s_rth_presents_stale.load()));
  o.add("\"acquires\":%llu,\"releases\":%llu,\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,",
        u(st.acquires), u(st.releases), u(st.oversize), u(st.frame_waits), ms(st.frame_wait_ns));
  o.add("\"ring_full_waits\":%llu,\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,"
        "\"render_idle_ms\":%.3f,\"ring_high_water\":%llu,\"recent_acquires\":[",
        u(st.ring_full_waits), ms(st.ring_full_wait_ns), ms(st.acquire_ns), ms(st.busy_ns), ms(st.idle_ns),
        u(st.high_water));
  RtAcquireEvent ev[16];
  const int n = rt_acquire_events(ev, 16);
  for (int i = 0; i < n; ++i)
    o.add("%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "", u(ev[i].frame),
          (double)ev[i].wait_ns / 1000.0, ev[i].label);
  o.add("],");
  if (!o.full) o.len += (size_t)gl_renderer_present_thread_json(buf + o.len, size - o.len);
  return (int)o.len;
}
