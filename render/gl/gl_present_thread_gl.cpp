// The present thread's GL glue: a second context sharing objects with the renderer's, swap slots the
// renderer draws into in place of the window, the framebuffer-0 redirect, and the swap protocol.
// GPU order between the two contexts comes from fences alone: the producer's fence orders its drawing
// before the blit, and the blit's fence (returned as the slot's result) orders it before the
// producer draws into that slot again.
#include <SDL3/SDL.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "common/psx_env.h"
#include "diag/frame_diagnostics.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/present_vsync.h"

// Moves the window swap to a second thread with its own GL context, or does it in place when that
// thread is off. pt_begin creates the shared context and starts the queue; from then on
// gl_bind_fb_redirect turns framebuffer 0 into the held slot's framebuffer, built by
// pt_target_fbo. gl_present_swap fences the drawing and submits the slot, and pt_cb_present blits
// it to the window and calls gl_window_swap. The fence it returns comes back with the slot, so the
// next drawing waits for the blit. pt_end joins the thread before it frees the slots and the
// context.
GlSwapReadback* g_gl_swap_readback = nullptr;
bool (*g_gl_set_swap_interval)(int interval) = SDL_GL_SetSwapInterval;
std::atomic<int> s_pt_interval_gen{0};

namespace {

int s_pt_want = 0, s_pt_slots = 3;
// Set after the thread has started and cleared after it has been joined; framebuffer 0 is
// redirected while it is set.
std::atomic<int> s_pt_on{0};
SDL_GLContext s_pt_ctx = nullptr;
GLenum s_pt_format = GL_RGBA8;
// Render-thread side of each slot.
GLuint s_pts_fbo[4], s_pts_tex[4], s_pts_rb[4];
int s_pts_w[4], s_pts_h[4];
// Raised each time a slot is rebuilt. A texture name alone would not reveal that, because GL may
// hand a deleted name out again.
uint32_t s_pts_gen[4];
// Present-thread side: framebuffers are not shared between contexts.
GLuint s_ptp_fbo[4];
// The generation each present-side framebuffer was last attached for; 0 matches no built slot,
// since the first build makes it 1.
uint32_t s_ptp_gen[4];
// Last interval generation applied on the present thread; -1 makes the first present apply the
// interval.
int s_ptp_interval_gen = -1;
// Swap-gap timing (PSX_PRESENT_TIMING): whole-millisecond histogram, the last bucket 63 ms and more.
int s_swap_timing = -1;
// End of the previous swap in counter ticks; 0 until there is one, so the first swap records no
// gap.
uint64_t s_swap_last_tick = 0;
std::atomic<uint64_t> s_swap_gap_ms[64];

// Gives at least 1x1, also without a window, so slot textures and viewports do not get a zero
// size.
void window_pixels(int* w, int* h) {
  *w = *h = 0;
  if (s_win) SDL_GetWindowSizeInPixels(s_win, w, h);
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

int swap_timing_on() {
  // The environment is read on the first call; -1 means not read yet.
  if (s_swap_timing < 0) s_swap_timing = psx_env_leading_one("PSX_PRESENT_TIMING") ? 1 : 0;
  return s_swap_timing;
}

// Framebuffer names belong to the context that made them, so the renderer's context must be
// current. Zeroing the size and names makes pt_target_fbo build the slot anew.
void free_slot(int i) {
  if (s_pts_fbo[i]) p_glDeleteFramebuffers(1, &s_pts_fbo[i]);
  if (s_pts_rb[i]) p_glDeleteRenderbuffers(1, &s_pts_rb[i]);
  if (s_pts_tex[i]) glDeleteTextures(1, &s_pts_tex[i]);
  s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
  s_pts_w[i] = s_pts_h[i] = 0;
}

// Takes or gives up the second context on the present thread. Switching off deletes the
// framebuffers while their context is still current, then finishes the GPU work and releases the
// context so that pt_end can destroy it.
int32_t pt_cb_ctx(void*, int32_t on) {
  if (on) {
    if (!SDL_GL_MakeCurrent(s_win, s_pt_ctx)) {
      SDL_CleanupTLS();  // the thread ends here, and SDL does not know it
      return 0;
    }
    s_ptp_interval_gen = -1;
    return 1;
  }
  for (int i = 0; i < 4; ++i) {
    if (s_ptp_fbo[i]) p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
    s_ptp_fbo[i] = 0;
    s_ptp_gen[i] = 0;
  }
  glFinish();
  SDL_GL_MakeCurrent(s_win, nullptr);
  SDL_CleanupTLS();  // SDL's per-thread data of a thread it did not create
  return 1;
}

void test_readback() {
  GlSwapReadback* rb = g_gl_swap_readback;
  int w, h;
  window_pixels(&w, &h);
  // A buffer too small for the window is skipped and swaps stays as it was: 640x480 needs 1228800
  // bytes.
  if (!rb || !rb->pixels || (int64_t)w * h * 4 > rb->capacity) return;
  GLint read = 0, align = 4;
  // The read binding and pack alignment are put back, since on a direct swap this runs on the
  // renderer's own context.
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rb->pixels);
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, (GLuint)read);
  rb->width = w;
  rb->height = h;
  ++rb->swaps;
}

