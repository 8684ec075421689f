// What the frame-timing tests share: the render thread's six costs, and frames of recorded fills.
#pragma once
#include <cstdint>

#include "gpu/gpu_render.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/render_thread.h"

struct RthCosts {
  uint64_t frames, cost, cpu, gpu, gpu_frames, dropped;
};

inline RthCosts rth_costs() {
  uint64_t v[6];
  gl_renderer_render_thread_costs(v);
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Frames of four recorded fills each, each ended by the frame boundary.
inline void rth_run_frames(int frames) {
  const GpuBackend* b = gr_active_table();
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 4; ++i) b->fill_rect(i * 16, f % 64, 16, 16, (uint16_t)(f * 4 + i));
    gl_renderer_render_thread_frame_boundary();
  }
}

// Without presents nothing flushes the render thread's GL work: taking the context does (between
// frames, so no frame is tainted), and the frames after it read the earlier frames' queries.
inline void rth_flush() {
  rt_drain();
  gl_renderer_render_thread_sync("flush");
  gl_renderer_render_thread_frame_boundary();
}

// Query results arrive when the driver has run the work: frames go on (flushed now and then) until
// at least `gpu_frames` more frames had their GPU time read, or a bound of frames is reached.
inline RthCosts rth_run_until_gpu_frames(uint64_t gpu_frames) {
  const uint64_t base = rth_costs().gpu_frames;
  for (int round = 0; round < 2000 && rth_costs().gpu_frames - base < gpu_frames; ++round) {
    rth_flush();
    rth_run_frames(2);
  }
  return rth_costs();
}
