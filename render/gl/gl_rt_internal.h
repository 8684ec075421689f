// State the render-thread back-end (gl_rt_backend.cpp) and its lifecycle (gl_render_thread.cpp)
// share. Not for use outside render/gl.
#pragma once
#include <cstdint>

#include "render/gl/render_thread.h"

extern int s_rth_on;                // the render thread runs and GL_RT_BACKEND is active
extern uint16_t* s_rth_vram_pub;    // the emulator's VRAM the renderer was initialised with
extern uint16_t* s_rth_vram_priv;   // the render thread's CPU-side VRAM while it runs
// Main-thread mirrors of render-thread state the slots answer from while recording.
extern int s_rth_m_scale, s_rth_m_area[4];
constexpr size_t kRthVramBytes = 1024 * 512 * 2;

// The producer records: render thread on, caller not on it, context not held, and the record mode
// (a 24-bit display is drawn directly and takes the context) agrees.
bool rth_recording();
void gl_rth_exec(void* user, const RtCmdHeader* header, const void* payload);
void gl_rth_ctx(void* user, int on);
void rth_refresh_mirrors();
// At start: a peek result of an earlier run is never handed out, and the records' producer state
// (widescreen mirrors, last frame state sent, present counters) starts afresh.
void rth_peek_reset();
