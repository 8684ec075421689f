// The OpenGL renderer on a render thread: while it runs, the GPU dispatcher holds GL_RT_BACKEND,
// whose slots write ring records that the render thread executes with the GL_BACKEND code. The GL
// context has one holder at a time: the render thread, or the emulator thread after an entry guard
// took it back, until the next frame boundary at which the renderer is eligible again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gpu/gpu_backend.h"

extern const GpuBackend GL_RT_BACKEND;

// 1 when running (also when it already ran); 0 without a context, a ready raster, VRAM or
// eligibility. Frames in flight are clamped to 1-8.
int gl_renderer_render_thread_start(int frames_in_flight);
void gl_renderer_render_thread_stop();  // the context is current on the caller afterwards
int gl_renderer_render_thread_active();
// Once per emulated frame, after the frame's present.
void gl_renderer_render_thread_frame_boundary();
// The entry guard under this label: all recorded work has run and the caller holds the context.
void gl_renderer_render_thread_sync(const char* label);
// Status members without the enclosing braces; the length written.
int gl_renderer_render_thread_json(char* buf, size_t size);
int gl_rth_eligible();
// Render-thread frame timing: measuring on or off, and the costs so far: frames, cost ns (per frame
// the larger of CPU and GPU), CPU ns, GPU ns, GPU frames, dropped frames.
void gl_renderer_render_thread_measure(int on);
void gl_renderer_render_thread_costs(uint64_t* out6);

// The entry guard every gl_renderer_ operation that touches GL or render-thread state runs first.
// label is a static text kept in the acquire history.
void gl_rth_guard(const char* label);
// The display's 24-bit mode as the GL code may see it: never on the render thread, which only runs
// what was recorded while the display was not 24-bit (and must not read guest state).
int gl_rth_display_depth24();
// Records a projected triangle for the render thread; 0 when the caller must draw it directly.
int gl_rth_record_projected(const GpuProjectedVertex v[3], int tpage, int clut_x, int clut_y, int raw, int semi,
                            int perspective);
