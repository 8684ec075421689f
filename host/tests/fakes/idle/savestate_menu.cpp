// Idle host (see sw_present.cpp): the save-state hooks show nothing and swap no disc.
#include "state/state_neighbours.h"

void psx_frontend_on_savestate_refused(int, int, const char*) {}
void psx_frontend_on_savestate_notify(int, int, int) {}
void psx_frontend_on_savestate_loaded() {}
void psx_frontend_on_rb_snap_loaded() {}
int psx_frontend_savestate_mount_disc(int, char* message, uint32_t size) {
  if (message && size) message[0] = '\0';
  return 0;
}
void psx_frontend_savestate_mount_result(int, int) {}
