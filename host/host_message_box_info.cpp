// The information box, alone in its file so that tests link a recording one instead.
#include <SDL3/SDL_messagebox.h>

#include "host/message_box_child.h"
#include "host/bios_selection.h"

void host_message_box_info(const char* title, const char* text) {
  host_message_box_begin();
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, nullptr);
  host_message_box_end();
}
