// The present thread: buffer swaps moved off the render thread so that a blocking swap never stalls
// drawing. The slot queue is generic (slots, payloads, callbacks); the GL glue draws each finished
// picture into an off-screen swap slot that the present thread, on a second context sharing objects
// with the renderer's, copies to the window and swaps. The two contexts meet through fences only.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- Slot queue (no GL) ----
struct PtConfig {
  int32_t slots;                                              // 2-4
  int32_t (*context)(void* user, int32_t on);                 // 1 = success
  uint64_t (*present)(void* user, int32_t slot, uint64_t payload);  // the slot's result
  void (*dispose)(void* user, uint64_t result);               // optional
  void* user;
};

struct PtStats {
  uint64_t submits, presents, waits, wait_ns, present_ns_total, present_ns_max;
  int32_t slots, queued_high;
};

int pt_start(const PtConfig* config);  // 1 = running
// Presents every queued slot, disposes the results left, then ends the thread.
void pt_stop();
int pt_running();
int pt_current();  // the slot the producer holds, -1 when not running
// Queues the held slot with the payload and returns the next slot to draw into (waiting for one when
// all are queued or being presented); its previous result goes to *previous, or to the dispose
// callback when previous is null. -1 when not running.
int pt_submit(uint64_t payload, uint64_t* previous, uint64_t* wait_ns);
void pt_drain();  // until nothing is queued or being presented
void pt_get_stats(PtStats* out);

// ---- GL glue ----
// Wanted or not, and the slot count (clamped to 2-4); both take effect at the next render-thread start.
void gl_renderer_set_present_thread(int want, int slots);
int gl_renderer_present_thread_active();
int gl_renderer_present_thread_json(char* buffer, size_t size);
int gl_renderer_swap_timing_json(char* buffer, int size);
// Bumped by every swap-interval setting, so the present thread re-applies the interval.
extern std::atomic<int> s_pt_interval_gen;

// Render-thread side. The start sets the present thread up on the context holder's thread (1 = on);
// the end stops it and frees the slots, leaving the renderer context current on the window.
int pt_begin();
void pt_end();
unsigned pt_target_fbo();  // the current slot's framebuffer at the window size, 0 without one
// The renderer's glBindFramebuffer: framebuffer 0 means the current slot while the present thread is on.
void gl_bind_fb_redirect(unsigned target, unsigned framebuffer);
// The swap: directly, or through the present thread when it is on.
void gl_present_swap();
// The window swap itself, with swap-gap timing (PSX_PRESENT_TIMING) and the blocking rule; also run
// by the present thread.
void gl_window_swap();
// The blocking rule alone, on one swap's performance-counter readings.
void gl_note_swap_time(uint64_t before, uint64_t after, uint64_t freq);
// A present's swap; on the render thread its time is kept out of the frame timing.
void gl_swap_now();
// Stores the interval (0 once blocking swaps turned vsync off) and applies it when a context exists;
// a refused adaptive interval becomes 1. 1 when SDL accepted.
int gl_renderer_set_swap_interval(int interval);
// The swap-interval setting on the current context (SDL's); tests replace it, since a virtual display's
// driver may refuse every interval.
extern bool (*g_gl_set_swap_interval)(int interval);

// Test hook: every window swap (direct or on the present thread) first reads the window's back
// buffer into this buffer (RGBA, bottom row first, window size) when it is set; written under no
// lock, read after the swap (after pt_drain with the present thread).
struct GlSwapReadback {
  uint8_t* pixels;
  int32_t capacity, width, height;
  uint64_t swaps;  // swaps read back
};
extern GlSwapReadback* g_gl_swap_readback;
