// The plain rules of online play that work without a network: which BIOS and boot mode all players
// use, LAN version and game checks, the transport choice, the relay seat map, and the user texts for
// start failures, refused seats and ended matches. Texts go into caller buffers with explicit sizes.
#pragma once

#include <cstdint>

struct NetplayBiosPlayer {
  uint32_t present;
  uint32_t has_homebios;
  uint32_t has_dump;
  uint32_t prefer_first;
  uint32_t dump_crc;
  uint32_t prefer_second;
};

struct NetplayBiosSettle {
  uint32_t status;  // 0 use HomeBIOS, 1 use the common dump, 2 refuse
  uint32_t crc;     // status 1
  int32_t first;    // status 2: players involved (-1: none)
  int32_t second;
};

NetplayBiosSettle netplay_bios_settle(const NetplayBiosPlayer* players, int count);
const char* netplay_bios_token(int kind);  // 0 "homebios", 1 "scph1001", else ""
void netplay_bios_format_crc(uint32_t crc, char* buf, uint32_t size);  // "%08x", "" for 0
uint32_t netplay_bios_parse_crc(const char* text);  // 0 unless exactly 8 hex digits
void netplay_bios_describe_crc(uint32_t crc, char* buf, uint32_t size);
void netplay_bios_describe_refusal(const NetplayBiosSettle* result, const NetplayBiosPlayer* players, int count,
                                   char* buf, uint32_t size);

// Boot mode: three flags compared and copied as a unit.
int netplay_boot_mode_settle(const uint32_t host[3], uint32_t local[3]);
int netplay_boot_mismatch_final(uint32_t since, uint32_t now, uint32_t threshold);

const char* netplay_exit_reason_text(const char* reason);  // null for an unknown reason
int netplay_seat_refusal(int device_kind, int port, char* buf, uint32_t size);
void netplay_start_failure_text(int code, int netplay_available, const char* listen, const char* peer, int stage,
                                int sys_error, const char* sys_error_text, char* buf, uint32_t size);
void netplay_start_failure_report_text(int code, int netplay_available, const char* listen, const char* peer,
                                       int stage, int sys_error, const char* sys_error_text, char* buf,
                                       uint32_t size);

// LAN and relay.
void netplay_lan_join_version(const char* text, char* buf, uint32_t size);
void netplay_lan_join_game(const char* text, char* buf, uint32_t size);
int netplay_lan_version_ok(const char* ours, const char* theirs);
int netplay_lan_game_ok(const char* ours, const char* theirs);
int psx_transport_decide(uint32_t transport, int f1, int f2, int f3, int f4, int f5, int f6);
int psx_ice_hub_map_seats(const int32_t* slot_ids, int match_by_id, int slot_count, int zero_based,
                          const int32_t* seats, int seat_count, int32_t* out_map, int* out_error);
const char* psx_ice_hub_map_error_text(int code);
