// The mod-facing entry points of render passes: status, setters, single passes, stereo pairs and local
// split views, and the helpers a running pass may call.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diag/frame_trace.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/host_time.h"
#include "render/pass/pass_state.h"
#include "render/pass/render_pass.h"
#include "render/pass/render_pass_internal.h"
#include "runtime/core/gte.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/dirty_ram_span.h"

namespace {

// Mod calls arrive here and become render transactions: single passes go through almost directly,
// while stereo pairs and split views share render_views. That function checks the request, lets
// the shed policy skip a stereo pair, draws each view over an unchanged machine and publishes only
// a complete set. Counters, shed state and the busy flag live in g_rp, so a second set cannot
// start inside a running one. The pose, offset and guest-span helpers work only while a pass is
// active and return 0 otherwise.
struct StereoEyeCall {
  PsxRenderEyeFn fn;
  void* user;
  uint32_t eye;
};

// Adapts an eye callback to the pass signature: the transaction's phase argument is dropped and
// the eye index comes from the record instead.
int stereo_eye_draw(CPUState* cpu, void* record, uint32_t) {
  StereoEyeCall* call = static_cast<StereoEyeCall*>(record);
  return call->fn(cpu, call->user, call->eye);
}

void flush_pending_cycles() {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
}

// With no known tick frequency the raw tick count is returned, which avoids a division by zero.
double ticks_to_ms(uint64_t ticks) {
  const uint64_t f = gl_renderer_perf_frequency();
  return f ? double(ticks) * 1000.0 / double(f) : double(ticks);
}

enum class PairKind { Stereo, LocalPair, LocalGrid, LocalTriple };

// Time of the previous traced stereo call. The first traced one has no predecessor and records no
// interval.
bool traced_stereo_prev_valid = false;
int64_t traced_stereo_prev_ms = 0;

// The stereo pair and the three local split views: every view drawn by its own transaction over one
// unchanged machine, then published together.
int render_views(PairKind what, CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderEyeFn fn, void* user) {
  RenderStereoStats& ss = g_rp.stereo;
  // Tested before anything is counted: ss.attempts becomes the id of the published pair, so a
  // nested call from an eye callback must not advance it.
  if (g_rp.pair_busy) return 0;
  ++ss.attempts;
  ss.last_eye = -1;
  const bool stereo = what == PairKind::Stereo;
  const int views = what == PairKind::LocalGrid ? 4 : what == PairKind::LocalTriple ? 3 : 2;
  // The 16-bit fields are added as int, so the sums cannot wrap: x = 1000 with w = 24 just fits, w
  // = 25 is refused.
  if (!cpu || !desc || !fn || desc->struct_size < 16 || desc->w == 0 || desc->h == 0 || desc->alpha_q16 < 1 ||
      desc->alpha_q16 > 8 || desc->x + desc->w > 1024 || desc->y + desc->h > 512) {
    ++ss.refused;
    ss.last_failure = "arguments";
    return 0;
  }
  if (transaction_status(stereo ? 1 : 3) != 0) {
    ++ss.refused;
    ss.last_failure = "status";
    return 0;
  }
  const bool traced = stereo && psx_frame_trace_enabled();
  // Only a call whose open returned non-zero commits the record, on the shed path as well as at
  // the end.
  const int opened = traced ? psx_frame_trace_open() : 0;
  const uint64_t now = uint64_t(psx_host_mono_ms());
  if (traced) {
    // A clock that steps back gives 0 rather than a huge unsigned interval; a gap of 16 ms is
    // recorded as 16000.
    if (traced_stereo_prev_valid)
      psx_frame_trace_add(0, uint32_t(std::max<int64_t>(0, int64_t(now) - traced_stereo_prev_ms) * 1000));
    traced_stereo_prev_valid = true;
    traced_stereo_prev_ms = int64_t(now);
    psx_frame_trace_attempt(ss.attempts, 0, 0);
  }
  // Budget and geometry.
  const uint32_t period = desc->alpha_q16;
  uint32_t source = 0;
  ss.budget_ms = stereo_shed_budget_ms(g_rp.shed_xr_budget_ms, g_psx_vblank_cycles, period, &source);
  ss.budget_source = source;
  // Timings gathered for another size or period say nothing about this one, so the policy starts
  // over. The first geometry seen, or the first after psx_mod_stereo_reset_budget, also resets it
  // but is not counted in budget_resets.
  if (!g_rp.shed_geom_valid || g_rp.shed_period != period || g_rp.shed_w != desc->w || g_rp.shed_h != desc->h) {
    if (g_rp.shed_geom_valid && (g_rp.shed_w != desc->w || g_rp.shed_h != desc->h || g_rp.shed_period != period))
      ++ss.budget_resets;
    g_rp.shed_geom_valid = 1;
    g_rp.shed_period = period, g_rp.shed_w = desc->w, g_rp.shed_h = desc->h;
    stereo_shed_policy_reset(&g_rp.shed);
  }
  stereo_shed_policy_set_budget(&g_rp.shed, ss.budget_ms);
  if (stereo) {
    // A shed pair returns before the stage is reset or pair_busy is set. It counts as an attempt
    // and a stale frame, but neither as refused nor as failed. Split views never ask the policy.
    if (stereo_shed_policy_should_shed(&g_rp.shed, now)) {
      ++ss.shed;
      ++ss.stale_frames;
      ss.shed_streak = stereo_shed_policy_streak_sheds(&g_rp.shed);
      if (ss.shed_streak > ss.shed_streak_max) ss.shed_streak_max = ss.shed_streak;
      ss.shedding = 1;
      ss.shed_streak_ms = stereo_shed_policy_streak_ms(&g_rp.shed, now);
      if (traced) {
        psx_frame_trace_attempt(ss.attempts, uint32_t(ss.shed_streak), ss.shed_streak_ms);
        psx_frame_trace_flag(6);
        if (opened) psx_frame_trace_commit();
      }
      return 0;
    }
    if (ss.shedding)
      std::fprintf(stderr, "tessivane: stereo shed streak ended after %llu skipped, %u ms\n",
                   (unsigned long long)ss.shed_streak, ss.shed_streak_ms);
    ss.shedding = g_rp.shed.shedding;
  } else if (g_rp.shed.shedding) {
    std::fprintf(stderr, "tessivane: stereo shed streak ended after %llu skipped, %u ms\n",
                 (unsigned long long)ss.shed_streak, ss.shed_streak_ms);
  }

  // Must come before the cycle count is sampled: cycles still pending here could otherwise be
  // added between views and look like a changed machine.
  flush_pending_cycles();
  const uint64_t cycle0 = psx_get_cycle_count(), stores0 = g_guest_store_count;
  ss.last_failure = nullptr;
  std::memset(ss.eye_cycles, 0, sizeof(ss.eye_cycles));
  std::memset(ss.eye_hashes, 0, sizeof(ss.eye_hashes));
  RenderPassStats st;
  render_pass_get_stats(&st);
  // Starting values of the running totals, so that only aborts and mismatches from this set are
  // attributed to it.
  const uint64_t mismatch0 = st.verify_mismatch, aborted0 = st.aborted;
  gl_renderer_stereo_stage_reset();
  // The views get phase 0; the caller's alpha_q16 was the frame period and has already been used
  // for the budget.
  const PsxRenderPassDesc eye_desc{16, 0, desc->x, desc->y, desc->w, desc->h};
  StereoEyeCall call{fn, user, 0};
  ++g_rp.plan_serial;
  g_rp.pair_busy = 1;
  g_rp.baseline_ready = 0;
  const uint64_t t0 = gl_renderer_perf_ticks();

  for (int eye = 0; eye < views && !ss.last_failure; ++eye) {
    ss.last_eye = eye;
    // Each view has to start from the state the first one saw. A moved cycle or store count ends
    // the set before another view is drawn.
    if (psx_get_cycle_count() != cycle0 || g_guest_store_count != stores0) {
      ss.last_failure = "checkpoint_changed";
      break;
    }
    call.eye = uint32_t(eye);
    // Stereo eyes use kinds 0 and 1, split views start at 2: a triple runs as 2, 3 and 4.
    if (!render_transaction(cpu, &eye_desc, stereo_eye_draw, &call, stereo ? eye : 2 + eye)) {
      if (!ss.last_failure) {
        render_pass_get_stats(&st);
        ss.last_failure = st.aborted != aborted0 ? "eye_abort" : "eye_refused_or_discarded";
      }
    }
  }
  if (!ss.last_failure) {
    render_pass_get_stats(&st);
    // All views are compared with view 0. Hashes count only while verification is enabled; the
    // cycle counts are compared regardless.
    for (int eye = 1; eye < views; ++eye)
      if (ss.eye_cycles[eye] != ss.eye_cycles[0] || (render_pass_verification_enabled() && ss.eye_hashes[eye] != ss.eye_hashes[0]))
        ss.last_failure = "eye_checkpoint_mismatch";
    if (!ss.last_failure && st.verify_mismatch != mismatch0) ss.last_failure = "eye_checkpoint_mismatch";
  }
  ss.last_pair_ms = ticks_to_ms(gl_renderer_perf_ticks() - t0);
  if (!ss.last_failure) {
    // A local pair takes the same publish call as stereo, since the choice depends on the view
    // count alone; three or four views go to the grid.
    const int published = views == 2 ? gl_renderer_stereo_publish(ss.attempts, cycle0, ss.eye_view)
                                     : gl_renderer_local_grid_publish(ss.attempts, cycle0, ss.eye_view, views);
    if (!published) ss.last_failure = "pair_publish";
  }
  const bool ok = ss.last_failure == nullptr;
  const uint64_t done = uint64_t(psx_host_mono_ms());
  if (ok) {
    ++ss.pairs;
    ss.last_pair_id = ss.attempts;
    ss.last_guest_cycle = cycle0;
  } else {
    ++ss.failed;
    ss.last_failed_eye = ss.last_eye;
    ss.last_failed_attempt = ss.attempts;
    // The id of the last complete pair is kept for the statistics, and the stage is reset so that
    // views of the failed set do not stay in it.
    ss.retained_pair_id = ss.last_pair_id;
    ss.last_failed_reason = ss.last_failure;
    gl_renderer_stereo_stage_reset();
    ++ss.stale_frames;
  }
  if (stereo) {
    // Failed pairs are reported to the policy too, with their draw time.
    stereo_shed_policy_note_pair(&g_rp.shed, done, ok ? 1 : 0, ss.last_pair_ms);
    ss.avg_pair_ms = stereo_shed_policy_avg_ms(&g_rp.shed);
    ss.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&g_rp.shed, done);
    ss.shedding = g_rp.shed.shedding;
  } else {
    // Split views keep their own running average in the same field: an average of 10 ms and a new
    // set of 20 ms give 0.9 * 10 + 0.1 * 20 = 11 ms. The first value is taken whole.
    ss.avg_pair_ms = ss.avg_pair_ms > 0 ? 0.9 * ss.avg_pair_ms + 0.1 * ss.last_pair_ms : ss.last_pair_ms;
    ss.last_pair_age_ms = 0;
    ss.shedding = 0;
  }
  if (traced) {
    psx_frame_trace_add(1, uint32_t(ss.last_pair_ms * 1000));
    psx_frame_trace_result(ok ? 1 : 0, ok ? ss.attempts : 0, ok ? -1 : ss.last_eye, ss.last_failure);
    if (opened) psx_frame_trace_commit();
  }
  // No return lies between setting pair_busy and this line; a new early exit in that stretch would
  // have to clear it, or later sets would be turned away.
  g_rp.pair_busy = 0;
  return ok ? 1 : 0;
}

