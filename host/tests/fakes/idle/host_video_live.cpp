// Idle host (see sw_present.cpp): default video settings, nothing applies live.
#include <initializer_list>

#include "debug/debug_neighbours.h"
#include "host/host_video_settings.h"

void psx_video_current(PsxHostVideoSettings* out) {
  if (out) *out = PsxHostVideoSettings{};
}
uint32_t psx_video_apply_live(const PsxHostVideoSettings*) { return 0; }
void psx_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* live_failed) {
  for (int32_t* out : {ir, ss, live_capable, live_failed})
    if (out) *out = 0;
}
