// What the replay session asks of the host: identity and product text, settings, memory cards,
// anchor save and load, thumbnail, RAM view, cycle count, state digests, on-screen messages and the
// folders replays live in. The host installs its services at machine set-up (replay_host_install);
// until then, and in the session's own tests, the idle host answers: no game, no slots, nothing can be
// recorded or loaded. Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/input_route_v3.h"

struct ReplayHost {
  uint32_t size;  // sizeof(ReplayHost): a table of another size is refused
  int (*at_power_on)();
  int (*can_record)(char* reason, size_t size);
  int (*cards_capture)(uint8_t* two_cards, uint32_t* mask);
  int (*cards_install)(const uint8_t* two_cards, uint32_t mask);
  void (*cards_restore)();
  uint64_t (*cycle)();
  const char* (*disc_serial)();
  const char* (*export_dir)();
  int (*frame_rate)();
  const char* (*game_title)();
  int (*identity)(InputRouteV3Info* info, char* reason, size_t size);
  int (*load_anchor)(const uint8_t* data, uint64_t size);
  void (*osd)(const char* text, int ms);
  void (*power_on_begin)();
  void (*product)(char* buffer, size_t size);
  const uint8_t* (*ram)();
  int (*request_anchor)();
  void (*settings_apply)(const char* text, char* differed, size_t size);
  void (*settings_capture)(char* buffer, size_t size);
  void (*settings_restore)();
  int (*slot_base)(char* dir, size_t dir_size, char* base, size_t base_size);
  int (*state_digest)(ReplayStateDigests* out);
  int (*take_anchor)(uint8_t** data, uint64_t* size);  // 0 not ready, 1 handed over, <0 failed
  int (*take_load_result)();                            // 1 loaded, -1 failed, 0 pending
  int (*thumb)(uint32_t* pixels);                       // 128 x 96
};
// Installs `host` (null: the idle host); 0, keeping the installed one, when its size differs.
int replay_host_install(const ReplayHost* host);

// The session's calls, answered by the installed host.
int replay_host_at_power_on();
int replay_host_can_record(char* reason, size_t size);
int replay_host_cards_capture(uint8_t* two_cards, uint32_t* mask);
int replay_host_cards_install(const uint8_t* two_cards, uint32_t mask);
void replay_host_cards_restore();
uint64_t replay_host_cycle();
const char* replay_host_disc_serial();
const char* replay_host_export_dir();
int replay_host_frame_rate();
const char* replay_host_game_title();
int replay_host_identity(InputRouteV3Info* info, char* reason, size_t size);
int replay_host_load_anchor(const uint8_t* data, uint64_t size);
void replay_host_osd(const char* text, int ms);
void replay_host_power_on_begin();
void replay_host_product(char* buffer, size_t size);
const uint8_t* replay_host_ram();
int replay_host_request_anchor();
void replay_host_settings_apply(const char* text, char* differed, size_t size);
void replay_host_settings_capture(char* buffer, size_t size);
void replay_host_settings_restore();
int replay_host_slot_base(char* dir, size_t dir_size, char* base, size_t base_size);
int replay_host_state_digest(ReplayStateDigests* out);
int replay_host_take_anchor(uint8_t** data, uint64_t* size);  // 0 not ready, 1 handed over, <0 failed
int replay_host_take_load_result();                            // 1 loaded, -1 failed, 0 pending
int replay_host_thumb(uint32_t* pixels);                       // 128 x 96
