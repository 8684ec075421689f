// The host event drain of every VBlank (window close, gamepad hot-plug, hotkey actions), the mouse
// player's capture, the port swap, and the debug server's host-input injection (which only queues
// SDL events for the next drain). Emulator thread only.
#pragma once

#include <cstdint>

// Finds config.ini (user data folder, else the program's folder, else the working directory) and
// loads the hotkey map from it.
void load_host_keymap(const char* program_path);

// Returns 1 when the queue is empty; does not return when the program exits.
int drain_host_events();
// SIGINT or SIGTERM asks for an orderly end (any thread): a quit event the next drain acts on (kept
// here until then when SDL's event queue is not running).
void host_soft_exit_request();
bool host_soft_exit_requested();
void mouse_capture_sync();
void mouse_capture_toggle();
void controller_port_swap_toggle();
// Whether the local mouse policy may act this frame (override: the port-1 override word or negative).
bool local_mouse_live(int override_word);

int psx_debug_push_host_key(const char* name, int down, uint32_t modifiers);
int psx_debug_push_host_button(const char* name, int down);
int psx_debug_push_host_mouse(int wheel, float x, float y);

// The performance readout (DisplayPerf): on or off, and a measurement restarted at every toggle.
bool host_perf_readout_on();
uint64_t host_perf_readout_generation();

