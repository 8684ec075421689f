// The presentation's own settings: display aspect, scanlines, gamma, movie filter and chroma
// smoothing, the 24-bit flag and the bezel; the host sets them at start and from menus, the
// presenter reads them when it draws the window. Also the wide aspect fit the host asks before it
// configures widescreen, and the capture of the displayed area at internal resolution. The values
// outlive the GL context; the bezel texture lives with it.
#pragma once

#include <cstddef>
#include <cstdint>

// Scanlines on or off with their strength, kept within 0..1.
void gl_renderer_set_scanlines(int on, float strength);
// On or off; writes the strength when `strength` is not null.
int gl_renderer_get_scanlines(float* strength);

// Chroma smoothing of 24-bit movie frames; returns the value stored (0 or 1).
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing();
// Frames presented with chroma smoothing so far.
uint64_t gl_renderer_fmv_chroma_frames();

// The display aspect pictures are fitted to (and window-mode captures sized by); a value at or below
// 0 resets it to 4:3.
void gl_renderer_set_display_aspect(int num, int den);

// Gamma of every present: not finite gives 1, kept within 0.5..3, within 0.005 of 1 becomes 1. A
// change forces the next two presents.
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma();

// The filter of CPU pictures with smoothing on: 0 nearest, 1 bilinear, 2 sharp, 3 bicubic; larger
// values are ignored.
void gl_renderer_set_fmv_filter(unsigned mode);
// Whether the next CPU picture is a 24-bit (movie) frame; the host says so before each one.
void gl_renderer_note_present_depth24(int flag);

// Tightly packed RGBA rows, first row at the top, drawn behind letterboxed pictures. The previous
// bezel always goes; an empty image leaves none and answers 1; 0 without a ready renderer or when
// the texture cannot be made.
int gl_renderer_set_bezel(const void* rgba, int w, int h);
int gl_renderer_has_bezel();

// A wide surface of native_w columns widened to num:den must fit the GPU's texture limit at the
// internal scale: 0 when it fits (or the renderer is not ready) and num:den is kept; 1 when num:den
// was narrowed to what fits (4:3 at the least).
int gl_renderer_fit_wide_aspect(int native_w, int* num, int* den);

// Whether mod texture banks can be drawn: the renderer ready, no HD-native authority, and dual CPU
// authority off unless an online mod profile requires banks.
int gl_renderer_texture_banks_supported();

// Movie replacement's debug JSON (members without braces) into buf.
void gl_renderer_fmv_hd_debug_json(char* buf, size_t size);

// VRAM rectangle (x, y, w, h) at the internal scale s as opaque ARGB, rows s·w pixels apart, into
// out (out_bytes long); the software rasterizer's read when the GL read refuses. The number of
// pixels written; 0 when the whole picture does not fit out_bytes or the arguments are empty.
int gl_renderer_capture_display_hires(uint32_t* out, int out_bytes, int x, int y, int w, int h);
