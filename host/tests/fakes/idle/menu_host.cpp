// Idle host (see sw_present.cpp): no menu host.
#include "debug/debug_neighbours.h"
#include "host/menu_host.h"

int psx_debug_menu_host_json(char* buffer, size_t size) {
  if (buffer && size) buffer[0] = '\0';
  return 0;
}
