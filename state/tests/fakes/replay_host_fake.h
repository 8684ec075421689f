// A scripted host for the replay session, installed by replay_host_fake_reset: every answer is a
// field to set, every call is logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/input_route_v3.h"

struct ReplayHostFake {
  int at_power_on = 0;
  std::string refuse_record;         // non-empty: replay_host_can_record refuses with it
  std::string refuse_identity;       // non-empty: replay_host_identity refuses with it
  std::string serial = "SLUS-01234", bios = "SCPH1001", boot_mode = "hle", pin;
  uint32_t disc_kind = 2;
  uint8_t disc_digest[32] = {1, 2, 3};
  std::string product = "exe_sha256=aa\nbios_crc32=12345678\nplatform=linux-x86_64\ncodegen=1\n";
  std::string settings = "cd_speed=2\np1_analog=1\n";
  std::string differed;              // what settings_apply reports
  int cards_ok = 1, cards_install_ok = 1;
  uint32_t card_mask = 3;
  uint8_t card_fill = 0x40;          // card 1's bytes (card 2's one more) as the capture reads them
  int anchor_request_ok = 1;
  int anchor_ready = 1;              // take_anchor: 1 ready, 0 pending, -1 failed
  std::vector<uint8_t> anchor = {9, 9, 9};
  int load_request_ok = 1;
  int load_result = 1;               // take_load_result
  uint64_t cycle = 1000;
  std::vector<uint8_t> ram = std::vector<uint8_t>(kInputRouteRamBytes);
  int ram_view = 1;                  // 0: replay_host_ram answers null
  int digests_on = 1;
  ReplayStateDigests digest = {1, 2, 3, 4};
  std::string slot_dir, slot_base = "replay_0A1B2C3D", export_dir, title;
  int frame_rate = 60;
  // Log.
  std::vector<std::string> osd;      // "text@ms"
  std::vector<std::string> calls;    // "settings_apply", "settings_restore", "cards_install", "cards_restore", "load_anchor", ...
  std::vector<uint8_t> loaded_anchor;
};

extern ReplayHostFake g_replay_host;
void replay_host_fake_reset();
