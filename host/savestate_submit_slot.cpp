// A save or load of one slot from the menu or the quick-save keys, alone in its file so that the input
// tests' recording fakes stand in for it without taking the rest of the menu along.
#include <cstdio>

#include "host/host_input.h"
#include "host/savestate_menu.h"
#include "input/local_mouse_sdl.h"
#include "overlay/host_osd.h"
#include "state/psx_netplay.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"

int savestate_submit_slot(int slot, int save) {
  if (savestate_menu_blocked()) {
    host_osd_push("Save states are unavailable in this game mode", 1800);
    return 0;
  }
  const bool netplay = psx_netplay_active() != 0;
  if (slot == kSavestateQuickSlot && netplay) {
    host_osd_push("Use the Save states menu during netplay", 1800);
    return 0;
  }
  if (savestate_menu_netplay_guest()) {
    host_osd_push("Save states are host-only in netplay", 1500);
    return 0;
  }
  if (save) return netplay ? psx_netplay_request_save(slot) : savestate_request_save(slot);
  if (!savestate_slot_exists(slot)) {
    char text[64];
    if (slot == kSavestateQuickSlot) std::snprintf(text, sizeof text, "No quick save exists");
    else std::snprintf(text, sizeof text, "Slot %d is empty", slot);
    host_osd_push(text, 1200);
    return 0;
  }
  psx_local_mouse_reset();
  host_input_guard_start();
  return netplay ? psx_netplay_request_load(slot) : savestate_request_load(slot);
}
