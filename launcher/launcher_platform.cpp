/*
 * Brings up one SDL window with an OpenGL 3.3 core context and keeps its size figures in a
 * LauncherPlatform. Opening goes in two passes: the window is created at a size guessed from the
 * primary display, then resized and placed once its real scale, display and borders can be read.
 * Any size change must be followed by a metrics refresh, because the stored sizes are copies. A
 * single process-wide flag decides whether the failure paths and the close shut SDL down. The
 * sizing arithmetic sits in functions that need no window.
 */
#include "launcher/launcher_platform.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_image.h"

namespace {

// Starts at 1, so SDL is shut down unless the host clears the flag before the close or a failing
// open.
int s_quit_sdl = 1;

void quit_sdl_if_owned() {
  if (s_quit_sdl) SDL_Quit();
}

// LNG_FORCE_USABLE_BOUNDS, else the usable bounds of `display` (0: the primary one).
bool usable_area(SDL_DisplayID display, SDL_Rect* area) {
  // A forced area starts at 0,0 whichever display was asked for, and SDL is not consulted.
  int w = 0, h = 0;
  if (launcher_platform_parse_bounds(psx_env_get("LNG_FORCE_USABLE_BOUNDS"), &w, &h)) {
    *area = SDL_Rect{0, 0, w, h};
    return true;
  }
  if (!display) display = SDL_GetPrimaryDisplay();
  SDL_Rect r{};
  // On false, *area is left as it was, so callers must test the result first.
  if (!display || !SDL_GetDisplayUsableBounds(display, &r) || r.w <= 0 || r.h <= 0) return false;
  *area = r;
  return true;
}

// Centres a client area of w x h in `area`, never left of or above its border. The size is the one
// just asked for: until the window system answers, SDL still reports the size the window had.
void place_in(SDL_Window* window, const SDL_Rect& area, int w, int h, int top, int left, int bottom, int right) {
  // An area 1920 wide with 8-pixel side borders and a 1280 window gives 8 + (1920 - 8 - 1280 - 8)
  // / 2 = 320. A window too wide makes the half negative, and max then keeps the left border at
  // the area's edge.
  const int x = std::max(area.x + left, area.x + left + (area.w - left - w - right) / 2);
  const int y = std::max(area.y + top, area.y + top + (area.h - top - h - bottom) / 2);
  SDL_SetWindowPosition(window, x, y);
}

}  // namespace

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit ? 1 : 0; }
int launcher_platform_quit_sdl() { return s_quit_sdl; }
// The sense is reversed here: preserve 1 stores quit 0.
void kesh_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