// Runs on the present thread, its own context current; binds go straight to the driver.
uint64_t pt_cb_present(void*, int32_t slot, uint64_t payload) {
  // Acquire pairs with the release in gl_renderer_set_swap_interval, so a new generation also
  // brings the s_swap_interval stored before it.
  const int gen = s_pt_interval_gen.load(std::memory_order_acquire);
  if (s_ptp_interval_gen != gen) {
    s_ptp_interval_gen = gen;
    const int interval = std::atomic_ref<int>(g_present_vsync_disabled).load(std::memory_order_relaxed)
                             ? 0
                             : s_swap_interval;
    // A negative interval asks for adaptive vsync; where the driver refuses it, plain vsync is
    // used.
    if (!g_gl_set_swap_interval(interval) && interval < 0) g_gl_set_swap_interval(1);
  }
  if (payload) {
    // The wait is queued on the GPU and does not block this thread. It keeps the blit behind the
    // producer's drawing, and the sync object can be deleted straight after.
    p_glWaitSync((GLsync)(uintptr_t)payload, 0, GL_TIMEOUT_IGNORED);
    p_glDeleteSync((GLsync)(uintptr_t)payload);
  }
  // The producer writes a slot's texture, size and generation only while it holds the slot, and
  // the queue's mutex orders the hand-over, so they can be read here without a lock. The
  // framebuffer is kept between presents and gets the new texture after a rebuild.
  if (s_pts_tex[slot] && (!s_ptp_fbo[slot] || s_ptp_gen[slot] != s_pts_gen[slot])) {
    if (!s_ptp_fbo[slot]) p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    s_ptp_gen[slot] = s_pts_gen[slot];
  }
  int w, h;
  window_pixels(&w, &h);
  const int sw = s_pts_w[slot], sh = s_pts_h[slot];
  if (s_ptp_fbo[slot] && sw > 0 && sh > 0) {
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor test also clips blits.
    glDisable(GL_SCISSOR_TEST);
    // Equal sizes are copied pixel for pixel. If the window was resized after drawing, say from
    // 1280x720 to 1920x1080, the old picture is stretched over the whole window.
    if (sw == w && sh == h) {
      p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
      glViewport(0, 0, w, h);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
  }
  // Placed after the blit and before the swap, so it marks the end of the reads from the slot
  // without covering the swap. It becomes the slot's result and is deleted by gl_present_swap or
  // pt_cb_dispose.
  GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl_window_swap();
  return (uint64_t)(uintptr_t)fence;
}

void pt_cb_dispose(void*, uint64_t result) {
  if (result) p_glDeleteSync((GLsync)(uintptr_t)result);
}

}  // namespace

