// What the replay session asks of the host: identity and product text, settings, memory cards,
// anchor save and load, thumbnail, RAM view, cycle count, state digests, on-screen messages and the
// folders replays live in. The host owns these services; the state tests stand in a scripted fake
// (state/tests/fakes/replay_host_fake.cpp). Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/input_route_v3.h"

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
