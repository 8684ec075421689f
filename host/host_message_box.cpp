// The player-visible warning box, alone in its file so that tests link a recording one instead.
#include <SDL3/SDL_messagebox.h>

#include "host/message_box_child.h"
#include "host/start_refusal.h"

void host_message_box_warning(const char* title, const char* text) {
  host_message_box_begin();
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr);
  host_message_box_end();
}
