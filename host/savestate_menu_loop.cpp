// The save-state menu's pause loop: keys, text input and the pad's navigation while the menu is open.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

#include <cstring>

#include "debug/crash_trace.h"
#include "debug/debug_hooks.h"
#include "diag/diag_services.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "host/host_window.h"
#include "host/pad_shortcuts.h"
#include "host/pause_loops.h"
#include "host/savestate_menu.h"
#include "host/start_refusal.h"
#include "input/host_keymap.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_keybinds.h"
#include "state/replay_session.h"

namespace {

constexpr int kSlots = 12;
// Bytes without the terminator. start_rename copies kNameMax + 1 bytes into savestate_menu_name,
// so that array must stay at least 97 long.
constexpr size_t kNameMax = 96;

// Cut to 32 bits, so the value wraps; times are compared by signed difference.
uint32_t now_ms() { return static_cast<uint32_t>(host_input_platform().ticks_ms()); }

bool key_held(const uint8_t* keys, SDL_Scancode s) { return keys && keys[s]; }

void set_renaming(bool on) {
  // The mode is set even without a window; only the SDL text input needs one.
  savestate_menu_renaming = on ? 1 : 0;
  if (!sdl_window) return;
  if (on) SDL_StartTextInput(sdl_window);
  else SDL_StopTextInput(sdl_window);
}

// Also abandons a rename in progress and disarms a pending delete, as both belong to the view
// being left.
void switch_view() {
  savestate_menu_replays = !savestate_menu_replays;
  savestate_menu_delete_confirm = -1;
  set_renaming(false);
  psx_savestate_menu_set_notice("");
  savestate_menu_sync_overlay();
}

// The two-press delete of the selected replay.
void delete_press() {
  const int slot = savestate_menu_slot;
  if (!replay_session_slot_exists(slot)) return;
  // The first press arms the delete for this slot only. With slot 3 armed, a press on slot 4 arms
  // 4 and deletes nothing.
  if (savestate_menu_delete_confirm != slot) {
    savestate_menu_delete_confirm = slot;
    psx_savestate_menu_set_notice("Press Delete / Triangle again to delete this replay");
    return;
  }
  // Disarmed before the attempt, so a failed delete takes two presses again.
  savestate_menu_delete_confirm = -1;
  psx_savestate_menu_set_notice(replay_session_delete_slot(slot) ? "Replay deleted" : "Could not delete replay");
  psx_savestate_menu_note_slots_changed();
}

// Drops the trailing bytes of a cut multi-byte character.
void trim_partial_utf8(char* name) {
  size_t n = std::strlen(name);
  size_t start = n;
  while (start > 0 && (static_cast<uint8_t>(name[start - 1]) & 0xC0) == 0x80) --start;
  // An empty name, or one made only of continuation bytes, has no lead byte to judge and is left
  // as it is.
  if (start == 0) return;
  const uint8_t lead = static_cast<uint8_t>(name[start - 1]);
  // The lead byte tells the length of its character. For a name ending in E2 82, the lead E2 wants
  // 3 bytes but only 2 are there, so the name is cut at E2.
  const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (n - (start - 1) < want) name[start - 1] = '\0';
}

// Editing works on a copy in savestate_menu_name; the slot's own name changes only when Return
// commits it.
void start_rename() {
  const int slot = savestate_menu_slot;
  if (!replay_session_slot_exists(slot)) return;
  char name[kNameMax + 1] = {};
  replay_session_slot_info(slot, name, sizeof name, nullptr);
  name[kNameMax] = '\0';
  trim_partial_utf8(name);
  std::memcpy(savestate_menu_name, name, sizeof name);
  set_renaming(true);
  psx_savestate_menu_set_notice(savestate_menu_name);
}

void rename_key(SDL_Keycode key) {
  if (key == SDLK_ESCAPE) {
    set_renaming(false);
    psx_savestate_menu_set_notice("");
  } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
    const int ok = replay_session_rename_slot(savestate_menu_slot, savestate_menu_name);
    set_renaming(false);
    psx_savestate_menu_note_slots_changed();
    psx_savestate_menu_set_notice(ok ? "Replay renamed" : "Could not rename replay");
  } else if (key == SDLK_BACKSPACE) {
    // Backspace removes a whole character: continuation bytes first, then the lead. "aé" is 61 C3
    // A9, so the length goes from 3 to 2 to 1 and leaves "a".
    size_t n = std::strlen(savestate_menu_name);
    while (n > 0 && (static_cast<uint8_t>(savestate_menu_name[n - 1]) & 0xC0) == 0x80) --n;
    if (n > 0) --n;
    savestate_menu_name[n] = '\0';
    psx_savestate_menu_set_notice(savestate_menu_name);
  }
}

