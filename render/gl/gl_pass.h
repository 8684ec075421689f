// The OpenGL side of render passes: availability, the pass transaction over one VRAM rectangle (back
// up what the pass may touch, journal or refuse writes outside the rectangle, put everything back),
// the eye and split-view images staged at the end of a pass and published as a pair. The VRAM write
// verdict the back-end's write paths ask is pass_refuse_write (render/pass/pass_state.h).
#pragma once
#include <cstdint>

#include "render/pass/render_pass.h"

uint64_t gl_renderer_perf_ticks();
uint64_t gl_renderer_perf_frequency();

// Availability codes: 0 ready, 1 no context or pipeline, 2 refused by the configuration, 6 not yet.
int gl_renderer_pass_unavailable();
int gl_renderer_pass_ready();
int gl_renderer_local_view_unavailable();
void gl_renderer_pass_force_refuse(int on);

// Begins return 1 when the pass is open; a refusal leaves every target as it was.
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int plan_period, int reuse);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse);
void gl_renderer_pass_end(uint32_t alpha, int keep);
int gl_renderer_local_view_end(int commit);
// Stages the eye's (view's) image when ok, then restores; 0 when staging failed.
int gl_renderer_stereo_end(int eye, int ok);
void gl_renderer_pass_begin_diag(GlPassBeginDiag* out);
uint32_t gl_renderer_pass_leaks();
int gl_renderer_pass_verify_vram();
uint64_t gl_renderer_pass_journaled();
uint64_t gl_renderer_pass_backups_reused();
uint64_t gl_renderer_pass_local_commits();
// The frame-pass planner: the phases (Q16) that frame passes should draw for a span of `period` source
// frames starting `offset` frames after the interpolation schedule's next source frame, within the
// time frame blending leaves spare. Every call takes the planner's accumulated times, whatever follows.
int gl_renderer_pass_plan(int period, int offset, uint32_t* phases, uint32_t capacity, uint32_t* wanted);
// The last plan, times in milliseconds (the debug server's admission keys).
struct GlPassPlanDiag {
  uint64_t plans, frame, zero_credit_refusals;
  double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
  uint32_t wanted, planned;
};
void gl_renderer_pass_plan_diag(GlPassPlanDiag* out);
// The cost model's new estimate (ticks) after a frame pass that took `ticks`.
double gl_renderer_pass_note_cost(uint64_t ticks);
// Serves the generation presents that fell due while frame passes ran.
void gl_renderer_pass_service_presents();
struct GlPassGenDiag {
  uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, cost_us,
      frame_images, late_presents, cost_rewarms;
};
void gl_renderer_pass_diag(GlPassGenDiag* out);
// Appends the open frame pass's image at phase alpha to the generation being written.
void pass_gen_append(uint32_t alpha);
int gl_renderer_pass_set_flip_shown(int flag);
// Generation textures allocated, and their bytes when asked.
int gl_renderer_pass_image_textures(uint64_t* bytes);
// PNG dumps of the next `count` promoted generations into a folder a debug client names.
void gl_renderer_pass_dump_arm(const char* folder, int count);

// Stereo and split views.
void gl_renderer_stereo_stage_reset();
void gl_renderer_stereo_reset();
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*views)[3]);
int gl_renderer_local_grid_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*views)[3], int count);
// Two w x h RGBA images, left first, rows top first; 1 when both were read.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* out);
int gl_renderer_stereo_set_presentation(int mode);
int gl_renderer_local_pair_set_presentation(int mode);
int gl_renderer_local_grid_set_presentation(int mode);
int gl_renderer_local_triple_set_presentation(int mode);
// PNG dumps of published pairs into a folder a debug client names: count pairs from now (at most 100).
void gl_renderer_stereo_dump_arm(const char* folder, int count);
struct GlStereoCapture {
  uint64_t pair_id, guest_cycle;
  uint32_t width, height;
  int32_t view_offset[2][3];
};
int gl_renderer_stereo_capture_records(GlStereoCapture* out, int maximum);
struct GlStereoDiag {
  uint64_t pair_id, guest_cycle, presents;
  uint32_t valid, staged_mask, mode, width, height;
};
void gl_renderer_stereo_diag(GlStereoDiag* out);
