// The render-thread records of the widescreen slots, the HD-texture note, wide-triangle recovery,
// interpolation suspend, the two presents, the widescreen frame state, dynamic-resolution steps and
// frame-generation sources: their writers on the producer, and what the executor keeps on the
// render thread so that it never asks the guest-side modules. Not for use outside render/gl.
#pragma once
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "gpu/gpu_backend.h"
#include "render/gl/render_thread.h"

enum RthMoreKind : uint16_t {
  kRthWideConfigure = 22, kRthWideView, kRthWideTarget, kRthWideDisable, kRthWideClear, kRthWideClearMargins,
  kRthWideTriRecovery = 29, kRthInterpSuspend, kRthPresentVram, kRthPresentWide, kRthWideFrameState,
  kRthDynStep = 36, kRthFgSource = 38, kRthHdNote = 40, kRthWideFeedback = 42,
};

// One 32-bit payload word per argument; 16-bit ones in the low half, floats by their bits.
inline uint32_t rth_word(int v) { return (uint32_t)v; }
inline uint32_t rth_word(uint32_t v) { return v; }
inline uint32_t rth_word(uint16_t v) { return v; }
inline uint32_t rth_word(float v) { return std::bit_cast<uint32_t>(v); }

// Writes one fixed-size record; a record the ring refuses is dropped.
template <typename... A>
void rth_put(uint16_t kind, uint16_t flags, A... args) {
  const uint32_t words[] = {rth_word(args)...};
  if (void* p = rt_cmd_begin(kind, flags, sizeof words)) {
    std::memcpy(p, words, sizeof words);
    rt_cmd_commit();
  }
}

// Main-thread mirrors of the wide state the wide slots keep, read by the record mode and the draw
// writers instead of the render thread's state.
struct RthWideMirror {
  int cur;      // a wide target is current
  int base[4];  // the four targets' 4:3 origins, -1 unused
  int w, off;   // wide width and margin
};
extern RthWideMirror s_rth_m_wide;

// The widescreen frame state: flat backdrops stretched, local split viewport width, background over
// the full width. s_rth_ws is the render thread's copy (kind 33); s_rth_ws_sent the producer's last.
struct RthWideFrame {
  int flat_backdrop, local_viewport_w, full_composite;
};
extern RthWideFrame s_rth_ws, s_rth_ws_sent;

// A drawing record's widescreen role, decoded before each record: primitive flag (reset after every
// record), tagged, backdrop class.
extern int s_rth_prim, s_rth_prim_tagged, s_rth_bd_class;

// The overlay pictures of the present record being executed; active only inside the present.
struct RthOverlayView {
  int active, needs_present;
  const uint32_t* pixels[5];
  int w[5], h[5];
  float slide;
};
extern RthOverlayView s_rth_ov;

// The display as a dynamic-resolution step recorded it, valid only while that step runs.
struct RthDisplaySnapshot {
  int valid, disabled, x, y, w, h;
};
extern RthDisplaySnapshot s_rth_disp;

extern int s_interp_suspended;  // temporal blending paused (menus, movies)

// Presents recorded (producer) and dropped as stale (render thread).
extern std::atomic<uint64_t> s_rth_presents, s_rth_presents_stale;

// Header role bits of a drawing record (kinds 9-17 and 28).
uint16_t rth_role_flags();
// The record mode's widescreen part: sends kind 33 when the frame state changed.
void rth_send_wide_frame_state();
// Start of a run: the first recorded frame sends kind 33 again, mirrors from the wide state.
void rth_records_reset();

// Writers; 1 when the operation went to the render thread (also when the ring dropped it).
int rth_record_word(uint16_t kind, int value);
// A present (kind 31 with six arguments, 32 with four) with the overlay pictures; 0 when the ring
// refused it (the caller presents directly). The caller decides that the producer records.
int rth_record_present(int kind, int argc, const int* args);
int rth_record_dyn_step(int scale);  // the commit result; 0 when not recording
int rth_record_fg_source(const uint32_t ids[3], const float positions[9], const float distances[3],
                         const int screen_x[3], const int screen_y[3]);

// Executor side: 1 when the kind is one of these records (and was run).
int rth_exec_more(const RtCmdHeader* header, const uint32_t* payload);
// The stale-present rule: a present while two or more frames are queued behind it is dropped,
// unless the previous one was; 1 when this present is to be shown.
int rth_present_show(int64_t frames_ahead);
int rth_present_stale(int64_t frames_ahead);  // what rth_present_show would drop, nothing changed
void rth_present_payload(int kind, const uint32_t* payload);
// The present payload's overlay pictures become the ones the next swap draws (until s_rth_ov is cleared).
void rth_overlay_load(const uint32_t* payload);
// The presents a present record runs (tests watch them through stand-ins).
extern int (*g_rth_present_vram)(int x, int y, int w, int h, int smooth, int force_4_3);
extern int (*g_rth_present_wide)(int base_x, int y, int h, int smooth);
void rth_hd_note(int op, int a, int b, int c, int d, int e, int f);

// The wide operations the wide records and the slots' direct road run (tests watch them through
// stand-ins).
struct RthWideOps {
  void (*configure)(int wide_width, int offset);
  void (*set_view)(int enabled, int shift, int left_pad, int right_pad);
  void (*set_target)(int base);
  void (*disable_target)();
  void (*clear)(int base, int y, int h, uint16_t colour);
  void (*clear_margins)(int base, int y, int h, uint16_t colour, int sides);
  void (*feedback_rect)(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                        int blend);
};
extern RthWideOps g_rth_wide;

// GL_RT_BACKEND's slots 34-41, 43 and 45.
void rtb_wide_configure(int wide_width, int offset);
void rtb_wide_set_view(int enabled, int shift, int left_pad, int right_pad);
void rtb_wide_set_target(int base);
void rtb_wide_disable_target();
void rtb_wide_clear(int base, int y, int h, uint16_t colour);
void rtb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int rtb_render_wide_display(uint32_t* argb, int stride, int base, int y, int h);
int rtb_wide_dump_full(uint32_t* buf, int capacity, int* w, int* h, int base);
void rtb_hd_texture_note(int op, int a, int b, int c, int d, int e, int f);
void rtb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int blend);
