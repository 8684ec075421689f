// Presentation's shared state and helpers: the present program and the quad it draws, the present
// settings, the window fit, the last-present record with the skip rule's dirty map, the hold image,
// the present ring and the swap with on-screen images. Not for use outside render/gl.
#pragma once
#include <cstdint>

#include "render/gl/gl_internal.h"

// ---- Present program and quad (gl_present_program.cpp) ----
// Uniform locations of the present program; below 0 means absent, and an absent one is not set.
struct GlPresentUniforms {
  GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma, chroma, scanline, scan_strength, scan_lines, scan_scale;
};
extern GlPresentUniforms s_present_u;
void present_locate_uniforms();  // after the program is built; all -1 without it
// The window framebuffer, scissor, blending, stencil and depth test off, the viewport, the texture
// on unit 0 with its filter, and the program with gamma and no sharpening, chroma or scanlines; the
// caller sets the rest and draws.
void present_program_begin(GLuint texture, int linear, float gamma, int vx, int vy, int vw, int vh);
void present_uv_rect(float s0, float t0, float s1, float t1);
void present_chroma(int on, int tex_w, int tex_h);
void present_program_draw();  // one triangle; the program and vertex array unbound afterwards
// Draws texture rectangle (sx, sy, sw, sh) of a tex_w x tex_h texture (in the units of sx..sh) into
// viewport (vx, vy, vw, vh) of the window. vram_layout: row sy at the top (VRAM and CPU pictures);
// otherwise the image's first row is its bottom row (window copies). scale: the source's internal
// scale, which sets the texel inset and the area test.
void present_target_quad(GLuint texture, float sx, float sy, float sw, float sh, int linear, float tex_w, float tex_h,
                         int vx, int vy, int vw, int vh, int vram_layout, int apply_gamma, int scale);
void present_set_sharp(int mode, int tex_w, int tex_h, int view_w, int view_h);
void present_set_scanline(int src_lines, int view_h, float lines);
void present_bezel(int win_w, int win_h);  // the bezel over the whole window, pictures go over it
// Whether present_target_quad draws this quad with area resolve (scale above 1 and the source more
// than 1.25 source pixels per window pixel on an axis).
int present_area_mode(float sw, float sh, int vw, int vh, int scale);

// ---- Present settings (gl_present_settings.cpp) ----
float present_gamma_clamp(float gamma);  // not finite 1, 0.5..3, within 0.005 of 1 exactly 1
// The wide aspect fit with the GPU's limit and the internal scale given (see gl_renderer_fit_wide_aspect).
int present_wide_aspect_fit(int native_w, int* num, int* den, int max_dim, int scale);
extern int s_scanline_on, s_fmv_chroma, s_present_d24;
extern float s_scanline_strength, s_present_gamma;
extern unsigned s_fmv_filter_cfg;  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
extern uint64_t s_fmv_chroma_frames;
extern GLuint s_bezel_tex;

// ---- Window fit and the VBlank presents (gl_present.cpp) ----
struct GlViewport {
  int x, y, w, h;  // window pixels, bottom-left origin
};
// The window's drawable size in pixels (0 x 0 without a window).
void present_window_size(int* w, int* h);
GlViewport present_fit_aspect(int win_w, int win_h, int num, int den);
GlViewport present_fit_4_3(int win_w, int win_h);
// Display aspect, or a 4:3 box when force_4_3 is set.
GlViewport present_fit(int win_w, int win_h, int force_4_3);
// A CPU picture of 1..191 lines keeps the height it would have inside a 240-line frame, centred.
GlViewport present_fit_short(GlViewport v, int lines);
// The present dirty map: any 16 x 16 tile of the VRAM rectangle dirty; the map cleared over it.
int present_tiles_dirty(int x, int y, int w, int h);
void present_tiles_clear(int x, int y, int w, int h);
// Whether the on-screen display needs a present (the recorded snapshot on the render thread).
int ov_needs_present();
// The stereo or split-view layout of view i of n views in the box (vx, vy, vw, vh).
GlViewport present_view_rect(GlViewport box, int views, int i);

