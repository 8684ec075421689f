// The OpenGL wide surfaces before they land (weak): no wide target.
#include "render/wide/wide_state.h"

// Defines the shared variables of the wide surfaces and drawing calls that do nothing. The
// variables start at zero except the surface bases and the two phase settings, and no function
// here changes them afterwards.
#define TV_WEAK __attribute__((weak))

TV_WEAK int g_wide_cur = 0, g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;
TV_WEAK int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
TV_WEAK uint32_t s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
// Each of the four bases starts at -1, which keeps an unset slot distinct from a base of 0;
// s_wide_as has no initialiser and so starts at zero.
TV_WEAK int s_wide_base[4] = {-1, -1, -1, -1}, s_wide_as[4];
TV_WEAK int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
TV_WEAK int s_wide_suppress = 0;
TV_WEAK int g_ws_bd_stretch_on = 0, g_ws_bd_stretch_pct = 0;
TV_WEAK int g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;

// The three names are written without a null check, so the caller must pass valid pointers; they
// read 0 alongside the 0 return.
TV_WEAK int wide_alloc_surface(int, uint32_t* texture, uint32_t* renderbuffer, uint32_t* framebuffer) {
  *texture = *renderbuffer = *framebuffer = 0;
  return 0;
}
TV_WEAK void wst_rebuild(int, int) {}
TV_WEAK void wide_blit_center(uint32_t, int) {}
TV_WEAK void glb_wide_configure(int, int) {}
TV_WEAK void glb_wide_set_view(int, int, int, int) {}
TV_WEAK void glb_wide_set_target(int) {}
TV_WEAK void glb_wide_disable_target() {}
TV_WEAK void glb_wide_clear(int, int, int, uint16_t) {}
TV_WEAK void glb_wide_clear_margins(int, int, int, uint16_t, int) {}
TV_WEAK void glb_wide_feedback_rect(int, int, int, int, int, int, int, int, int, int, int, int) {}
