// Idle host (see sw_present.cpp): the replay settings record captures nothing and nothing differs.
#include "state/replay_host.h"

void replay_host_settings_apply(const char*, char* differed, size_t size) {
  if (size) differed[0] = 0;
}
void replay_host_settings_capture(char* buffer, size_t size) {
  if (size) buffer[0] = 0;
}
void replay_host_settings_restore() {}
