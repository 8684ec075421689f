// The OpenXR readiness receipt: when PSX_OPENXR_READY_FILE names a file that does not exist yet, one
// JSON receipt per OpenXR session says the game is on screen in the headset ("ready") or that the
// requested start-up state load failed. Emulator thread only.
#pragma once

#include <cstdint>

#include "render/pass/psx_openxr.h"  // the statistics the receipt reads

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
// Tests: replaces the millisecond clock of the retry after a failed write (null restores SDL's).
void openxr_ready_set_clock(uint64_t (*now_ms)());