// A swap that blocked more than 250 ms counts; from the third (not necessarily in a row) driver
// vsync goes off for good. Runs on whichever thread swaps: the render, present or emulator thread.
void gl_note_swap_time(uint64_t before, uint64_t after, uint64_t freq) {
  std::atomic_ref<int> disabled(g_present_vsync_disabled);
  // Whole milliseconds are compared: with freq 10000000, 2600000 ticks are 260 ms and count, while
  // 250.9 ms truncates to 250 and does not. Swaps with the interval at 0 are not counted, since
  // vsync did not hold them up.
  if (after < before || !freq || disabled.load(std::memory_order_relaxed) || (after - before) * 1000 / freq <= 250 ||
      s_swap_interval == 0)
    return;
  if (std::atomic_ref<int>(g_present_slow_count).fetch_add(1, std::memory_order_relaxed) + 1 <= 2) return;
  // A refusal leaves the flag clear, so the next slow swap tries again. The call acts on the
  // current context, so this has to run on the thread that swapped.
  if (!g_gl_set_swap_interval(0)) return;
  disabled.store(1, std::memory_order_relaxed);
  std::fprintf(stderr, "tessivane: OpenGL swap blocked repeatedly; disabled driver vsync\n");
}

void gl_renderer_set_present_thread(int want, int slots) {
  s_pt_want = want != 0;
  s_pt_slots = std::clamp(slots, 2, 4);
}

int gl_renderer_present_thread_active() { return s_pt_on.load(); }

// Each failure returns 0 with the renderer's context current, and swaps then stay direct. The
// renderer's context must be current on entry, because the new one shares its objects.
int pt_begin() {
  if (!s_pt_want || s_pt_on || !s_win || !s_ctx) return 0;
  if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
    printf("tessivane: present thread: no sync objects; swaps stay on the render thread\n");
    return 0;
  }
  // Slot format from the window's own: no alpha there, none in the slots.
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
  gl_drain_errors();
  // Stays at 8, which selects GL_RGBA8, if the query function is not available.
  GLint alpha = 8;
  auto get_attachment = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
      SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv"));
  if (get_attachment) get_attachment(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
  s_pt_format = glGetError() != GL_NO_ERROR ? GL_RGBA8 : alpha < 1 ? GL_RGB8 : GL_RGBA8;
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  s_pt_ctx = SDL_GL_CreateContext(s_win);
  // Cleared again so that contexts created later do not share by accident.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  if (!s_pt_ctx) {
    printf("tessivane: present thread: shared context failed (%s); swaps stay on the render thread\n",
           SDL_GetError());
    SDL_GL_MakeCurrent(s_win, (SDL_GLContext)s_ctx);
    return 0;
  }
  // The new context became current here; the present thread takes it.
  SDL_GL_MakeCurrent(s_win, nullptr);
  SDL_GL_MakeCurrent(s_win, (SDL_GLContext)s_ctx);
  for (int i = 0; i < 4; ++i) {
    s_pts_fbo[i] = s_pts_tex[i] = s_pts_rb[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
    s_pts_gen[i] = 0;
    s_ptp_fbo[i] = 0;
    s_ptp_gen[i] = 0;
  }
  const PtConfig config = {s_pt_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
  // pt_start returns after the present thread has made its context current, so a failure there is
  // known here and the context can be destroyed.
  if (pt_start(&config)) {
    s_pt_on = 1;
    printf("tessivane: present thread on (%d slots)\n", s_pt_slots);
    return 1;
  }
  printf("tessivane: present thread: start failed; swaps stay on the render thread\n");
  SDL_GL_DestroyContext(s_pt_ctx);
  s_pt_ctx = nullptr;
  SDL_GL_MakeCurrent(s_win, (SDL_GLContext)s_ctx);
  return 0;
}

void pt_end() {
  if (s_ctx) glFlush();
  // Joins the thread, which presents what is queued and deletes the remaining fences on its own
  // context. Freeing the slots before this would pull textures out from under its blits.
  pt_stop();
  s_pt_on = 0;
  if (s_ctx)
    for (int i = 0; i < 4; ++i) free_slot(i);
  for (int i = 0; i < 4; ++i) s_pts_gen[i] = 0;
  if (s_pt_ctx) SDL_GL_DestroyContext(s_pt_ctx);
  s_pt_ctx = nullptr;
  if (s_win && s_ctx) {
    SDL_GL_MakeCurrent(s_win, (SDL_GLContext)s_ctx);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
  }
}

// Returns the held slot's framebuffer and rebuilds it when the window size has changed. Just the
// held slot is touched, so slots queued at the old size keep their pictures and pt_cb_present
// stretches them.
unsigned pt_target_fbo() {
  const int slot = pt_current();
  if (slot < 0) return 0;
  int w, h;
  window_pixels(&w, &h);
  if (s_pts_fbo[slot] && s_pts_w[slot] == w && s_pts_h[slot] == h) return s_pts_fbo[slot];
  // This can run in the middle of a framebuffer bind, where the caller does not expect its texture
  // or renderbuffer binding to change; both are put back below.
  GLint tex = 0, rb = 0, draw = 0, read = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  free_slot(slot);
  s_pts_tex[slot] = new_texture((GLint)s_pt_format, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  p_glGenRenderbuffers(1, &s_pts_rb[slot]);
  p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glGenFramebuffers(1, &s_pts_fbo[slot]);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
  // Reported and used anyway.
  if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    printf("tessivane: present thread: slot FBO incomplete\n");
  glBindTexture(GL_TEXTURE_2D, (GLuint)tex);
  p_glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)rb);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, (GLuint)draw);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, (GLuint)read);
  s_pts_w[slot] = w;
  s_pts_h[slot] = h;
  // Tells the present thread to attach the new texture to its framebuffer before the next blit.
  s_pts_gen[slot] += 1;
  return s_pts_fbo[slot];
}

