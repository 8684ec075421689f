// The launcher's own SDL3 window with an OpenGL 3.3 context: opened before the game exists, sized to
// fit the user's display, closed again (shutting SDL down unless the host keeps it for the game).
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_GLContextState;

struct LauncherPlatform {
  SDL_Window* window;
  SDL_GLContextState* context;
  int logical_width, logical_height;  // what the screens lay their UI out in
  int pixel_width, pixel_height;      // the drawable size
  float display_scale;
  float ui_ratio;  // window units per logical unit
  uint8_t close_requested;  // the debug script ended while a setup job runs
  uint8_t hidden;
  uint8_t loop_flags[6];  // the frame loop's own
};

// 0: closing the window leaves SDL running (the host's game reuses it).
void launcher_platform_set_quit_sdl(int quit);
int launcher_platform_quit_sdl();
// 1 with the window and context open, 0 after one failure line on stderr.
int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
void launcher_platform_present(LauncherPlatform* platform);
void launcher_platform_close(LauncherPlatform* platform);

// ---- The sizing rules, without a window ----

// The size the window is created at for a requested size on a usable display area (0 x 0: none).
void launcher_platform_first_size(int width, int height, int area_width, int area_height, int* out_width,
                                  int* out_height);
// A usable area from LNG_FORCE_USABLE_BOUNDS' text ("WxH"); false unless both are above 0.
bool launcher_platform_parse_bounds(const char* text, int* width, int* height);

struct LauncherMetrics {
  int logical_width, logical_height;
  float display_scale;
  float ui_ratio;
};
// Logical size and ratio from the window size, its pixel size, the display's scale and the text of
// LNG_FORCE_SCALE (null or empty: none; only a value above 1 and at most 4 counts).
LauncherMetrics launcher_platform_metrics(int width, int height, int pixel_width, int pixel_height, float scale,
                                          const char* forced_scale);