bool in_pass() { return g_psx_render_pass_active != 0; }

}  // namespace

int psx_mod_render_pass_status() { return transaction_status(0); }
// Reports busy during a pair even between its two transactions.
int psx_mod_render_stereo_status() { return g_rp.pair_busy ? 6 : transaction_status(1); }
int psx_mod_render_local_view_status() { return transaction_status(2); }

int psx_mod_set_render_pass_netplay(int on) {
  g_rp.netplay_allowed = on != 0;
  return 1;
}
int render_pass_netplay_enabled() { return g_rp.netplay_allowed; }

int psx_mod_set_render_pass_flip(uint32_t v) {
  if (v > 1) return 0;
  gl_renderer_pass_set_flip_shown(int(v));
  return 1;
}

int psx_mod_set_stereo_presentation(uint32_t mode) {
  return mode > 1 ? 0 : gl_renderer_stereo_set_presentation(int(mode));
}
int psx_mod_set_local_pair_presentation(int mode) { return gl_renderer_local_pair_set_presentation(mode); }
int psx_mod_set_local_grid_presentation(int mode) { return gl_renderer_local_grid_set_presentation(mode); }
int psx_mod_set_local_triple_presentation(int mode) { return gl_renderer_local_triple_set_presentation(mode); }

void psx_mod_stereo_reset_budget() {
  stereo_shed_policy_reset(&g_rp.shed);
  ++g_rp.stereo.budget_resets;
  // Makes the next render_views call store its geometry and reset the policy again, without
  // counting a second budget reset.
  g_rp.shed_geom_valid = 0;
  g_rp.shed_xr_budget_ms = 0;
}

