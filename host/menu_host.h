// The in-game menu's host side: the snapshot and post variables the menu's callbacks use (they never
// change the machine themselves), the request service that applies the posts on the emulator thread
// once per VBlank or pause-loop turn, the overlay input sink and draw hooks, and the menu exits.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/host_video_settings.h"

struct PsxMenuProvider;

// The menu's host table (version 2) and the fallback runtime menu's settings, whose layouts are the
// overlay's (overlay/psx_menu_host.h).
extern PsxMenuHost g_menu_host;
extern const PsxRuntimeMenuHost kRuntimeMenuHost;

// Set by the host driver before attaching a provider, read-only afterwards.
extern const PsxMenuProvider* g_ovl;
extern bool g_ovl_on;
extern std::string g_ovl_session_disc;
// The game's title, the disc the session started with, the user folder's keybinds.ini and
// config.ini, and the title's controller locks, as the menu's launcher pages show them.
extern std::string g_ovl_name, g_ovl_disc_path, g_ovl_keybinds, g_ovl_config;
extern bool g_ovl_lock_mode, g_ovl_lock_device;
extern int32_t g_ovl_locked_modes;

// Snapshot (under g_ovl_mu), refreshed by mh_refresh_snapshot on the emulator thread. Besides the
// video settings and netplay it holds what the callbacks would otherwise ask emulator-thread modules
// live: the disc tray, the multitap, the self-check input lock and whether a disc is in the drive.
struct MenuHostSnapshot {
  PsxHostVideoSettings current{}, boot{};
  bool netplay = false;
  int disc_count = 0, disc_mounted = 0;
  bool multitap = false, input_locked = false, disc_present = false, ports_swapped = false;
  int window_width = 0;  // the window's width in pixels, 0 without a window
  bool window_fullscreen = false;
};
extern std::mutex g_ovl_mu;
extern MenuHostSnapshot g_ovl_snapshot;
void mh_refresh_snapshot();

// Single-word posts (a later post of a kind replaces an unapplied earlier one).
extern std::atomic<int> g_ovl_state_req, g_ovl_exit, g_ovl_reload_binds, g_ovl_disc_req, g_ovl_pause_wanted;
extern std::atomic<int> g_ovl_sess_scale, g_ovl_sess_volume, g_ovl_sess_port, g_ovl_sess_reinsert, g_ovl_sess_aa,
    g_ovl_sess_dither, g_ovl_restart_cold;
extern bool g_ovl_pause_held;

// The save-state notice of the kept game's slot (1 written, 0 failed) after "Return to launcher":
// written, the next service turn relaunches to the launcher over it; failed, the game goes on.
void mh_game_kept(int ok);

// Callbacks of the host table.
int mh_set_paused(int paused);
int mh_netplay_active();
void mh_video_get(PsxHostVideoSettings* out);
int mh_video_apply(const PsxHostVideoSettings* settings);
uint32_t mh_restart_bits(const PsxHostVideoSettings* requested);
int mh_mod_set(const char* package, const char* feature, const char* option, const char* value);
void mh_reload_bindings();
void mh_request_exit(int kind);
int mh_disc_count();
int mh_disc_mounted();
int mh_disc_insert(int disc);
int mh_state_slot_count();
int mh_state_available();
int mh_state_save(int slot);
int mh_state_load(int slot);
int mh_session_enabled(int id);
int mh_session_get(int id, int* value);
int mh_session_set(int id, int value);
const char* mh_disc_path(int disc);
int mh_state_info(int slot, long long* mtime);
int mh_state_thumb(int slot, uint32_t* pixels, int width, int height);
// The launcher records: the game information, player 1's and the video settings as a block, and a
// block handed back (posted; the service takes it and applies it on the emulator thread).
struct KeshLauncherCGameInfo;
struct KeshLauncherCSettings;
void mh_launcher_game_info(KeshLauncherCGameInfo* info);
void mh_launcher_settings_get(KeshLauncherCSettings* settings);
int mh_launcher_settings_apply(const KeshLauncherCSettings* settings);
bool mh_take_launcher_settings(KeshLauncherCSettings* out);
void mh_apply_launcher_settings(const KeshLauncherCSettings& settings);
// The look rows the enhancement mods own (session ids 6-8 and 10-12): the posted values are
// forgotten at each session start.
void mh_look_reset();
int mh_look_enabled(int id, bool netplay);
int mh_look_get(int id, int* value);
int mh_look_set(int id, int value, bool netplay);
int runtime_menu_setting_get(void* ctx, int key, int* out);
int runtime_menu_setting_set(void* ctx, int key, int value);
int runtime_menu_setting_enabled(void* ctx, int key);

// The in-game menu provider: attached once OpenGL presents in a window (not headless, PSX_OVERLAY not
// "0"): the registered provider, else the built-in one. Detaching (at shutdown and when the window
// goes) hands the menu back to the fallback runtime menu. Emulator thread; both are idempotent.
void menu_host_attach_provider();
void menu_host_detach_provider();

// The overlay hooks registered with the host overlay services, and the pause refusal probe.
int ovl_sink(const void* event, void* ctx);
void ovl_draw(int width, int height, void* ctx);
int host_pause_refuse_netplay(const char* reason);

// The menu host's state as JSON members (no braces) for the debug server; the text's length.
int psx_debug_menu_host_json(char* buf, size_t size);
