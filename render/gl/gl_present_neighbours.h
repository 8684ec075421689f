// What presentation and the render thread's present and dynamic-resolution records call of dynamic
// resolution, of the on-screen display and menus (the five overlay pictures) and of movie
// replacement. stubs/pending_present.cpp holds idle stand-ins (weak) until those modules land.
#pragma once
#include <cstdint>

// Dynamic resolution: a step waiting for the next present (0 none) and the step itself (1 applied
// or nothing to do, 0 refused or deferred).
extern int s_dyn_pending;
int dyn_apply(int scale);

// Overlay pictures, B, G, R, A bytes per pixel, rows top first: 1 while shown, else 0. The message
// picture (host_osd_image) and the rewind strip (psx_rewind_overlay_image) are declared by their
// owners' headers.
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
int host_osd_rec_image(const uint32_t** pixels, int* width, int* height);
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
int host_osd_needs_present();  // carried in every present record
int host_osd_present_done();   // after each recorded present; whether anything is still shown

void gpu_fmv_hd_reset_tracking();  // the next movie picture is matched afresh
