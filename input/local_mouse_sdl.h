// The host side of the local mouse policy: the one policy instance, SDL events translated for it,
// and its connection to the window, the keyboard-binds suppression set and the on-screen display.
#pragma once

#include <cstdint>

struct SDL_Window;
union SDL_Event;

// Once per frame and in every host pause loop (live false there).
void psx_local_mouse_begin(SDL_Window* window, bool live);
// True when the event is consumed and must not reach other handlers.
bool psx_local_mouse_event(const SDL_Event* event);
// Folds the mouse into player 1's pad (x, y: the right stick's bytes).
void psx_local_mouse_pad(bool pad_present, bool pad_is_analog, uint16_t buttons, uint8_t* x, uint8_t* y);
// Releases, and forgets the pad conditions until the next pad sample.
void psx_local_mouse_reset();
// At shutdown: the policy, the host state and the window.
void psx_local_mouse_clear();
bool psx_local_mouse_installed();