bool launcher_platform_parse_bounds(const char* text, int* width, int* height) {
  int w = 0, h = 0;
  // The outputs are written only on success. Text after the second number is not looked at, so
  // "1280x720abc" still parses.
  if (!text || std::sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
  *width = w;
  *height = h;
  return true;
}

void launcher_platform_first_size(int width, int height, int area_width, int area_height, int* out_width,
                                  int* out_height) {
  *out_width = width;
  *out_height = height;
  // Keeps 64 units free in each direction. 1280x720 on a 1024x768 area has room for 960x704, so
  // the scale is 0.75 and gives 960x540; the height floor then lifts that to 960x600.
  const int room_w = area_width - 64, room_h = area_height - 64;
  if (area_width <= 0 || area_height <= 0 || room_w <= 0 || room_h <= 0) return;
  if (width <= room_w && height <= room_h) return;
  const float scale = std::min(static_cast<float>(room_w) / static_cast<float>(width),
                               static_cast<float>(room_h) / static_cast<float>(height));
  if (!(scale > 0.0f && scale < 1.0f)) return;
  int w = static_cast<int>(static_cast<float>(width) * scale);
  // The floors of 820 and 600 apply only where the room allows them, and they may change the
  // aspect ratio.
  if (w < 820 && room_w > 819) w = 820;
  w = std::min(w, room_w);
  int h = static_cast<int>(static_cast<float>(height) * scale);
  if (h < 600 && room_h > 599)
    h = 600;
  else
    h = std::min(h, room_h);
  if (w > 0) *out_width = w;
  if (h > 0) *out_height = h;
}

LauncherMetrics launcher_platform_metrics(int width, int height, int pixel_width, int pixel_height, float scale,
                                          const char* forced_scale) {
  LauncherMetrics m{width, height, 1.0f, 1.0f};
  float chosen = scale > 0.0f ? scale : 1.0f;
  bool forced = false;
  if (forced_scale && *forced_scale) {
    // Text that is no number parses as 0 and fails the range test, so the display's own scale
    // stays in use.
    const float f = std::strtof(forced_scale, nullptr);
    if (f > 1.0f && f <= 4.0f) {
      chosen = f;
      forced = true;
    }
  }
  if (scale <= 0.0f && !forced) return m;
  m.display_scale = chosen;
  // Without high-density pixels the platform leaves the scaling to us.
  if (width > 0 && chosen > 1.0f && width == pixel_width) {
    // A 1920x1080 window with as many pixels at scale 1.5 becomes 1280x720 logical, ratio 1.5. If
    // the widths differ, the platform has scaled already and the window size stays the logical
    // size.
    m.logical_width = static_cast<int>(static_cast<float>(pixel_width) / chosen);
    m.logical_height = static_cast<int>(static_cast<float>(pixel_height) / chosen);
    if (m.logical_width > 0) m.ui_ratio = static_cast<float>(width) / static_cast<float>(m.logical_width);
  }
  return m;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(p->window, &w, &h);
  SDL_GetWindowSizeInPixels(p->window, &p->pixel_width, &p->pixel_height);
  const LauncherMetrics m = launcher_platform_metrics(w, h, p->pixel_width, p->pixel_height,
                                                      SDL_GetWindowDisplayScale(p->window),
                                                      psx_env_get("LNG_FORCE_SCALE"));
  p->logical_width = m.logical_width;
  p->logical_height = m.logical_height;
  p->display_scale = m.display_scale;
  p->ui_ratio = m.ui_ratio;
}

int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
  if (!p) return 0;
  // Wipes the handles as well, so an earlier window must be closed before the struct is opened
  // again.
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("kesh:platform_open:begin");
  // SDL_MAIN_HANDLED leaves the entry point to the program, so SDL has to be told before SDL_Init.
  SDL_SetMainReady();
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return 0;
  }
  const int v = SDL_GetVersion();
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v / 1000000, v / 1000 % 1000, v % 1000,
               SDL_GetRevision());
  // The context attributes must be set before the window is created, since its pixel format
  // depends on them.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (psx_env_present("LNG_SCRIPT") && psx_env_present("LNG_TEST_HIDDEN")) {
    flags |= SDL_WINDOW_HIDDEN;
    p->hidden = 1;
  }
  int first_w = width, first_h = height;
  if (width > 0 && height > 0) {
    SDL_Rect area{};
    if (usable_area(0, &area)) launcher_platform_first_size(width, height, area.w, area.h, &first_w, &first_h);
  }
  p->window = SDL_CreateWindow(title ? title : "Launcher", first_w, first_h, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    quit_sdl_if_owned();
    return 0;
  }
  p->context = SDL_GL_CreateContext(p->window);
  if (!p->context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    quit_sdl_if_owned();
    return 0;
  }
  SDL_GL_MakeCurrent(p->window, p->context);
  SDL_GL_SetSwapInterval(1);
  launcher_platform_refresh_metrics(p);
  if (width > 0 && height > 0) {
    // The requested size is in logical units: 1280x720 at ratio 1.5 asks for a 1920x1080 window.
    const float r = p->ui_ratio > 0.0f ? p->ui_ratio : 1.0f;
    const int want_w = static_cast<int>(static_cast<float>(width) * r);
    const int want_h = static_cast<int>(static_cast<float>(height) * r);
    SDL_Rect area{};
    if (!usable_area(SDL_GetDisplayForWindow(p->window), &area)) {
      if (r != 1.0f) {
        SDL_SetWindowSize(p->window, want_w, want_h);
        SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        launcher_platform_refresh_metrics(p);
      }
    } else {
      int top = 0, left = 0, bottom = 0, right = 0;
      SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
      // Sixteen logical units on each side; ratio 1.5 gives 2 * 24 = 48.
      const int margin = 2 * static_cast<int>(r * 16.0f);
      const int room_w = area.w - left - right - margin, room_h = area.h - top - bottom - margin;
      if (room_w > 0 && room_h > 0 && (want_w > room_w || want_h > room_h)) {
        const int w = std::min(want_w, room_w), h = std::min(want_h, room_h);
        SDL_SetWindowSize(p->window, w, h);
        place_in(p->window, area, w, h, top, left, bottom, right);
        SDL_MaximizeWindow(p->window);
      } else {
        SDL_SetWindowSize(p->window, want_w, want_h);
        place_in(p->window, area, want_w, want_h, top, left, bottom, right);
      }
      // Size and position requests may complete later, so this waits for them before the metrics
      // are read again.
      SDL_SyncWindow(p->window);
      launcher_platform_refresh_metrics(p);
    }
  }
  launcher_boot_timing_mark("kesh:platform_open:window+gl_ready");
  return 1;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (!p || !p->window || !path || !*path) return;
  int w = 0, h = 0;
  uint8_t* pixels = launcher_image_load_rgba(path, &w, &h);
  if (!pixels) return;
  if (SDL_Surface* icon = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, pixels, w * 4)) {
    SDL_SetWindowIcon(p->window, icon);
    SDL_DestroySurface(icon);
  }
  // The surface borrows these pixels rather than copying them, so they are freed after it is
  // destroyed.
  launcher_image_free(pixels);
}

void launcher_platform_present(LauncherPlatform* p) {
  if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
  if (!p) return;
  // The context goes before its window and SDL last. Nulled handles keep a second close from
  // destroying them twice.
  if (p->context) {
    SDL_GL_DestroyContext(p->context);
    p->context = nullptr;
  }
  if (p->window) {
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
  }
  quit_sdl_if_owned();
}
