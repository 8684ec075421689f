// The render thread's per-frame timing: CPU time from the frame's first record to its frame-end
// record (kind 37), less the time the thread idled, swapped or spent on excluded in-between frames;
// GPU time from GL_TIME_ELAPSED queries, up to 4 segments per frame and 8 frames outstanding. A
// frame whose context left the render thread mid-way is tainted and counts as dropped.
//
// Everything but the accumulators runs on the render thread only (and at start/stop, while the ring
// is not running, on the thread holding the context).
#include <SDL3/SDL.h>

#include <atomic>

#include "common/psx_env.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rt_internal.h"

std::atomic<int> s_rthf_want{0};
std::atomic<uint64_t> s_rthf_swap_ns{0};

namespace {

constexpr int kSlots = 8, kSegments = 4;

struct FrameTiming {
  bool open = false, taint = false, paused = false, has_query = false;
  uint64_t excluded = 0, t0 = 0, idle0 = 0, swap0 = 0, pause_t = 0, pause_swap = 0;
  int avail = -1;  // -1 not decided yet
  GLuint queries[kSlots * kSegments] = {};
  int segments[kSlots] = {};
  bool dropped[kSlots] = {};  // tainted after its query began: harvested without statistics
  uint64_t cpu_ns[kSlots] = {};
  uint64_t head = 0, tail = 0;
};
FrameTiming T;

// frames, cost ns, CPU ns, GPU ns, GPU frames, dropped
std::atomic<uint64_t> s_costs[6];
std::atomic<double> s_cpu_avg_s{0}, s_gpu_avg_s{0};

uint64_t now_ns() {
  const uint64_t f = SDL_GetPerformanceFrequency();
  return f ? (uint64_t)((unsigned __int128)SDL_GetPerformanceCounter() * 1000000000u / f) : 0;
}

void average(std::atomic<double>& avg, uint64_t ns) {
  const double s = (double)ns / 1e9, old = avg.load(std::memory_order_relaxed);
  avg.store(old > 0 ? 0.1 * s + 0.9 * old : s, std::memory_order_relaxed);
}

void add(int i, uint64_t v) { s_costs[i].fetch_add(v, std::memory_order_relaxed); }

bool decide_queries() {
  if (T.avail >= 0) return T.avail == 1;
  const char* env = psx_env_get("PSX_DYNRES_GPU_TIMER");
  T.avail = 0;
  if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v || (env && env[0] == '0'))
    return false;
  p_glGenQueries(kSlots * kSegments, T.queries);
  T.avail = T.queries[0] && T.queries[kSlots * kSegments - 1] ? 1 : 0;
  return T.avail == 1;
}

GLuint query(uint64_t frame, int segment) { return T.queries[(frame % kSlots) * kSegments + segment]; }

void harvest() {
  while (T.tail < T.head) {
    const int slot = (int)(T.tail % kSlots);
    if (!T.dropped[slot]) {
      GLuint64 ready = 0;
      p_glGetQueryObjectui64v(query(T.tail, T.segments[slot] - 1), GL_QUERY_RESULT_AVAILABLE, &ready);
      if (!ready) return;
      uint64_t gpu = 0;
      for (int s = 0; s < T.segments[slot]; ++s) {
        GLuint64 ns = 0;
        p_glGetQueryObjectui64v(query(T.tail, s), GL_QUERY_RESULT, &ns);
        gpu += ns;
      }
      const uint64_t cpu = T.cpu_ns[slot];
      add(2, cpu), add(3, gpu), add(4, 1), add(1, cpu > gpu ? cpu : gpu), add(0, 1);
      average(s_cpu_avg_s, cpu);
      average(s_gpu_avg_s, gpu);
    }
    T.dropped[slot] = false;
    ++T.tail;
  }
}

}  // namespace

bool rthf_wanted() { return s_rthf_want.load(std::memory_order_relaxed) != 0; }
bool rthf_is_open() { return T.open; }

