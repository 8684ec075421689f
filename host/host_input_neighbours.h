// What host input calls of modules that are not built yet (the frame loop's host services, the
// on-screen display and menus, save states, replays, rewind, the self-check, online play, input
// routes), declared once with the owners' names.
#pragma once

#include <cstdint>

#include "input/psx_net_pad.h"
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_runtime_menu.h"
#include "state/psx_net_pad.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"

struct SDL_Window;
union SDL_Event;

// ---- Frame loop and presentation ----

extern SDL_Window* sdl_window;
extern int g_headless;
extern int savestate_menu_open;
extern int g_video_aspect_num, g_video_aspect_den;
// SDL gamepad buttons that held hotkey chords claim for player 1 this frame (bit n = button n).
extern uint32_t g_hotkey_claimed_pad_buttons;
int psx_host_input_sink_dispatch(const SDL_Event* event);
int psx_host_ui_capture_active();
int savestate_input_guard_active();
void apply_replay_p1_to_sio();
// The replay supplies player 1's pad: recording or playing, or neutral while its anchor is saved or loaded.
int replay_p1_supplied();
void savestate_menu_toggle(int key);
int savestate_submit_slot(int slot, int save);
void fast_forward_toggle_flip();
void psx_video_set_scanlines(int on, float strength);
// The scanline effect as the video settings hold it.
int psx_video_scanlines_on();
float psx_video_scanlines_strength();
int psx_window_fullscreen_set(SDL_Window* window, int mode);
void apply_present_cadence();
void log_present_cadence();
void netplay_soft_exit(const char* reason);
// The window title the frame loop shows, and its setter (for the performance readout).
void host_window_title_set(const char* title);

// ---- Host driver ----

void shutdown_runtime();

// ---- Save states, replays, rewind, self-check and online play ----

int replay_session_state();
int replay_session_owns_p1();
int replay_session_toggle_record();
int psx_selfcheck_input_locked();
int psx_selfcheck_resim_active();
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, int type);
int psx_netplay_active();
int psx_netplay_is_resimulating();

// ---- Input routes ----

int input_route_session_release_dualshock(uint16_t word);
int input_route_session_owns_ports();
// 1 with *word set when the route drives port 2 this frame.
int input_route_session_release_port2(uint16_t* word);
int input_route_session_preserves_ports_on_refresh();
// 1 while an input route is being recorded.
int input_route_session_recording();
extern int g_controller_route_input;
