// Idle host (see sw_present.cpp): no game, no slots, nothing can be recorded or loaded.
#include "state/replay_host.h"

#include <cstdio>

int replay_host_at_power_on() { return 0; }
int replay_host_can_record(char* reason, size_t size) {
  // The reason is optional, and snprintf cuts it to the buffer while keeping it terminated.
  if (reason && size) std::snprintf(reason, size, "no host");
  return 0;
}
int replay_host_cards_capture(uint8_t*, uint32_t* mask) {
  // An empty mask says that no card was captured; the data buffer is not written.
  if (mask) *mask = 0;
  return 0;
}
int replay_host_cards_install(const uint8_t*, uint32_t) { return 0; }
void replay_host_cards_restore() {}
uint64_t replay_host_cycle() { return 0; }
const char* replay_host_disc_serial() { return ""; }
const char* replay_host_export_dir() { return ""; }
// A usable rate even without a game, so a caller may divide by it.
int replay_host_frame_rate() { return 60; }
const char* replay_host_game_title() { return ""; }
int replay_host_identity(InputRouteV3Info*, char* reason, size_t size) {
  if (reason && size) std::snprintf(reason, size, "no host");
  return 0;
}
int replay_host_load_anchor(const uint8_t*, uint64_t) { return 0; }
void replay_host_osd(const char*, int) {}
void replay_host_power_on_begin() {}
void replay_host_product(char* buffer, size_t size) {
  // Leaves a terminated empty string; a null or zero-sized buffer is not touched.
  if (buffer && size) buffer[0] = 0;
}
const uint8_t* replay_host_ram() { return nullptr; }
int replay_host_request_anchor() { return 0; }
int replay_host_slot_base(char*, size_t, char*, size_t) { return 0; }
int replay_host_state_digest(ReplayStateDigests*) { return 0; }
int replay_host_take_anchor(uint8_t** data, uint64_t* size) {
  // Both outputs are cleared along with the -1, so the caller is never left with an old pointer to
  // read or free.
  if (data) *data = nullptr;
  if (size) *size = 0;
  return -1;
}
// Answers -1 like the anchor call above, not the 0 used by the request and load calls.
int replay_host_take_load_result() { return -1; }
int replay_host_thumb(uint32_t*) { return 0; }
