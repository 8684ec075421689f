// The presentation's own settings: scanlines and movie chroma smoothing. The host sets them at start
// and from menus; the presenter reads them when it draws the window.
#pragma once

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
