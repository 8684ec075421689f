// Render-thread frame measuring on or off. Alone in its file: tests of its caller replace it.
#include <atomic>

#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_internal.h"

void gl_renderer_render_thread_measure(int on) {
  s_rthf_want.store(on != 0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}
