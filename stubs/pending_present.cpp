// Presentation, the on-screen display's overlay pictures and movie replacement before they land
// (weak): nothing is presented, no picture is shown, no step is pending.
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

TV_WEAK int present_vram_impl(int, int, int, int, int, int) { return 0; }
TV_WEAK int present_wide_fbo_impl(int, int, int, int) { return 0; }
TV_WEAK int s_dyn_pending = 0;
TV_WEAK int dyn_apply(int) { return 0; }
TV_WEAK int host_osd_volume_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int host_osd_rec_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int psx_host_menu_overlay_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int host_osd_needs_present() { return 0; }
TV_WEAK int host_osd_present_done() { return 0; }
TV_WEAK void gpu_fmv_hd_reset_tracking() {}
