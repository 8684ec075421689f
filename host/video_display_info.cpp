// Facts about the window's resolution for the debug server, the scanline effect as the video
// settings hold it, and the debug keys (none in this build).
#include <SDL3/SDL_video.h>

#include <cstdio>

#include "host/host_window.h"
#include "host/video_display_info.h"
#include "host/video_resolution.h"
#include "render/gl/gl_present_settings.h"

// Each output pointer may be null. Without a window the sizes and the high-DPI flag are 0, while
// the preset, reference lines and scale are still reported.
void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi_window,
                               int* window_w, int* window_h, int* drawable_w, int* drawable_h) {
  int w = 0, h = 0, pw = 0, ph = 0;
  bool hidpi = false;
  if (sdl_window) {
    SDL_GetWindowSize(sdl_window, &w, &h);
    // Window size and pixel size differ on a high-density display, so both are queried.
    SDL_GetWindowSizeInPixels(sdl_window, &pw, &ph);
    hidpi = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_HIGH_PIXEL_DENSITY) != 0;
  }
  // The automatic code -2 is reported as -1, the match-display code.
  if (preset) *preset = effective_internal_resolution();
  if (reference_lines) *reference_lines = g_video_ref_lines;
  if (requested_scale) *requested_scale = g_video_scale;
  if (hidpi_window) *hidpi_window = hidpi ? 1 : 0;
  if (window_w) *window_w = w;
  if (window_h) *window_h = h;
  if (drawable_w) *drawable_w = pw;
  if (drawable_h) *drawable_h = ph;
}

void psx_video_set_scanlines(int on, float strength) {
  g_video_scanlines = on ? 1 : 0;
  // A strength outside 0..1 changes nothing, so the effect can be switched while its earlier
  // strength stays.
  if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
  gl_renderer_set_scanlines(g_video_scanlines, float(g_video_scanline_strength));
}

int psx_video_scanlines_on() { return g_video_scanlines; }

float psx_video_scanlines_strength() { return float(g_video_scanline_strength); }

// The key is ignored and the result is always 0; snprintf cuts the reason to fit the buffer.
int psx_debug_toggle_key(int, char* state, int size) {
  if (state && size > 0) std::snprintf(state, size_t(size), "%s", "unavailable (debug tools not built)");
  return 0;
}
