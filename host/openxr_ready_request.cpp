// The start-up load request the readiness receipt follows, apart from the receipt itself so the
// host driver can record it without the receipt's per-VBlank work.
#include "host/openxr_ready.h"
#include "state/savestate.h"

OpenxrReadyLoadRequest g_openxr_ready_load_request = {0, 0, 0, -1, nullptr};
uint64_t g_openxr_ready_execution_generation = 0;

void openxr_ready_execution_started() {
  if (++g_openxr_ready_execution_generation == 0) g_openxr_ready_execution_generation = 1;
}

void openxr_ready_record_load_request(int slot, const char* error) {
  OpenxrReadyLoadRequest& r = g_openxr_ready_load_request;
  if (++r.serial == 0) r.serial = 1;
  r.execution = g_openxr_ready_execution_generation;
  SavestateStatus st{};
  savestate_get_status(&st);
  r.status_generation = st.generation;
  r.slot = slot;
  r.error = error;
}
