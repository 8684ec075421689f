// The host's video settings as the in-game menu and the debug server read and change them while the
// game runs, and the bits a live apply reports for what needs a restart.
#pragma once

#include <cstdint>

#include "overlay/psx_menu_host.h"  // PsxHostVideoSettings

struct SDL_Window;

// Restart bits of a live apply.
constexpr uint32_t kVideoRestartRenderer = 1, kVideoRestartScale = 2, kVideoRestartThreads = 4,
                   kVideoRestartNetplay = 8;

// The window's fullscreen state and what windowed mode comes back to.
struct PsxWindowFullscreen {
  int32_t mode = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool was_maximized = false, bordered = true, resizable = true, cursor_visible = true;
};
extern PsxWindowFullscreen s_window_fullscreen;

void psx_video_current(PsxHostVideoSettings* out);
// What the renderer was started with (taken by the first psx_video_current).
void psx_video_boot_settings(PsxHostVideoSettings* out);
uint32_t psx_video_apply_live(const PsxHostVideoSettings* want);
// A new session: the boot settings are taken again and the live resolution state is cleared.
void psx_video_session_reset();
// 0 done or already so, -1 a failing step (the recorded mode is kept).
int psx_window_fullscreen_set_state(SDL_Window* window, PsxWindowFullscreen* state, int mode);
int psx_window_fullscreen_set(SDL_Window* window, int mode);  // the game window's state

// A window's client area (its position is the client area's, as SDL gives it).
struct HostWindowRect {
  int x, y, w, h;
};
// The client area moved, and when its frame (the borders around it) does not fit in `area` shrunk in
// proportion (even sides), so that the whole frame lies inside `area`; unchanged when the area leaves
// no room.
HostWindowRect host_window_fit_rect(const HostWindowRect& area, int top, int left, int bottom, int right,
                                    HostWindowRect window);
// Fits a windowed game window into its display's usable area; `width` x `height` is the client size
// just asked for (SDL reports the old one until the window system answers). Returns the width it has.
int host_window_fit(SDL_Window* window, int width, int height);
void psx_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* live_failed);
// Records what the resolution controller applied live (emulator thread; read from others).
void psx_video_resolution_note_applied(int32_t ir, int32_t ss, bool live_failed);

// Classification of a requested change (0 when either record is null).
uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested);
uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested);
uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* applied,
                                             const PsxHostVideoSettings* requested, int resolution_live);
