// On-screen messages from any layer: a short text shown over the picture for a while. The overlay's
// display is installed by the host at start-up; until then a message is dropped.
#pragma once

#include <cstdint>

struct OsdPort {
  uint32_t size;  // sizeof(OsdPort): a table of another size is refused
  // Shows `text` for `duration_ms` (the display's default when 0 or less); empty text is ignored.
  void (*push)(const char* text, int duration_ms);
};

// Null puts the idle table back; 0, keeping the installed one, when the table's size differs.
int osd_port_install(const OsdPort* port);
void osd_push(const char* text, int duration_ms);
