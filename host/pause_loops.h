// The loops the VBlank work stays in while the game stands still (host pause stack not empty, the
// fallback runtime menu open, the rewind view open): each keeps the window alive, serves menu
// requests, shows the last frame and feeds the watchdog, on the emulator thread. Every exit arms the
// save-state input guard. Also the menu request service each VBlank and loop turn runs.
#pragma once

#include <cstdint>

void host_pause_service();
void host_pause_loop();
void runtime_menu_host_loop();
void rewind_host_pause_loop();
void rewind_pause_present();
void rewind_poll_nav(uint32_t now_ms);

// What the loops share: one held-frame turn (present, heartbeat, sleep); the window close and gamepad
// arrivals (true when the event was one of them); stopping player 1's force feedback; player 1's
// active-low pad word (key binds with focus, or the mapped gamepad; 0xFFFF otherwise).
union SDL_Event;
void pause_held_frame_turn(bool present_headless);
bool pause_loop_common_event(const SDL_Event& e);
void pause_loop_stop_force_feedback();
uint32_t pause_loop_pad_word(const uint8_t* key_state, bool focus);

// Test seam: how a loop turn waits (8 ms, 1 ms headless).
extern void (*g_pause_loop_sleep)(uint32_t ms);