void rename_text(const char* text) {
  const size_t have = std::strlen(savestate_menu_name), add = text ? std::strlen(text) : 0;
  // Text that does not fit is refused whole, since cutting it could split a character: 95 bytes
  // plus a two-byte letter makes 97, over the limit of 96.
  if (add == 0 || have + add > kNameMax) return;
  std::memcpy(savestate_menu_name + have, text, add + 1);
  psx_savestate_menu_set_notice(savestate_menu_name);
}

// Player 1's pad keys keep their pad meaning in the menu: a shortcut key bound to a pad button (the
// default map puts Circle, "back", on S) acts as that button only.
bool pad_key(SDL_Scancode scancode) {
  if (g_players[0].device != 1 || scancode == SDL_SCANCODE_UNKNOWN) return false;
  for (int b = 0; b < 16; ++b)
    if (psx_keybinds_get_button(1, b) == int(scancode) || psx_keybinds_get_button_alt(1, b) == int(scancode))
      return true;
  return false;
}

void select_slot(int slot) {
  savestate_menu_slot = slot;
  savestate_menu_sync_overlay();
}

// The order matters: renaming takes every key, then come Tab and the replay keys, and only then
// the slot and navigation keys.
void menu_key(const SDL_KeyboardEvent& k) {
  if (savestate_menu_renaming) {
    rename_key(k.key);
    return;
  }
  if (k.key == SDLK_TAB) {
    switch_view();
    return;
  }
  if (savestate_menu_replays) {
    if (k.key == SDLK_DELETE) {
      delete_press();
      return;
    }
    if (k.key == SDLK_E) {
      savestate_menu_export_replay();
      return;
    }
    if (k.key == SDLK_F2) {
      start_rename();
      return;
    }
  }
  // Any key that gets this far disarms the delete. It must stay below the Delete case, or the
  // second press would never find the slot armed.
  savestate_menu_delete_confirm = -1;
  // The key that opened the menu does nothing until menu_event sees it released.
  if (savestate_menu_open_key != 0 && static_cast<int>(k.key) == savestate_menu_open_key) return;
  // These key codes are consecutive, so 1 to 9 give slots 0 to 8; 0, minus and equals continue the
  // row with 9, 10 and 11.
  if (k.key >= SDLK_1 && k.key <= SDLK_9) return select_slot(static_cast<int>(k.key - SDLK_1));
  if (k.key == SDLK_0) return select_slot(9);
  if (k.key == SDLK_MINUS) return select_slot(10);
  if (k.key == SDLK_EQUALS) return select_slot(11);
  if (host_keymap_match_event(kHotkeySaveStateMenu, int32_t(k.key), int32_t(k.scancode), k.mod) ||
      k.key == SDLK_ESCAPE || k.key == SDLK_BACKSPACE)
    return savestate_menu_close(true);
  // Arrows only leave a request, which the navigation turns into a step. A tap released before the
  // next turn therefore still counts.
  switch (k.key) {
    case SDLK_LEFT:
    case SDLK_UP: savestate_menu_key_direction = -1; break;
    case SDLK_RIGHT:
    case SDLK_DOWN: savestate_menu_key_direction = 1; break;
    case SDLK_INSERT:
      // If this key is also a pad button, the navigation already acts on it, and submitting here
      // would do a second thing with one press.
      if (!pad_key(k.scancode)) savestate_menu_submit(1);
      break;
    case SDLK_L:
      if (!pad_key(k.scancode)) savestate_menu_submit(0);
      break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE: savestate_menu_submit((k.mod & SDL_KMOD_SHIFT) ? 1 : 0); break;
    default: break;
  }
}

// Key repeats are dropped, so a held key acts once here; repeated slot steps come from the
// navigation's own timer.
void menu_event(const SDL_Event& e) {
  if (pause_loop_common_event(e)) return;
  if (e.type == SDL_EVENT_KEY_UP && savestate_menu_open_key != 0 &&
      static_cast<int>(e.key.key) == savestate_menu_open_key) {
    savestate_menu_open_key = 0;
  } else if (e.type == SDL_EVENT_TEXT_INPUT && savestate_menu_renaming) {
    rename_text(e.text.text);
  } else if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat) {
    menu_key(e.key);
  }
}


// Edge memory of the pad controls between turns.
struct NavMemory {
  bool prev_load = false, prev_save = false, prev_cancel = false, prev_toggle = false, prev_delete = false;
  int held_dir = 0;
  uint32_t last_step_ms = 0;
  bool page_previous = false;
};
NavMemory s_nav;

// L1 or R1 newly pressed switches views.
void savestate_menu_page_buttons(uint32_t word) {
  // Pad bits are active low: a clear bit means pressed. Either button counts as down, so adding R1
  // while L1 is held does not switch again.
  const bool down = !(word & 0x0400) || !(word & 0x0800);
  if (down && !s_nav.page_previous) switch_view();
  s_nav.page_previous = down;
}

}  // namespace