// Texture of CPU pictures and its current size.
extern int s_present_w, s_present_h;
// The last present: its rectangle (wide: x the wide base, w the wide width), its path (0 VRAM,
// 1 wide, 2 CPU picture, 3 blank, 5 stereo or split views, -1 none), and presents still forced.
extern int s_last_dx, s_last_dy, s_last_dw, s_last_dh, s_last_present_path, s_force_present_remaining;
extern uint64_t s_probe_swap, s_probe_skip, s_stereo_presents;
// The last VRAM present rectangle relative to the display origin (emulator thread).
extern int s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;
// The VRAM and wide-surface presents proper, on the thread that holds the context (gl_present.cpp);
// the render thread's present records run them.
int present_vram_impl(int x, int y, int w, int h, int smooth, int force_4_3);
int present_wide_fbo_impl(int base_x, int y, int h, int smooth);
// After the picture is drawn: latency marks around the swap with on-screen images, one more swapped
// present.
void present_swap();
void present_count_forced();  // one forced present fewer
// A dynamic-resolution step waiting for a present, taken where the caller may touch GL.
void present_take_dyn_step();

// ---- Dynamic resolution (gl_dynres.cpp) ----
// Switch on, a step waiting for the next present (0 none), and each wide surface's used lines
// (y0..y1, empty when y1 <= y0), which wide presents widen.
extern int s_dyn_on, s_dyn_pending;
extern int s_dyn_wide_y0[4], s_dyn_wide_y1[4];
// Host cost ledger: idle, render-pass cost, blended-present and swap ticks, blended presents, swaps.
extern uint64_t s_dyn_ledger[6];
extern uint64_t s_dyn_last_swap_ticks;
// Builds the step programs and the 1x surface once; 0 when one cannot be made.
int dyn_resources();
// A step to scale s on the context holder: 1 applied or nothing to do, 0 refused or deferred.
int dyn_apply(int scale);
// The step the presents and the render thread's step record take (tests put a recorder in).
extern int (*g_dyn_apply)(int scale);
// Rectangle (x, y, w, h console pixels) of dst_fbo at new_scale from src_tex at (sx, sy) at old_scale,
// each console pixel's block kept aligned.
void dyn_rescale_rect(GLuint src_tex, int sx, int sy, int old_scale, GLuint dst_fbo, int x, int y, int w, int h,
                      int new_scale);
// The largest scale up to s (at most 32) whose target fits the texture limit and the memory budget.
int gl_live_scale_fit(int s, int max_dim, uint64_t budget);
void dyn_free_objects();  // the context is about to go; the switch is unprepared afterwards
void dyn_reset_stats();

// ---- Frame blending (gl_interp.cpp) ----
// The render-pass generations are forgotten (the scale changed).
void interp_drop_generations();
// Forgets the captured frames: blending restarts with one frame.
void interp_reset();
// Called by the VRAM and wide presents: 0 not handled, 1 a repeat of the current frame, 2 captured.
int interp_capture(GLuint fbo, int sx, int sy, int w, int h, int linear, int force_4_3, int wide, int origin_x,
                   int origin_y, int dirty);
// Shows the interval up to the next guest frame, waiting for each present's deadline.
void interp_present_source_interval();
// One blended present of two captures (mode 1 change-adaptive) at weight alpha, swapped.
int interp_present_pair(GLuint prev, GLuint curr, int mode, float alpha);
// The part of the cross-fade the coming interval covers.
void interp_phase(double* lo, double* hi);
// Whether the presents hand their frames to blending now (enabled, not suspended, no OpenXR session).
int interp_active();
extern GLuint s_interp_fbo;
extern int s_interp_cur, s_interp_w, s_interp_h;
// Frame blending on, its source (1 guest-frame capture) and rate, captured frames, source path (1 wide).
extern int s_interp_enabled, s_interp_source, s_interp_valid, s_interp_source_path;
extern double s_interp_source_hz;
void interp_free_objects();  // the context is about to go
// Forgets what is on screen: the last path and the hold image go, the whole dirty map is set, and the
// next presents are forced.
void present_forget(int forced);
// Frees the presents' own GL objects (the context is about to go).
void present_free_objects();

