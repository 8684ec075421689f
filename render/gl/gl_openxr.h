// The OpenGL side of the VR interface (render/pass/psx_openxr.h): the mod entry points, which refuse
// while a render pass is open (and in a few more cases) before forwarding, and the two copy callbacks a
// headset frame end runs: an eye of the current stereo set, with up to two mod surfaces composited
// into it in 3D, or the window's native picture, each into a headset image in the encoding it needs.
// With the runtime compiled out no session starts, so the callbacks are never called by the program.
#pragma once
#include <cstdint>

#include "render/pass/psx_openxr.h"

// Mod entry points; every refusal is 0 without a message.
int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter();
int psx_mod_openxr_quad();
int psx_mod_openxr_surface(const PsxOpenXrSurface* surface);
// The flat native picture in the headset: distance 0.25..20 m (0 switches it off), width up to 10 m,
// 1..65536 world units per metre.
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter);
int psx_mod_openxr_begin(int width, int height, double units_per_meter);
int psx_mod_openxr_view(int index);
int psx_mod_openxr_input(PsxOpenXrInput* out);
int psx_mod_openxr_hands(PsxOpenXrHands* out);
// Submits the current stereo set only when a new one was published since the frame began.
int psx_mod_openxr_end(int submit);

// Copy callbacks (GL context held): 1 when the headset image was written.
int openxr_copy_eye(int eye, unsigned texture, int width, int height);
int openxr_copy_native(void* context, unsigned texture, int width, int height);

// The OpenGL back-end's own: the native-surface settings the presentation reads and marks (rect in
// window pixels, bottom-left origin), the pair a headset frame began with, and the drawing steps.
extern int s_native_surface_enabled, s_native_surface_pending;
extern double s_native_surface_distance, s_native_surface_width, s_native_surface_units;
extern int s_native_surface_rect[4];
extern uint64_t s_xr_begin_pair;
// Draws texture over (0, 0, width, height) of the bound draw framebuffer; flip puts texture row 0 at
// the top. GL state is left as found. 1.
int openxr_color_draw(unsigned texture, int width, int height, int flip, int linear, float gamma);
// Composites the stored surfaces into the current set's eye image; 0 only when the program failed.
int openxr_surface_draw(int eye);
// Deletes the programs, buffers and textures, which belong to the context about to go.
void gl_openxr_free_objects();
// The submit flag a frame end passes on (1 only for a set published since the begin).
int openxr_end_submit(int submit);
