// Gamepad shortcuts: whether a configured pad hotkey is held, and the claim that hides a directly
// bound shortcut button from the game while it is held. Emulator thread only.
#pragma once

#include <cstdint>

// Bit i allows hotkey i (0 rewind, 1 save-state menu, 2 fast forward, 3 fast-forward toggle) as a
// direct gamepad shortcut, without Back.
extern uint32_t g_direct_shortcut_allowed;
extern uint32_t g_p1_claim_latched;
extern uint32_t g_hotkey_claimed_pad_buttons;  // what the local player's pad sampling removes

// 1 while the configured shortcut `code` of kind `shortcut` is held on player 1's gamepad. Codes:
// 1..99 Back + button code-1; 100..111 Back + an axis direction; 1000 + a button mask.
int hotkey_shortcut_down(int shortcut, int code);
// The claim step of a VBlank: single-button direct shortcuts join the claim mask; a claimed button
// stays hidden until released.
void pad_shortcut_claim_step();