// Code that means the real window, such as the blit and the readback, calls the raw bind instead.
void gl_bind_fb_redirect(unsigned target, unsigned framebuffer) {
  if (framebuffer == 0 && s_pt_on.load(std::memory_order_relaxed)) framebuffer = pt_target_fbo();
  p_glBindFramebuffer_raw(target, framebuffer);
}

void gl_present_swap() {
  if (!s_pt_on) {
    gl_window_swap();
    return;
  }
  // Makes sure the held slot has a texture to present even if nothing has bound framebuffer 0
  // since the last swap.
  pt_target_fbo();
  GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // Sends the fence to the GPU. The other context waits on it, and an unflushed fence might not be
  // signalled.
  glFlush();
  uint64_t previous = 0;
  // Can block until a slot is free; on return the held slot has changed and previous carries its
  // last blit fence, or 0 if it has not been presented yet.
  pt_submit((uint64_t)(uintptr_t)fence, &previous, nullptr);
  if (previous) {
    // The present thread's blit from the new slot must be done before drawing into it again.
    p_glWaitSync((GLsync)(uintptr_t)previous, 0, GL_TIMEOUT_IGNORED);
    p_glDeleteSync((GLsync)(uintptr_t)previous);
  }
  // The next bind of framebuffer 0 then lands on the new slot.
  GLint draw = 0, read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  // The slot just submitted must not stay bound while the present thread reads it. Drawing has to
  // bind framebuffer 0 through gl_bind_fb_redirect again to reach the new slot.
  for (int i = 0; i < 4; ++i) {
    if (!s_pts_fbo[i]) continue;
    if ((GLuint)draw == s_pts_fbo[i]) p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    if ((GLuint)read == s_pts_fbo[i]) p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
  }
}

uint64_t s_swaps_total = 0;
double s_fg_swap_ema = 0;

// Counts and times one swap. With the present thread on, the time covers the fence, the submit and
// any wait for a free slot, not the window swap itself.
void gl_swap_now() {
  ++s_swaps_total;
  const uint64_t ticks0 = s_dyn_on ? SDL_GetPerformanceCounter() : 0;
  if (!rt_on_render_thread()) {
    gl_present_swap();
  } else {
    const uint64_t t0 = rt_now_ns();
    gl_present_swap();
    const uint64_t ns = rt_now_ns() - t0;
    s_rthf_swap_ns.fetch_add(ns, std::memory_order_relaxed);
    const double seconds = (double)ns / 1e9;
    // Moving average in seconds, seeded by the first sample: 0.010 followed by a swap of 0.020
    // gives 0.1 * 0.020 + 0.9 * 0.010 = 0.011.
    s_fg_swap_ema = s_fg_swap_ema > 0 ? 0.1 * seconds + 0.9 * s_fg_swap_ema : seconds;
  }
  if (s_dyn_on) {
    // The dynamic-resolution controller weighs swap time against drawing time.
    const uint64_t ticks = SDL_GetPerformanceCounter() - ticks0;
    ++s_dyn_ledger[5];
    s_dyn_ledger[3] += ticks;
    s_dyn_last_swap_ticks = ticks;
  }
}

