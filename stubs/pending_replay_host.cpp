// The host's replay services before the frame loop provides them (state/replay_host.h): a host that
// cannot record or play replays. Weak, so that the host module and the tests' fakes replace them.
#include <cstdio>

#include "state/replay_host.h"

#define TV_WEAK __attribute__((weak))

namespace {
int refuse(char* reason, size_t size) {
  if (reason && size) std::snprintf(reason, size, "save states are not available for this game");
  return 0;
}
}  // namespace

TV_WEAK int replay_host_at_power_on() { return 0; }
TV_WEAK int replay_host_can_record(char* reason, size_t size) { return refuse(reason, size); }
TV_WEAK int replay_host_cards_capture(uint8_t*, uint32_t* mask) {
  *mask = 0;
  return 1;
}
TV_WEAK int replay_host_cards_install(const uint8_t*, uint32_t) { return 0; }
TV_WEAK void replay_host_cards_restore() {}
TV_WEAK uint64_t replay_host_cycle() { return 0; }
TV_WEAK const char* replay_host_disc_serial() { return "replay"; }
TV_WEAK const char* replay_host_export_dir() { return "./replays"; }
TV_WEAK int replay_host_frame_rate() { return 60; }
TV_WEAK const char* replay_host_game_title() { return nullptr; }
TV_WEAK int replay_host_identity(InputRouteV3Info*, char* reason, size_t size) { return refuse(reason, size); }
TV_WEAK int replay_host_load_anchor(const uint8_t*, uint64_t) { return 0; }
TV_WEAK void replay_host_osd(const char* text, int) { std::printf("replay_osd: %s\n", text); }
TV_WEAK void replay_host_power_on_begin() {}
TV_WEAK void replay_host_product(char* buffer, size_t size) {
  if (size) buffer[0] = 0;
}
TV_WEAK const uint8_t* replay_host_ram() { return nullptr; }
TV_WEAK int replay_host_request_anchor() { return 0; }
TV_WEAK void replay_host_settings_apply(const char*, char* differed, size_t size) {
  if (size) differed[0] = 0;
}
TV_WEAK void replay_host_settings_capture(char* buffer, size_t size) {
  if (size) buffer[0] = 0;
}
TV_WEAK void replay_host_settings_restore() {}
TV_WEAK int replay_host_slot_base(char*, size_t, char*, size_t) { return 0; }
TV_WEAK int replay_host_state_digest(ReplayStateDigests*) { return 0; }
TV_WEAK int replay_host_take_anchor(uint8_t**, uint64_t*) { return -1; }
TV_WEAK int replay_host_take_load_result() { return -1; }
TV_WEAK int replay_host_thumb(uint32_t*) { return 0; }

// The mod session, as the host's replay services ask it (host/replay_host.h).
#include "host/replay_host.h"

TV_WEAK const std::string& TessivaneV4::mod_runtime_fingerprint() {
  static const std::string none;
  return none;
}