// Buttons act on the turn they go down, by comparison with s_nav. Each previous state is stored
// even when no action followed, so holding Triangle while switching to the replay view does not
// start a delete.
void savestate_menu_poll_nav(uint32_t now) {
  const bool focus = host_input_focused_or_windowless();
  const uint8_t* keys = host_input_platform().key_state();
  const uint32_t word = pause_loop_pad_word(keys, focus);
  auto pad = [word](uint32_t bit) { return !(word & bit); };
  SDL_Gamepad* gp = g_players[0].gamepad;
  const int stick = gp ? SDL_GetGamepadAxis(gp, SDL_GAMEPAD_AXIS_LEFTX) : 0;

  savestate_menu_page_buttons(word);
  const bool triangle = pad(0x1000), cross = pad(0x4000), square = pad(0x8000), circle = pad(0x2000);
  if (triangle && !s_nav.prev_delete && savestate_menu_replays) delete_press();
  s_nav.prev_delete = triangle;
  if (cross && !s_nav.prev_load) savestate_menu_submit(0);
  s_nav.prev_load = cross;
  if (square && !s_nav.prev_save) {
    if (savestate_menu_replays) savestate_menu_export_replay();
    else if (savestate_submit_slot(savestate_menu_slot, 1) && savestate_menu_open) savestate_menu_close(false);
  }
  s_nav.prev_save = square;
  const bool toggle = gp && g_hotkey_pad_save_state_menu ? hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu) != 0
                                                         : false;
  // A shortcut still held from opening the menu must not close it; once it is seen up, the next
  // press can.
  if (!toggle) savestate_menu_ignore_toggle_release = 0;
  const bool toggle_cancel = toggle && !s_nav.prev_toggle && !savestate_menu_ignore_toggle_release;
  s_nav.prev_toggle = toggle;
  if (((circle && !s_nav.prev_cancel) || toggle_cancel) && savestate_menu_open) savestate_menu_close(true);
  s_nav.prev_cancel = circle;
  // Any action above may have closed the menu, and the slot must not move after that.
  if (!savestate_menu_open) return;

  const bool keys_live = focus;
  // Right, Down and the stick pushed right all step forward; forward wins when both directions are
  // held.
  const bool fwd = savestate_menu_key_direction > 0 ||
                   (keys_live && (key_held(keys, SDL_SCANCODE_RIGHT) || key_held(keys, SDL_SCANCODE_DOWN))) ||
                   pad(0x20) || pad(0x40) || stick > 16000;
  const bool back = savestate_menu_key_direction < 0 ||
                    (keys_live && (key_held(keys, SDL_SCANCODE_LEFT) || key_held(keys, SDL_SCANCODE_UP))) ||
                    pad(0x80) || pad(0x10) || stick < -16000;
  const int dir = fwd ? 1 : back ? -1 : 0;
  // Used up each turn, so that one key press gives one step.
  savestate_menu_key_direction = 0;
  // A new direction steps at once, a held one every 160 ms: a step at 1000 is followed by none at
  // 1100 and another at 1160. The signed difference survives the clock's wrap.
  if (dir != 0 && (dir != s_nav.held_dir || static_cast<int32_t>(now - s_nav.last_step_ms) >= 160)) {
    // Adding kSlots keeps the sum from going negative: from slot 0 back is (0 - 1 + 12) % 12 = 11,
    // and from 11 forward is 0.
    savestate_menu_slot = (savestate_menu_slot + dir + kSlots) % kSlots;
    savestate_menu_delete_confirm = -1;
    s_nav.last_step_ms = now;
    savestate_menu_sync_overlay();
  }
  s_nav.held_dir = dir;
}

// Holds the game until something clears savestate_menu_open. The heartbeat pause spans the loop
// and must be lifted afterwards on the way out.
void savestate_menu_host_pause_loop() {
  pause_loop_stop_force_feedback();
  psx_local_mouse_begin(sdl_window, false);
  psx_local_mouse_reset();
  freeze_heartbeat_set_paused(1);
  s_nav = NavMemory{};
  while (savestate_menu_open) {
    if (!g_headless) {
      for (SDL_Event e; SDL_PollEvent(&e);) {
        psx_local_mouse_event(&e);
        menu_event(e);
        // Events after the closing one stay queued instead of being handled as menu input.
        if (!savestate_menu_open) break;
      }
    }
    // Skipped while renaming, or typed letters bound to pad buttons would also submit or move the
    // selection.
    if (savestate_menu_open && !savestate_menu_renaming) savestate_menu_poll_nav(now_ms());
    // Nothing else serves the debug server while the menu holds the game.
    debug_server_poll();
    pause_held_frame_turn(false);
  }
  freeze_heartbeat_set_paused(0);
  psx_local_mouse_reset();
  // Started on every exit, whether or not a load followed, so that the button that closed the menu
  // does not reach the game.
  host_input_guard_start();
}

