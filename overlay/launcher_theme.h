// The launcher's colour and metric set and its texture handle: plain data, shared by the launcher
// screens and the in-game menu renderers, so it depends on nothing but <cstdint>.
#pragma once

#include <cstdint>

// Red, green, blue, alpha, each 0..1 (the layout of an ImGui four-float colour).
struct LngColor {
  float r, g, b, a;
};

// Seventeen colours (slots 0-16), eleven float metrics and one flag, in this order.
struct LauncherTheme {
  LngColor window_bg;  // also the clear colour of every frame
  LngColor window_bg_low;
  LngColor panel;
  LngColor panel_raised;
  LngColor control;
  LngColor control_hover;
  LngColor border;
  LngColor accent;
  LngColor accent_deep;
  LngColor on_accent;
  LngColor accent_text;
  LngColor text;
  LngColor text_muted;
  LngColor ok;
  LngColor warn;
  LngColor focus;
  LngColor scanline;
  float space_xs, space_s, space_m, space_l;
  float radius_s, radius_l, row_height, font_px;
  float aux_size_a, aux_size_b;
  float focus_ring_width;
  int32_t scanlines;  // 1: scanlines over the background
};
static_assert(sizeof(LauncherTheme) == 17 * 16 + 11 * 4 + 4);

// An OpenGL texture; name 0, or a width or height of 0 or less, is "no image".
struct LauncherTexture {
  uint32_t name;
  int32_t width, height;
};

// Fills *out with the palette of a console name or short code ("PS", "psx", "N64", "cdi", ...).
// Letters compare without case, digits exactly; "CDI" must be the whole name, the others are
// prefixes; null, empty or unknown names give the default palette. A null out does nothing.
void launcher_theme_by_name(LauncherTheme* out, const char* name);

// The same, returned by value.
inline LauncherTheme launcher_theme_for_code(const char* code) {
  LauncherTheme t{};
  launcher_theme_by_name(&t, code);
  return t;
}
