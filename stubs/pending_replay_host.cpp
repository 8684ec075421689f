// The replay settings record, for programs that link the machine without tv_host (whose replay services
// are then the tests' fakes): nothing captured, nothing differs. Weak, so that the host module replaces it.
#include "state/replay_host.h"

#include <cstdio>

#define TV_WEAK __attribute__((weak))

TV_WEAK void replay_host_settings_apply(const char*, char* differed, size_t size) {
  if (size) differed[0] = 0;
}
TV_WEAK void replay_host_settings_capture(char* buffer, size_t size) {
  if (size) buffer[0] = 0;
}
TV_WEAK void replay_host_settings_restore() {}

// The rest of the host's replay services, for programs without tv_host that still reach the replay
// slots (the save-state panel reads them): no game, no slots, nothing can be recorded or loaded.
TV_WEAK int replay_host_at_power_on() { return 0; }
TV_WEAK int replay_host_can_record(char* reason, size_t size) {
  if (reason && size) std::snprintf(reason, size, "no host");
  return 0;
}
TV_WEAK int replay_host_cards_capture(uint8_t*, uint32_t* mask) {
  if (mask) *mask = 0;
  return 0;
}
TV_WEAK int replay_host_cards_install(const uint8_t*, uint32_t) { return 0; }
TV_WEAK void replay_host_cards_restore() {}
TV_WEAK uint64_t replay_host_cycle() { return 0; }
TV_WEAK const char* replay_host_disc_serial() { return ""; }
TV_WEAK const char* replay_host_export_dir() { return ""; }
TV_WEAK int replay_host_frame_rate() { return 60; }
TV_WEAK const char* replay_host_game_title() { return ""; }
TV_WEAK int replay_host_identity(InputRouteV3Info*, char* reason, size_t size) {
  if (reason && size) std::snprintf(reason, size, "no host");
  return 0;
}
TV_WEAK int replay_host_load_anchor(const uint8_t*, uint64_t) { return 0; }
TV_WEAK void replay_host_osd(const char*, int) {}
TV_WEAK void replay_host_power_on_begin() {}
TV_WEAK void replay_host_product(char* buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
}
TV_WEAK const uint8_t* replay_host_ram() { return nullptr; }
TV_WEAK int replay_host_request_anchor() { return 0; }
TV_WEAK int replay_host_slot_base(char*, size_t, char*, size_t) { return 0; }
TV_WEAK int replay_host_state_digest(ReplayStateDigests*) { return 0; }
TV_WEAK int replay_host_take_anchor(uint8_t** data, uint64_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  return -1;
}
TV_WEAK int replay_host_take_load_result() { return -1; }
TV_WEAK int replay_host_thumb(uint32_t*) { return 0; }
