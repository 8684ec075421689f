// What keeps the render thread ineligible besides the renderer's own state: an HD upload window
// under HD-native authority (slot 44), frame blending, and an OpenXR session.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/pass/psx_openxr.h"

namespace {
int s_rth_a0_open = 0;  // an HD upload window is open; emulator thread only
}  // namespace

void rtb_vram_upload_open(int open) {
  s_rth_a0_open = open != 0;
  // The render thread's private copy must not miss the upload the HD code is about to track.
  if (s_rth_a0_open && s_hd_native_authority) gl_rth_guard("hd_upload");
  if (!s_rth_a0_open && s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

void rth_upload_window_reset() { s_rth_a0_open = 0; }

int rth_inputs_eligible() {
  return !(s_hd_native_authority && s_rth_a0_open) && !gl_interp_enabled() && !psx_openxr_session_active();
}
