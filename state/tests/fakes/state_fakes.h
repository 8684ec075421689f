// Recording fakes of the save-state modules' neighbours: plug-in participants with a settable
// layout and blob, HD-texture residency, disc mounting and the host's callbacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StateFakes {
  // Plug-ins.
  uint32_t mod_layout_cookie = 0;
  std::vector<uint32_t> mod_accepted_cookies;  // also accepted by ..._cookie_matches
  std::vector<uint8_t> mod_blob;               // captured as the plug-in section (empty: none)
  int mod_ready = 1;
  int mod_capture_ok = 1;
  int mod_validate = 1;
  std::vector<std::vector<uint8_t>> mod_read;  // payloads handed to psx_mod_snapshot_read
  int mod_notified = 0;
  int netplay_savestates = 1;
  // The title profile's digest (has, value).
  std::vector<uint32_t> mod_digest = {0, 0};
  int rollback_supported = 1;
  // HD textures.
  std::vector<uint8_t> residency;   // saved blob (empty: nothing to save)
  std::vector<std::vector<uint8_t>> residency_loaded;
  int residency_load_ok = 1;
  // Host.
  std::vector<std::string> osd;     // "text@ms"
  std::vector<std::string> calls;   // "refused(1,4,text)", "notify(0,1,1)", "loaded", "mount(2)", "mount_result(2,1)"
  std::string keymap_label;        // host key label of every action
  int mount_ok = 0;
  std::string mount_message;
};

extern StateFakes g_state_fakes;
void state_fakes_reset();