// Zero, negative values, NaN and anything from 1000 up store 0, the same value the reset leaves.
void psx_mod_stereo_set_budget_ms(double ms) { g_rp.shed_xr_budget_ms = ms > 0 && ms < 1000 ? ms : 0; }

int psx_mod_local_view_scope() { return g_rp.local_scope; }

int psx_mod_render_pass(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderPassFn callback, void* user) {
  return render_transaction(cpu, desc, callback, user, kPassKindFrame);
}

int psx_mod_render_local_view(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderPassFn callback,
                              void* user) {
  ++g_rp.stats.local_attempts;
  if (desc && desc->struct_size >= 16 && desc->x + desc->w <= 1024 && desc->y + desc->h <= 512) {
    // The phase is cleared in a copy, so the caller's request stays as it was. Reading the whole
    // structure is covered by the struct_size test.
    PsxRenderPassDesc copy = *desc;
    copy.alpha_q16 = 0;
    return render_transaction(cpu, &copy, callback, user, kPassKindLocalView);
  }
  ++g_rp.stats.argument_refused;
  // This refusal never reaches render_transaction, so the failure record is filled in here, from
  // an empty attempt.
  g_rp.attempt = RenderPassAttempt{};
  g_rp.attempt.status = uint32_t(psx_mod_render_local_view_status());
  g_rp.attempt.reason = "arguments";
  g_rp.stats.last_failure = g_rp.attempt;
  return 0;
}

