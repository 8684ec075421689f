// The SDL side of the local mouse. No compiled-in plug-in installs a mouse policy, so only the
// suppression rule acts: a control another feature consumed stays consumed until it is released.
#include "input/local_mouse_sdl.h"

#include <SDL3/SDL_events.h>

#include "input/psx_keybinds.h"

namespace {

// The input code of a mouse button (512 + button for buttons 1..5) or a key (its scan code).
int local_mouse_code(const SDL_Event* e, bool* release) {
  switch (e->type) {
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      *release = e->type == SDL_EVENT_MOUSE_BUTTON_UP;
      return e->button.button >= 1 && e->button.button <= 5 ? 512 + e->button.button : 0;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
      *release = e->type == SDL_EVENT_KEY_UP;
      return static_cast<int>(e->key.scancode);
    default:
      return 0;
  }
}

}  // namespace

void psx_local_mouse_begin(SDL_Window*, bool) {}

bool psx_local_mouse_event(const SDL_Event* event) {
  if (!event) return false;
  bool release = false;
  const int code = local_mouse_code(event, &release);
  if (code <= 0 || !psx_keybinds_control_suppressed(1, code)) return false;
  if (release) psx_keybinds_release_control(1, code);
  return true;
}

void psx_local_mouse_pad(bool, bool, uint16_t, uint8_t*, uint8_t*) {}
void psx_local_mouse_reset() {}
void psx_local_mouse_clear() {}
bool psx_local_mouse_installed() { return false; }
