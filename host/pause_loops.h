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

// Test seam: how a loop turn waits (8 ms, 1 ms headless).
extern void (*g_pause_loop_sleep)(uint32_t ms);
