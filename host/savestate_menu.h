// The host side of save states: the save-state menu (twelve slots and a replay view) and its pause
// loop, quick save and load with their refusals on the on-screen display, the input guard that keeps
// a held confirm button from the game after a load, and the hooks the save-state service calls after
// saves and loads and when a state needs another disc of the set. Emulator thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "overlay/psx_savestate_menu.h"  // what the menu hands the overlay, which draws it

// Menu state.
extern int savestate_menu_open;
extern int savestate_menu_slot;      // 0..11
extern int savestate_menu_replays;   // 0 save-state view, 1 replay view
extern int savestate_menu_renaming;
extern char savestate_menu_name[97];  // at most 96 bytes of UTF-8
extern int savestate_menu_delete_confirm;  // slot awaiting a second delete press, -1 none
extern int savestate_menu_open_key;        // key that opened the menu, ignored until released
extern int savestate_menu_ignore_toggle_release;
extern int savestate_menu_key_direction;   // -1, 0, +1: a step asked by a key since the last turn

// The disc being remounted for a state, and the images mounted per disc number this session.
extern std::string g_restore_mount_image, g_restore_mount_serial;
extern std::map<int, std::string> g_session_disc_images;

// Slots 0..11 and kSavestateQuickSlot (state/savestate_slots.h); non-zero when the request was queued. This, the toggle and the
// pause loop each sit alone in a file, so that the input and frame tests' recording fakes stand in.
int savestate_submit_slot(int slot, int save);
void savestate_menu_toggle(int open_key);
void savestate_menu_submit(int save);
// Closes the menu (text input stopped, renaming and delete confirmation cleared); with `notice`, "Save
// states closed" on the on-screen display.
void savestate_menu_close(bool notice);
// Save states are refused in this game mode (the title or the netplay profile); the player is a
// netplay guest, who may neither save nor load.
bool savestate_menu_blocked();
bool savestate_menu_netplay_guest();
void savestate_menu_sync_overlay();
void savestate_menu_export_replay();
void savestate_menu_host_pause_loop();
// One turn of the menu's pad and held-key navigation at `now_ms` (SDL milliseconds).
void savestate_menu_poll_nav(uint32_t now_ms);
// 1 while the pads are held back after a load, a pause loop or the menu.
int savestate_input_guard_active();

// The save-state service's host (state/savestate_host.h), installed by host_ports_install.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char* message);
void psx_frontend_on_savestate_loaded();
void psx_frontend_on_rb_snap_loaded();
int psx_frontend_savestate_mount_disc(int disc, char* reason, uint32_t reason_size);
void psx_frontend_savestate_mount_result(int disc, int loaded);

