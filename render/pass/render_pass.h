// Render passes: the game's own drawing code re-run off the guest timeline to draw an extra image (an
// in-between frame, a local player's view, a stereo eye, a split-screen view), after which the whole
// machine is put back exactly as it was. Emulator thread only.
#pragma once
#include <cstdint>

#include "runtime/core/gte.h"
#include "runtime/core/psx_abi.h"

// Pass kinds (the last argument of render_transaction): -1 frame pass, -2 local view, 0 and 1 the
// eyes of a stereo pair, 2..5 the views of a local pair, grid or triple.
constexpr int kPassKindFrame = -1;
constexpr int kPassKindLocalView = -2;

// The pass request (caller-owned). struct_size at least 16.
struct PsxRenderPassDesc {
  uint32_t struct_size;
  uint32_t alpha_q16;  // frame pass: phase 1..65535; stereo and split views: frame period 1..8
  uint16_t x, y, w, h;
};
// Non-zero means the image was drawn.
typedef int (*PsxRenderPassFn)(CPUState* cpu, void* user, uint32_t alpha_q16);
typedef int (*PsxRenderEyeFn)(CPUState* cpu, void* user, uint32_t eye);

// What the OpenGL side reports of a begin (its first field a reason text, its third a status).
struct GlPassBeginDiag {
  const char* reason;
  const char* resource;
  uint32_t status, fbo_status, gl_error_before, gl_error;
  int active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
  int requested_w, requested_h, capture_w, capture_h;
  int generation_rect[4];
};

struct RenderPassAttempt {
  const char* reason;  // static text, null until a failure
  uint64_t attempt, plan, guest_cycle;
  uint32_t status, alpha_q16, struct_size;
  uint16_t x, y, w, h;
  GlPassBeginDiag gl;
};

struct RenderPassStats {
  uint64_t plans, planned, wanted, refused, pass_attempts, argument_refused, status_refused, begin_refused,
      checkpoint_refused;
  RenderPassAttempt last_failure;
  uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
  uint32_t last_device_read, last_device_read_width;
  uint64_t nesting_repairs;
  char last_abort_detail[192];
  uint64_t verify_checks, verify_mismatch, spans, span_failures;
  uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
  double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
  uint64_t guest_cycles_last;
  int32_t disabled, watchdog_fired;
};

struct RenderStereoStats {
  uint64_t attempts, pairs, refused, failed, shed, last_pair_id, last_guest_cycle;
  uint64_t eye_cycles[4], eye_hashes[4];
  int32_t eye_view[4][3];
  double last_pair_ms, avg_pair_ms;
  int32_t last_eye;
  const char* last_failure;
  uint64_t last_failed_attempt, retained_pair_id;
  int32_t last_failed_eye;
  const char* last_failed_reason;
  uint64_t shed_streak, shed_streak_max;
  uint32_t shed_streak_ms;
  uint64_t stale_frames, budget_resets;
  double budget_ms;
  uint32_t budget_source;  // 0 frame period, 1 VR host, 2 environment
  uint64_t last_pair_age_ms;
  int32_t shedding;
  uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
};

// 1 when the image was drawn and the machine rolled back cleanly, else 0. Never throws.
int render_transaction(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderPassFn callback, void* user,
                       int kind);
// 0 when a transaction of the status class may start now (0 frame pass, 1 eye, 2 local view, 3 split
// view), else the refusal: 3 disabled for the session, 4 online play, re-simulation, the self-check,
// rewind or lockstep, 5 fast-forward, 6 busy, or the OpenGL side's own code.
int transaction_status(int status_class);
// Called by every device-register read of the bus during a pass: 1 lets it proceed.
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width);
RenderPassStats* render_pass_get_stats(RenderPassStats* out);
void render_stereo_get_stats(RenderStereoStats* out);
int render_pass_verification_enabled();
// Statistics, stereo state, the shed policy (read again from its environment) and frame tracing
// start over for a new run.
void render_pass_reset_session();

// Mod-facing entry points.
int psx_mod_render_pass_status();
int psx_mod_render_stereo_status();
int psx_mod_render_local_view_status();
int psx_mod_set_render_pass_netplay(int on);
int render_pass_netplay_enabled();
int psx_mod_set_render_pass_flip(uint32_t v);
int psx_mod_set_stereo_presentation(uint32_t mode);
int psx_mod_set_local_pair_presentation(int mode);
int psx_mod_set_local_grid_presentation(int mode);
int psx_mod_set_local_triple_presentation(int mode);
void psx_mod_stereo_reset_budget();
void psx_mod_stereo_set_budget_ms(double ms);
int psx_mod_local_view_scope();
int psx_mod_render_pass(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderPassFn callback, void* user);
int psx_mod_render_local_view(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderPassFn callback,
                              void* user);
// Both eyes (views) drawn and published: 1. desc->alpha_q16 carries the frame period (1..8).
int psx_mod_render_stereo(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderEyeFn eye, void* user);
int psx_mod_render_local_pair(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderEyeFn eye, void* user);
int psx_mod_render_local_grid(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderEyeFn eye, void* user);
int psx_mod_render_local_triple(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderEyeFn eye, void* user);
// Both eyes of a stereo pair drawn by `callback` (left user, then right user) and read back into out as
// two w x h RGBA images, left first, rows top first; out_size at least w x h x 8. 1 when both were read.
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderPassFn callback,
                                     void* left_user, void* right_user, uint8_t* out, uint32_t out_size);
// Plans the frame passes of a span of `period` guest frames (1..8) starting `offset` frames (0..8) after
// the interpolation schedule's next frame: the phases (Q16) into out; 0 when none.
int psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* out, uint32_t capacity);
// The request of psx_mod_render_pass_frame (struct_size at least 20).
struct PsxRenderFrameDesc {
  uint32_t struct_size;
  uint32_t period;  // guest frames of the span, 1..8
  uint32_t offset;  // guest frames from the schedule's next frame to the span start, 0..8
  uint16_t x, y, w, h;
};
// Plans one frame span and runs its frame passes; the passes drawn.
int psx_mod_render_pass_frame(CPUState* cpu, const PsxRenderFrameDesc* request, PsxRenderPassFn callback,
                              void* user);
// Frame interpolation from render-pass images at the rate the mod option names ("display" or a number
// of presents per second); flip as psx_mod_set_render_pass_flip. 1 when interpolation was set.
int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option, uint32_t flip);
// In-pass helpers: only while a pass runs.
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
// The render pose (GTE projection) for the rest of the pass; 0 and nothing changed for a pose out of range.
int psx_mod_render_view(const PsxGteRenderPose* pose);
void psx_mod_frame_trace_stage_begin(uint32_t stage);
void psx_mod_frame_trace_stage_end(uint32_t stage);
// A plug-in's note in the open frame-trace record (marked as a note); whether a record is open.
int psx_mod_frame_trace_note(const char* text);
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop);