int psx_mod_render_stereo(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderEyeFn eye, void* user) {
  return render_views(PairKind::Stereo, cpu, desc, eye, user);
}
int psx_mod_render_local_pair(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderEyeFn eye, void* user) {
  return render_views(PairKind::LocalPair, cpu, desc, eye, user);
}
int psx_mod_render_local_grid(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderEyeFn eye, void* user) {
  return render_views(PairKind::LocalGrid, cpu, desc, eye, user);
}
int psx_mod_render_local_triple(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderEyeFn eye, void* user) {
  return render_views(PairKind::LocalTriple, cpu, desc, eye, user);
}

int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
  if (!in_pass()) return 0;
  const PsxGteRenderView v{x, y, z};
  gte_render_view_set(&v);
  return 1;
}

int psx_mod_render_view(const PsxGteRenderPose* pose) {
  // Everything is checked before gte_render_pose_set, so a refused pose leaves the current one in
  // force. The size test comes first because the later fields may not exist in a smaller
  // structure.
  if (!in_pass() || !pose || pose->size < sizeof(PsxGteRenderPose)) return 0;
  for (int32_t r : pose->rotation)
    if (r < -4096 || r > 4096) return 0;
  for (int32_t v : {pose->view_x, pose->view_y, pose->view_z})
    if (v < -65536 || v > 65536) return 0;
  if (pose->active != 0 && pose->active != 1) return 0;
  if (pose->reference_h > 65535) return 0;
  if (pose->active == 1 && (pose->focal_x <= 0 || pose->focal_y <= 0)) return 0;
  if (pose->double_mode != 0 && pose->double_mode != 1) return 0;
  if (pose->double_mode == 1) {
    for (double m : pose->matrix)
      if (!std::isfinite(m) || std::fabs(m) > 1.001) return 0;
    for (double t : pose->translation)
      if (!std::isfinite(t) || std::fabs(t) > 65536) return 0;
  }
  gte_render_pose_set(pose);
  return 1;
}

int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop) {
  if (!in_pass() || !cpu) return 0;
  if (dirty_ram_run_span(cpu, start, stop, 1000000)) {
    ++g_rp.stats.spans;
    return 1;
  }
  ++g_rp.stats.span_failures;
  return 0;
}

int psx_mod_frame_trace_note(const char* text) {
  psx_frame_trace_note(text);
  return psx_frame_trace_flag(kFrameTraceScene);
}

void psx_mod_frame_trace_stage_begin(uint32_t stage) {
  // Stages 0 to 32 match the 33 slots of sub_open and sub_ticks. A second begin for an open stage
  // restarts its time.
  if (g_rp.sub_eye < 0 || stage > 32) return;
  g_rp.sub_open[stage] = 1;
  g_rp.sub_ticks[stage] = gl_renderer_perf_ticks();
}

void psx_mod_frame_trace_stage_end(uint32_t stage) {
  if (g_rp.sub_eye < 0 || stage > 32 || !g_rp.sub_open[stage]) return;
  // Closing the slot first means a repeated end adds nothing, and an end without a begin is
  // ignored above.
  g_rp.sub_open[stage] = 0;
  psx_frame_trace_add(int(stage), uint32_t(ticks_to_ms(gl_renderer_perf_ticks() - g_rp.sub_ticks[stage]) * 1000));
}
