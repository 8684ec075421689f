// Dynamic resolution, the on-screen display's overlay pictures and movie replacement before they
// land (weak): no picture is shown, no step is pending. Also the host's present cadence for programs
// that run the OpenGL back-end without the host's frame loop: vsync never owns it.
#include "host/frame_pacing.h"
#include "render/gl/gl_present_neighbours.h"

#define TV_WEAK __attribute__((weak))

namespace {

int no_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

}  // namespace

TV_WEAK int s_dyn_pending = 0;
TV_WEAK int dyn_apply(int) { return 0; }
TV_WEAK int host_osd_volume_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int host_osd_rec_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int psx_host_menu_overlay_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int host_osd_needs_present() { return 0; }
TV_WEAK int host_osd_present_done() { return 0; }
TV_WEAK void gpu_fmv_hd_reset_tracking() {}
TV_WEAK int psx_present_vsync_owns_cadence() { return 0; }
