// The save-state menu's open and close key, alone in its file so that the input tests' recording
// fakes stand in for it without taking the rest of the menu along.
#include "host/savestate_menu.h"
#include "input/local_mouse_sdl.h"
#include "overlay/host_osd.h"
#include "state/psx_rewind.h"
#include "state/replay_session.h"

void savestate_menu_toggle(int open_key) {
  if (replay_session_state() != 0) {
    host_osd_push("Save states are off while a replay records or plays", 1500);
    return;
  }
  psx_local_mouse_reset();
  if (psx_rewind_is_open()) return;
  if (savestate_menu_open) return savestate_menu_close(true);
  savestate_menu_open_key = open_key;
  savestate_menu_open = 1;
  savestate_menu_ignore_toggle_release = 1;
  savestate_menu_sync_overlay();
}
