// What the run window hands the launcher screens: the console's colour and metric set, the texture
// handle the screens draw pictures with, and the screens' frame loop.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherPlatform;

// Red, green, blue, alpha, each 0..1 (an ImGui four-float colour).
struct LngColor {
  float r, g, b, a;
};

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
  int32_t scanlines;
};
static_assert(sizeof(LauncherTheme) == 17 * 16 + 11 * 4 + 4);

// An OpenGL texture; name 0 is "no image".
struct LauncherTexture {
  uint32_t name;
  int32_t width, height;
};

// The palette for a console short code ("PS", "N64", ...; null or unknown: the default palette).
LauncherTheme launcher_theme_for_code(const char* code);

// The screens' frame loop: runs until the window closes or the model's exit request is set, and
// returns it (1 play, 3 relaunch after a rebuild, anything else closed).
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
