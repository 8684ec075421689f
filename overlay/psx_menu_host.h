// The in-game menu's two tables: the provider's (a menu implementation: attach, events, open state,
// drawing) and the host's (what the menu may read and ask of the host), with the video settings record
// the menu reads and changes through it. The host fills its table (host/menu_host.cpp); a provider
// consumes it.
#pragma once

#include <cstdint>

struct SDL_Window;
struct KeshLauncherCGameInfo;
struct KeshLauncherCSettings;

// The host's video settings as the in-game menu and the debug server read and change them while the
// game runs.
struct PsxHostVideoSettings {
  int32_t fullscreen;        // 0 windowed, 1 borderless on the desktop mode, 2 exclusive
  int32_t frame_generation;  // 0/1
  int32_t renderer;          // 0 software, 1 OpenGL, 2 Vulkan
  int32_t internal_resolution;  // internal-resolution code, -2 dynamic
  int32_t scale;
  int32_t render_thread, present_thread;  // 0/1
  int32_t supersample_milli;              // 1000..4000
  int32_t vsync;                          // 1 on, 0 off, -1 adaptive, 2 vrr
};
static_assert(sizeof(PsxHostVideoSettings) == 36);

// The host's table (version 2), handed to the provider's attach. Members 15 and 16 are written by
// the host driver just before attaching.
struct PsxMenuHost {
  uint32_t version;
  int (*set_paused)(int paused);
  int (*netplay_active)();
  void (*video_get)(PsxHostVideoSettings* out);
  int (*video_apply)(const PsxHostVideoSettings* settings);
  int (*mod_set)(const char* package, const char* feature, const char* option, const char* value);
  void (*reload_bindings)();
  void (*request_exit)(int kind);  // 0 quit, 1 to the launcher, 2 relaunch into the game
  int (*disc_count)();
  int (*disc_mounted)();
  const char* (*disc_path)(int disc);
  int (*disc_insert)(int disc);
  void (*launcher_game_info)(KeshLauncherCGameInfo* info);
  void (*launcher_settings_get)(KeshLauncherCSettings* settings);
  int (*launcher_settings_apply)(const KeshLauncherCSettings* settings);
  const char* assets_dir;
  uint32_t default_selection;  // 1 when the built-in provider was taken
  int (*state_slot_count)();
  int (*state_available)();
  int (*state_info)(int slot, long long* mtime);
  int (*state_thumb)(int slot, uint32_t* pixels, int width, int height);
  int (*state_save)(int slot);
  int (*state_load)(int slot);
  int (*session_get)(int id, int* value);
  int (*session_set)(int id, int value);
  int (*session_enabled)(int id);
};

// The fallback runtime menu's settings (keys: 0 fullscreen mode 0..2, 1 window scale 1..4, 2 volume).
struct PsxRuntimeMenuHost {
  void* context;
  int (*get)(void* context, int key, int* out);
  int (*set)(void* context, int key, int value);
  int (*enabled)(void* context, int key);
};

struct PsxMenuProvider {
  uint32_t version;  // 2
  const char* name;
  void* context;
  int (*attach)(void* context, SDL_Window* window, void* gl_context, const PsxMenuHost* host);
  int (*event)(void* context, const void* sdl_event);  // 1 consumed
  int (*is_open)(void* context);
  void (*set_open)(void* context, int open);
  void (*draw)(void* context, int width, int height);
  void (*detach)(void* context);
};
