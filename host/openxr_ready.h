// The OpenXR readiness receipt: when PSX_OPENXR_READY_FILE names a file that does not exist yet, one
// JSON receipt per OpenXR session says the game is on screen in the headset ("ready") or that the
// requested start-up state load failed. Emulator thread only.
#pragma once

#include <cstdint>

// The OpenXR statistics the receipt reads (the VR module's; not built here: all zero, "not_compiled").
struct PsxOpenxrStats {
  int session_active;
  uint32_t running, tracking;
  uint64_t submitted, empty, failures;
  uint64_t session_generation, submitted_session_generation;
  char error[64];  // the last failure
  // What the debug server's OpenXR commands print besides.
  uint32_t compiled, enabled, initialized, state, frame_open;
  int32_t result, last_failure_result;
  const char* stage;    // null until an enable attempt
  const char* runtime;  // the runtime's name; null without one
  uint64_t view_flags, waits, predicted_time;
  double ipd_m, origin_up_dot, units_per_meter;
  uint32_t origin_inversion_streak, origin_ambiguous;
  uint64_t gl_version, min_gl_version, max_gl_version;
  int64_t swapchain_format;
  uint32_t submitted_layer, submitted_source, submitted_surfaces;
  uint64_t quad_submitted, native_submitted, submitted_native_frame, losses, surface_uploads, surface_failures;
  double quad_distance_m, quad_width_m, quad_height_m;
  uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
  struct Eye {
    double position_m[3], orientation_xyzw[4], fov_lrud[4];
    int32_t rotation_q12[9], translation[3], projection_q16[4];
  } eyes[2];
};
void psx_openxr_stats(PsxOpenxrStats* out);
int psx_openxr_session_active();  // an OpenXR session runs (the render thread stays off meanwhile)

// The start-up load request as the host driver recorded it (host/openxr_ready_request.cpp).
struct OpenxrReadyLoadRequest {
  uint64_t serial;     // counts requests, never 0 once one came
  uint64_t execution;  // the execution generation it belongs to
  uint32_t status_generation;
  int slot;            // -1 when invalid
  const char* error;   // null when queued
};
extern OpenxrReadyLoadRequest g_openxr_ready_load_request;
extern uint64_t g_openxr_ready_execution_generation;  // advanced as each guest execution starts, never 0
void openxr_ready_execution_started();
// The outcome of the start-up load request: error null when queued, else "state_load_request_invalid",
// "state_load_unavailable_netplay" or "state_load_request_refused".
void openxr_ready_record_load_request(int slot, const char* error);
void openxr_ready_report_tick(uint64_t frame);
