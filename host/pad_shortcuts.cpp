/*
 * Decodes hotkey codes against player 1's gamepad and works out which buttons to hide from the
 * game. Both halves depend on the same permission bits: a permitted single-button shortcut fires
 * without Back, and the claim step puts that button in the mask. The latch carries a claimed
 * button from one step to the next while it is held.
 */
#include "host/pad_shortcuts.h"

#include <SDL3/SDL_gamepad.h>

#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "state/psx_rewind.h"

uint32_t g_direct_shortcut_allowed = 0;
uint32_t g_p1_claim_latched = 0;
uint32_t g_hotkey_claimed_pad_buttons = 0;

namespace {

constexpr int kPadButtons = 26;

bool direct_allowed(int shortcut) {
  if (shortcut < 0 || shortcut > 3 || !(g_direct_shortcut_allowed >> shortcut & 1)) return false;
  // Rewind also needs the feature enabled and unblocked; pad_shortcut_claim_step repeats this
  // test, and the two must agree or a button could be hidden without its shortcut working.
  return shortcut != 0 || (psx_rewind_enabled() && !psx_rewind_title_blocked());
}

bool button_held(SDL_Gamepad* g, int button) {
  return g && button >= 0 && button < kPadButtons && SDL_GetGamepadButton(g, SDL_GamepadButton(button));
}

bool single_bit(uint32_t m) { return m && !(m & (m - 1)); }

}  // namespace

int hotkey_shortcut_down(int shortcut, int code) {
  const bool direct = direct_allowed(shortcut);
  if (code <= 0) return 0;
  SDL_Gamepad* g = g_players[0].gamepad;
  if (code < 1000) {
    // This also rejects a missing gamepad before the axis read below.
    if (!button_held(g, SDL_GAMEPAD_BUTTON_BACK)) return 0;
    if (code < 100) return button_held(g, code - 1) ? 1 : 0;
    if (code < 112) {
      // Two codes per axis, odd for positive: 103 gives axis 1 above 16000, 102 the same axis
      // below -16000.
      const int value = SDL_GetGamepadAxis(g, SDL_GamepadAxis((code - 100) / 2));
      return (code & 1) ? value > 16000 : value < -16000;
    }
    return 0;
  }
  const uint32_t mask = uint32_t(code - 1000);
  if (!mask) return 0;
  // Only a lone button needs Back or permission. Code 1003 has mask 3, so buttons 0 and 1 together
  // are enough.
  if (single_bit(mask) && !direct && !button_held(g, SDL_GAMEPAD_BUTTON_BACK)) return 0;
  for (int n = 0; n < 32; ++n)
    if ((mask >> n & 1) && !button_held(g, n)) return 0;
  return 1;
}

void pad_shortcut_claim_step() {
  const int32_t codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                            g_hotkey_pad_fast_forward_toggle};
  uint32_t claim = 0;
  for (int i = 0; i < 4; ++i) {
    if (!(g_direct_shortcut_allowed >> i & 1)) continue;
    if (i == 0 && (!psx_rewind_enabled() || psx_rewind_title_blocked())) continue;
    if (codes[i] >= 1000 && single_bit(uint32_t(codes[i] - 1000))) claim |= uint32_t(codes[i] - 1000);
  }
  uint32_t held = 0;
  SDL_Gamepad* g = g_players[0].gamepad;
  for (int n = 0; g && n < kPadButtons; ++n)
    if (SDL_GetGamepadButton(g, SDL_GamepadButton(n))) held |= 1u << n;
  // If a claim of 8 is withdrawn while button 3 is held, 8 & (8 | 0) keeps it latched; release
  // makes held 0 and clears it.
  g_p1_claim_latched = held & (g_p1_claim_latched | claim);
  g_hotkey_claimed_pad_buttons = g_p1_claim_latched | claim;
}
