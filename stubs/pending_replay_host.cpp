// The replay settings record, for programs that link the machine without tv_host (whose replay services
// are then the tests' fakes): nothing captured, nothing differs. Weak, so that the host module replaces it.
#include "state/replay_host.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK void replay_host_settings_apply(const char*, char* differed, size_t size) {
  if (size) differed[0] = 0;
}
TV_WEAK void replay_host_settings_capture(char* buffer, size_t size) {
  if (size) buffer[0] = 0;
}
TV_WEAK void replay_host_settings_restore() {}

// The mod session, as the host's replay services ask it (host/replay_host.h).
#include "host/replay_host.h"

TV_WEAK const std::string& TessivaneV4::mod_runtime_fingerprint() {
  static const std::string none;
  return none;
}
