// State the render transaction and the mod-facing entry points share (emulator thread only).
#pragma once
#include <cstdint>
#include <cstring>

#include "render/pass/render_pass.h"
#include "render/pass/stereo_shed_policy.h"

struct PassModuleState {
  RenderPassStats stats;
  RenderPassAttempt attempt;
  RenderStereoStats stereo = [] {
    RenderStereoStats s{};
    s.last_eye = -1;
    return s;
  }();
  CPUState* checkpoint_cpu = nullptr;
  CPUState* pass_cpu = nullptr;  // the CPU record of the running callback
  bool abort_armed = false;      // the callback runs and may be left by PassAbort
  int device_read_fault = 0;
  int restored_valid = 0;     // the machine is as the last restore left it (see the transaction)
  int baseline_enabled = -1;  // eye checkpoint reuse: -1 unread, else PSX_STEREO_BASELINE
  int nesting = 0;
  uint64_t plan_serial = 0;
  uint32_t plan_period = 0;
  int open_generation = 0;
  int netplay_allowed = 0;
  int local_scope = 0;
  int capture_only = 0, capture_pair = 0;
  int baseline_ready = 0;
  int pair_busy = 0;
  int sub_eye = -1;
  uint8_t sub_open[33] = {};
  uint64_t sub_ticks[33] = {};
  StereoShedPolicy shed = [] {
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    return p;
  }();
  int shed_geom_valid = 0;
  uint32_t shed_period = 0, shed_w = 0, shed_h = 0;
  double shed_xr_budget_ms = 0;
  void sub_open_clear() { std::memset(sub_open, 0, sizeof(sub_open)); }
};
extern PassModuleState g_rp;

// The non-local exit of a faulting callback: thrown by the watchdog or the device-read guard from
// inside guest code and caught by the transaction, so every guest frame in between unwinds normally.
struct PassAbort {};

// The attempt, with its reason, becomes the last failure.
void render_pass_copy_failure(const char* reason);