void rthf_open() {
  const bool queries = decide_queries();
  T.open = true;
  T.taint = T.paused = false;
  T.excluded = 0;
  T.t0 = now_ns();
  T.idle0 = rt_render_idle_ns();
  T.swap0 = s_rthf_swap_ns.load(std::memory_order_relaxed);
  T.has_query = queries && T.head - T.tail <= kSlots - 1;
  if (!T.has_query) return;
  T.segments[T.head % kSlots] = 1;
  p_glBeginQuery(GL_TIME_ELAPSED, query(T.head, 0));
}

void rthf_pause() {
  if (!T.open || T.paused) return;
  T.paused = true;
  T.pause_t = now_ns();
  T.pause_swap = s_rthf_swap_ns.load(std::memory_order_relaxed);
  if (T.has_query) p_glEndQuery(GL_TIME_ELAPSED);
}

void rthf_resume() {
  if (!T.open || !T.paused) return;
  T.paused = false;
  T.excluded += now_ns() - T.pause_t;
  s_rthf_swap_ns.store(T.pause_swap, std::memory_order_relaxed);
  if (!T.has_query) return;
  int& segments = T.segments[T.head % kSlots];
  if (segments >= kSegments) {
    T.taint = true;  // a fifth segment: the frame leaves the GPU statistics
    p_glBeginQuery(GL_TIME_ELAPSED, query(T.head, kSegments - 1));
    return;
  }
  p_glBeginQuery(GL_TIME_ELAPSED, query(T.head, segments++));
}

void rthf_taint() {
  if (T.open) T.taint = true;
}

void rthf_end() {
  if (!T.open) return;
  rthf_resume();
  T.open = false;
  if (T.taint) {
    if (T.has_query) {
      p_glEndQuery(GL_TIME_ELAPSED);
      // Its result is never read; the slot waits its turn so older frames are still harvested.
      T.dropped[T.head % kSlots] = true;
      ++T.head;
    }
    add(5, 1);
  } else {
    const uint64_t now = now_ns();
    const int64_t spent = (int64_t)(now - T.t0) - (int64_t)(rt_render_idle_ns() + T.excluded +
                                                           s_rthf_swap_ns.load(std::memory_order_relaxed) -
                                                           T.idle0 - T.swap0);
    const uint64_t cpu = spent > 0 ? (uint64_t)spent : 0;
    if (T.has_query) {
      p_glEndQuery(GL_TIME_ELAPSED);
      T.cpu_ns[T.head % kSlots] = cpu;
      ++T.head;
    } else {
      add(2, cpu), add(1, cpu), add(0, 1);
      average(s_cpu_avg_s, cpu);
    }
  }
  if (T.avail == 1) harvest();
}

void rthf_start() {
  T.open = T.paused = false;
  T.head = T.tail = 0;
  for (bool& d : T.dropped) d = false;
}

void rthf_stop() {
  if (T.open && T.has_query && !T.paused) p_glEndQuery(GL_TIME_ELAPSED);
  T.open = false;
  T.head = T.tail = 0;
  // The queries belong to this context; the next run decides again (the context may be new).
  auto del = reinterpret_cast<PFNGLDELETEQUERIESPROC>(SDL_GL_GetProcAddress("glDeleteQueries"));
  if (T.avail == 1 && del) del(kSlots * kSegments, T.queries);
  for (GLuint& q : T.queries) q = 0;
  T.avail = -1;
}

void rthf_averages(double* cpu_s, double* gpu_s) {
  if (cpu_s) *cpu_s = s_cpu_avg_s.load(std::memory_order_relaxed);
  if (gpu_s) *gpu_s = s_gpu_avg_s.load(std::memory_order_relaxed);
}

void gl_renderer_render_thread_costs(uint64_t* out6) {
  if (!out6) return;
  for (int i = 0; i < 6; ++i) out6[i] = s_costs[i].load(std::memory_order_relaxed);
}

bool rthf_measuring() { return s_rth_on && rthf_wanted() && T.avail == 1; }
