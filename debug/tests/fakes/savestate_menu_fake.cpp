#include "debug/tests/fakes/savestate_menu_fake.h"

#include "debug/debug_neighbours.h"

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
  if (pixels) *pixels = shown ? f.image.data() : nullptr;
  if (width) *width = shown ? f.width : 0;
  if (height) *height = shown ? f.height : 0;
  return shown ? 1 : 0;
}
