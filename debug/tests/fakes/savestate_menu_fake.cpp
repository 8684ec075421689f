/*
 * Answers the panel's queries from one global that the tests fill in, counting the state and image
 * calls as they arrive. The setters and notes do nothing, so the panel's state changes only when a
 * test writes to the global.
 */
#include "debug/tests/fakes/savestate_menu_fake.h"

#include "overlay/psx_savestate_menu.h"

SavestateMenuFake g_savestate_menu_fake;

void psx_savestate_menu_get_state(int* open, int* selected, int* unavailable) {
  SavestateMenuFake& f = g_savestate_menu_fake;
  ++f.state_calls;
  if (open) *open = f.open;
  if (selected) *selected = f.selected;
  if (unavailable) *unavailable = f.unavailable;
}

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  SavestateMenuFake& f = g_savestate_menu_fake;
  ++f.image_calls;
  const bool shown = f.open && !f.image.empty();
  // The pointer leads into the test's own vector, so it holds only until image is resized or
  // replaced. Closed or empty gives null, zero sizes and 0.
  if (pixels) *pixels = shown ? f.image.data() : nullptr;
  if (width) *width = shown ? f.width : 0;
  if (height) *height = shown ? f.height : 0;
  return shown ? 1 : 0;
}

// The rest of the panel's interface, so that the real panel (and what it draws from) stays out of the
// debug tests.
void psx_savestate_menu_set_state(int, int) {}
void psx_savestate_menu_note_slots_changed() {}
void psx_savestate_menu_set_notice(const char*) {}
void psx_savestate_menu_set_unavailable(const char*) {}
void psx_savestate_menu_set_replays(int) {}
void psx_savestate_menu_set_runtime_settings(int, int, int) {}
void psx_savestate_menu_set_runtime_ui(KeshRuntimeUi*) {}
void psx_savestate_menu_note_runtime_changed() {}
int psx_savestate_menu_needs_present() { return g_savestate_menu_fake.open; }
