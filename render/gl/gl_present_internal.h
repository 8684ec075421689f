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
// After the picture is drawn: latency marks around the swap, one more swapped present.
void present_swap();
// A dynamic-resolution step waiting for a present, taken where the caller may touch GL.
void present_take_dyn_step();
// Forgets what is on screen: the last path, and the next presents are forced.
void present_forget(int forced);
// Frees the presents' own GL objects (the context is about to go).
void present_free_objects();

// ---- Display read-back and the present timing (gl_swap.cpp, gl_diag.cpp) ----
// VRAM rectangle (x, y, w, h) at the output scale s as 0xAARRGGBB words with alpha 0xFF, rows
// stride_bytes apart (out row 0 is VRAM line y); the window tiles in window mode. The pixels written
// (s·w x s·h); 0 on any bound, stride, room or source problem, with nothing written.
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int stride_bytes, int max_pixels, int* out_w,
                         int* out_h);
// Brackets every present, skipped ones included.
void gl_perf_present_enter();
void gl_perf_present_exit(int wide);