// ---- Hold image and present ring (gl_hold.cpp) ----
// Copies the window (before the on-screen images) into the hold image, as a window copy.
void hold_capture_drawable();
void hold_drop();
// The rectangle (x, y, w, h VRAM units at the output scale) of a framebuffer as the hold image, a
// native picture still to be fitted (frame blending's repeats); the window's picture size at most in
// window mode.
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear);
// A native picture (first row at the top) as the hold image: frame blending's current capture.
void hold_set_native(GLuint texture, int w, int h, int force_4_3, int linear);
void hold_free_objects();
// Records a present in the ring (kind 0 VRAM, 1 wide, 2 CPU picture, 3 blank, 5 stereo or split
// views; source rectangle and viewport), after the picture is drawn and before the swap.
void pres_record(int kind, int sx, int sy, int sw, int sh, GlViewport viewport);

// ---- Swaps, on-screen images, screenshots, display read-back and present timing (gl_swap.cpp) ----
// The on-screen images and host overlays over the finished picture, pending screenshots, the swap.
void gl_swap_with_osd();
// One B, G, R, A image (rows top first) scaled to draw_w x draw_h with its top-left corner at (x, y)
// from the window's top-left; squeezed into what is left of the window, not drawn when nothing is.
void gl_draw_osd_image(const uint32_t* pixels, int tex_w, int tex_h, int draw_w, int draw_h, int x, int y, int win_w,
                       int win_h);
void osd_free_objects();
// Where the on-screen images go in a W x H window (top-left origin): 0 message, 1 volume, 2 rewind
// strip, 3 menu, 4 recording badge, given their sizes and the strip's slide (0 hidden, 1 shown).
struct OsdRect {
  int x, y, w, h;
};
void osd_layout(int W, int H, const int w[5], const int h[5], float slide, OsdRect out[5]);
// The memory a screenshot burst keeps its frames in until it ends (512 MiB); a burst that would need
// more ends there, as when a frame cannot be allocated. Tests lower it.
extern uint64_t g_gl_burst_bytes_max;
extern uint64_t s_swaps_total;
extern double s_fg_swap_ema;  // seconds, smoothed, of swaps on the render thread
// VRAM rectangle (x, y, w, h) at the output scale s as 0xAARRGGBB words with alpha 0xFF, rows
// stride_bytes apart (out row 0 is VRAM line y); the window tiles in window mode. The pixels written
// (s·w x s·h); 0 on any bound, stride, room or source problem, with nothing written.
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int stride_bytes, int max_pixels, int* out_w,
                         int* out_h);
// Brackets every present, skipped ones included (gl_present_perf.cpp); the setup at context creation
// decides whether presents are profiled.
void gl_perf_present_enter();
void gl_perf_present_exit(int wide);
void gl_perf_setup();

// ---- Post-processing (gl_postfx.cpp) ----
// Whether a present runs post-processing: bloom on, a user preset set, or post anti-aliasing on.
int postfx_active();
// Runs the stages over window rectangle (x, y, w, h). rebuild: remake the mask and depth maps from the
// noted source; real: a real frame (anti-aliasing runs, history is kept, nothing is reused).
void postfx_present(int rebuild, int real, int x, int y, int w, int h);
// Where this frame's picture came from: region (x, y, w, h) of logical size lw x lh of the texture drawn
// into fbo. Serves the next postfx_present only.
void postfx_note_source(GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh);
// The centre 4:3 region of a wide present, drawn once into the high-resolution target: its own
// scene source, mapped over the window span x0..x1 (fractions of the presented width).
void postfx_note_center(GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh, float x0, float x1);
// The texel rectangle (x0, y0, x1, y1) of a logical region of a texture; its level-0 size out.
void pfx_rect_px(GLuint tex, int x, int y, int w, int h, int* rect, int lw, int lh, int* tw, int* th);
// Creates *tex when 0 and sizes level 0: format 1 RGBA16F, -2 R32F, -1 R8, other RGBA8.
void pfx_tex_alloc(GLuint* tex, int w, int h, int format, int nearest);
// The GL objects go with the context; settings and live uniforms stay.
void postfx_free_objects();
// Stage indices of the last postfx_present call in the order they completed (at most 4); gives the count.
int postfx_last_stages(int* out);
