/*
 * Sends the session's calls on to whichever host is installed. One pointer, s_host, refers to a
 * table of function pointers, and a call goes through the matching entry and hands back its answer
 * unchanged. Until a host is installed, the pointer refers to a built-in table whose functions do
 * nothing and report that there is nothing to give. The pointer is therefore not null, but the
 * entries are called without a check, so an installed table has to fill all of them.
 */
#include "state/replay_host.h"

#include <cstdio>

namespace {

int idle_at_power_on() { return 0; }
int idle_can_record(char* reason, size_t size) {
  // The session shows this text after "Replay not recorded: ", so a refusal without a host still
  // has a reason.
  if (reason && size) std::snprintf(reason, size, "no host");
  return 0;
}
int idle_cards_capture(uint8_t*, uint32_t* mask) {
  if (mask) *mask = 0;
  return 0;
}
int idle_cards_install(const uint8_t*, uint32_t) { return 0; }
void idle_cards_restore() {}
uint64_t idle_cycle() { return 0; }
const char* idle_disc_serial() { return ""; }
const char* idle_export_dir() { return ""; }
int idle_frame_rate() { return 60; }
const char* idle_game_title() { return ""; }
int idle_identity(InputRouteV3Info*, char* reason, size_t size) {
  if (reason && size) std::snprintf(reason, size, "no host");
  return 0;
}
int idle_load_anchor(const uint8_t*, uint64_t) { return 0; }
void idle_osd(const char*, int) {}
void idle_power_on_begin() {}
void idle_product(char* buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
}
// On null, record_boundary leaves its RAM copy as it was, and play_boundary ends the playback as
// failed.
const uint8_t* idle_ram() { return nullptr; }
int idle_request_anchor() { return 0; }
void idle_settings_apply(const char*, char* differed, size_t size) {
  if (differed && size) differed[0] = 0;
}
void idle_settings_capture(char* buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
}
void idle_settings_restore() {}
int idle_slot_base(char*, size_t, char*, size_t) { return 0; }
int idle_state_digest(ReplayStateDigests*) { return 0; }
// Answers failure rather than 0, because 0 means not ready and a waiting session would ask again
// at the next boundary. The cleared outputs let the caller free the pointer without harm.
int idle_take_anchor(uint8_t** data, uint64_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  return -1;
}
int idle_take_load_result() { return -1; }
int idle_thumb(uint32_t*) { return 0; }

// Entries are matched to fields by position. Neighbours such as disc_serial and export_dir share a
// signature, so swapping them would still compile and answer the wrong call.
const ReplayHost kIdleHost = {sizeof(ReplayHost), idle_at_power_on, idle_can_record, idle_cards_capture,
                              idle_cards_install, idle_cards_restore, idle_cycle, idle_disc_serial, idle_export_dir,
                              idle_frame_rate, idle_game_title, idle_identity, idle_load_anchor, idle_osd,
                              idle_power_on_begin, idle_product, idle_ram, idle_request_anchor, idle_settings_apply,
                              idle_settings_capture, idle_settings_restore, idle_slot_base, idle_state_digest,
                              idle_take_anchor, idle_take_load_result, idle_thumb};
const ReplayHost* s_host = &kIdleHost;

}  // namespace

// The table is kept by address and not copied, so it must stay alive as long as it is installed.
// Null skips the size test and brings back the idle host.
int replay_host_install(const ReplayHost* host) {
  if (host && host->size != sizeof(ReplayHost)) return 0;
  s_host = host ? host : &kIdleHost;
  return 1;
}

int replay_host_at_power_on() { return s_host->at_power_on(); }
int replay_host_can_record(char* reason, size_t size) { return s_host->can_record(reason, size); }
int replay_host_cards_capture(uint8_t* two_cards, uint32_t* mask) { return s_host->cards_capture(two_cards, mask); }
int replay_host_cards_install(const uint8_t* two_cards, uint32_t mask) {
  return s_host->cards_install(two_cards, mask);
}
void replay_host_cards_restore() { s_host->cards_restore(); }
uint64_t replay_host_cycle() { return s_host->cycle(); }
const char* replay_host_disc_serial() { return s_host->disc_serial(); }
const char* replay_host_export_dir() { return s_host->export_dir(); }
int replay_host_frame_rate() { return s_host->frame_rate(); }
const char* replay_host_game_title() { return s_host->game_title(); }
int replay_host_identity(InputRouteV3Info* info, char* reason, size_t size) {
  return s_host->identity(info, reason, size);
}
int replay_host_load_anchor(const uint8_t* data, uint64_t size) { return s_host->load_anchor(data, size); }
void replay_host_osd(const char* text, int ms) { s_host->osd(text, ms); }
void replay_host_power_on_begin() { s_host->power_on_begin(); }
void replay_host_product(char* buffer, size_t size) { s_host->product(buffer, size); }
const uint8_t* replay_host_ram() { return s_host->ram(); }
int replay_host_request_anchor() { return s_host->request_anchor(); }
void replay_host_settings_apply(const char* text, char* differed, size_t size) {
  s_host->settings_apply(text, differed, size);
}
void replay_host_settings_capture(char* buffer, size_t size) { s_host->settings_capture(buffer, size); }
void replay_host_settings_restore() { s_host->settings_restore(); }
int replay_host_slot_base(char* dir, size_t dir_size, char* base, size_t base_size) {
  return s_host->slot_base(dir, dir_size, base, base_size);
}
int replay_host_state_digest(ReplayStateDigests* out) { return s_host->state_digest(out); }
int replay_host_take_anchor(uint8_t** data, uint64_t* size) { return s_host->take_anchor(data, size); }
int replay_host_take_load_result() { return s_host->take_load_result(); }
int replay_host_thumb(uint32_t* pixels) { return s_host->thumb(pixels); }
