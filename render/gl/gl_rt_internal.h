// State the render-thread back-end (gl_rt_backend.cpp) and its lifecycle (gl_render_thread.cpp)
// share. Not for use outside render/gl.
#pragma once
#include <atomic>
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
// Runs one kept record again (frame generation's replay): no frame timing, no capture.
void gl_rth_replay(uint16_t kind, uint16_t flags, const void* payload, uint32_t bytes);
void gl_rth_ctx(void* user, int on);
void rth_refresh_mirrors();
// At start: a peek result of an earlier run is never handed out, and the records' producer state
// (widescreen mirrors, last frame state sent, present counters) starts afresh.
void rth_peek_reset();
constexpr uint16_t kRthFrameEndKind = 37;  // no payload: closes the frame's timing
// Slot 44, the HD upload window: under HD-native authority an open window keeps the context on the
// emulator thread until it closes. The reset closes it (slot 1).
void rtb_vram_upload_open(int open);
void rth_upload_window_reset();
// 0 while an input outside the renderer's core state keeps the context on the emulator thread.
int rth_inputs_eligible();
int gl_interp_enabled();  // frame blending is on

// Frame timing on the render thread (gl_rth_timing.cpp): opened by the first record of a frame when
// measuring is wanted, closed by the frame-end record (kind 37); pause/resume exclude in-between
// frames; a context leaving the render thread taints the open frame. Start and stop run while the
// ring is not running, on the context holder.
extern std::atomic<int> s_rthf_want;
extern std::atomic<uint64_t> s_rthf_swap_ns;  // time spent swapping on the render thread
bool rthf_wanted();
bool rthf_is_open();
void rthf_open();
void rthf_pause();
void rthf_resume();
void rthf_end();
void rthf_taint();
void rthf_start();
void rthf_stop();
void rthf_averages(double* cpu_s, double* gpu_s);
// The render thread runs and times its frames with working GPU queries (the present profile is off).
bool rthf_measuring();  // smoothed real-frame times in seconds
