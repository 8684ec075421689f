// What the save-state modules ask of subsystems not built yet: an idle machine with nothing
// attached. Weak, so that the state tests can stand in recording fakes.
#include <cstdio>
#include <cstring>

#include "state/state_neighbours.h"

#define TV_WEAK __attribute__((weak))


// Host hooks, for programs that link the machine without the host (the host's save-state menu
// module defines them): no on-screen display, no disc swapping.
TV_WEAK void psx_frontend_on_savestate_refused(int, int, const char*) {}
TV_WEAK void psx_frontend_on_savestate_notify(int, int, int) {}
TV_WEAK void psx_frontend_on_savestate_loaded() {}
TV_WEAK void psx_frontend_on_rb_snap_loaded() {}
TV_WEAK int psx_frontend_savestate_mount_disc(int, char* message, uint32_t size) {
  if (message && size) message[0] = '\0';
  return 0;
}
TV_WEAK void psx_frontend_savestate_mount_result(int, int) {}