// Failure is -2 because -1 is a valid answer, adaptive vsync.
int gl_renderer_get_swap_interval() {
  gl_rth_guard("get_swap_interval");
  if (!s_ctx) return -2;
  // The interval in effect belongs to the present thread's context, which a query from this thread
  // would not see, so the stored value is returned.
  if (s_pt_on) return s_swap_interval;
  int interval = 0;
  return SDL_GL_GetSwapInterval(&interval) ? interval : -2;
}

int gl_renderer_set_swap_interval(int interval) {
  gl_rth_guard("set_swap_interval");
  s_swap_interval = std::atomic_ref<int>(g_present_vsync_disabled).load(std::memory_order_relaxed) ? 0 : interval;
  // Raised after the value is stored, so a present thread that sees the new generation also reads
  // the new interval. Without a context the value is kept although the answer is 0.
  s_pt_interval_gen.fetch_add(1, std::memory_order_release);
  if (!s_ctx) return 0;
  if (g_gl_set_swap_interval(s_swap_interval)) return 1;
  if (s_swap_interval >= 0) return 0;
  s_swap_interval = 1;
  return g_gl_set_swap_interval(1) ? 1 : 0;
}

void gl_window_swap() {
  const uint64_t freq = SDL_GetPerformanceFrequency();
  // Read before the swap, because the back buffer's contents are undefined afterwards. It also
  // comes before the first clock reading, so the readback does not count as a blocked swap.
  if (g_gl_swap_readback) test_readback();
  const uint64_t before = SDL_GetPerformanceCounter();
  const bool ok = SDL_GL_SwapWindow(s_win);
  psx_video_telemetry_present(ok ? 1 : 0);
  const uint64_t now = SDL_GetPerformanceCounter();
  gl_note_swap_time(before, now, freq);
  if (!swap_timing_on()) return;
  if (s_swap_last_tick && now >= s_swap_last_tick && freq) {
    // Time from the end of one swap to the end of the next, in whole milliseconds: 16.7 ms lands
    // in bucket 16, and 63 or more in the last one.
    const uint64_t gap = (now - s_swap_last_tick) * 1000 / freq;
    s_swap_gap_ms[gap < 63 ? gap : 63].fetch_add(1, std::memory_order_relaxed);
  }
  s_swap_last_tick = now;
}

int gl_renderer_present_thread_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  PtStats st;
  pt_get_stats(&st);
  const double avg = st.presents ? (double)st.present_ns_total / (double)st.presents / 1e6 : 0.0;
  const int n = snprintf(buffer, size,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%" PRIu64 ",\"presents\":%" PRIu64
                         ",\"waits\":%" PRIu64 ",\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                         "\"queued_high\":%d}",
                         s_pt_on.load(), st.slots, st.submits, st.presents, st.waits, (double)st.wait_ns / 1e6, avg,
                         (double)st.present_ns_max / 1e6, st.queued_high);
  // snprintf returns the length it wanted, so text that was cut short is reported as size - 1, the
  // characters really in the buffer.
  return n < 0 ? 0 : (size_t)n < size ? n : (int)size - 1;
}

int gl_renderer_swap_timing_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int len = snprintf(buffer, (size_t)size, "\"measured\":%d", swap_timing_on());
  if (len < 0) return 0;
  if (len >= size) return size - 1;
  if (size < 24) return len;
  // Each piece goes in whole or not at all, leaving room for the terminator.
  auto append = [&](const char* text) {
    const int room = size - len;
    const int n = snprintf(buffer + len, (size_t)room, "%s", text);
    // snprintf has already written a cut piece at this point, so the terminator goes back to the
    // old end and len stays valid.
    if (n < 0 || n >= room) {
      buffer[len] = '\0';
      return false;
    }
    len += n;
    return true;
  };
  if (!append(",\"gap_ms\":[")) return len;
  // Room for a comma, the 20 digits of the largest 64-bit value and the terminator, 22 in all.
  char item[32];
  for (int i = 0; i < 64; ++i) {
    snprintf(item, sizeof item, "%s%" PRIu64, i ? "," : "", s_swap_gap_ms[i].load(std::memory_order_relaxed));
    if (!append(item)) return len;
  }
  append("]");
  return len;
}
