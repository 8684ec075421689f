// Title netplay profiles: how a title plays online, registered by its plug-in. The host, the
// renderer and the online-play code ask the title profile of the session through these accessors.
// Until the profile registry lands, idle stand-ins answer as a title without a profile.
#pragma once

#include <cstdint>

struct VIZOveNetplayProfile {
  const char* id;       // also the id of the plug-in that simulates the title's online mode
  const char* version;  // 1 to 63 characters
  int32_t rollback;
  int32_t savestates;
  int32_t fast_boot;       // a match skips the BIOS intro and leaves kernel calls to the BIOS
  uint32_t aspect_mask;    // bit n allows aspect choice n: 0 standard, 1 16:9, 2 21:9
  const char* renderer_plugin;
  uint32_t (*state_digest)();
  int32_t texture_banks;  // needs texture banks: only the OpenGL renderer may run
  const char* settings_package;
  const char* settings_feature;
  const char* renderer_option;
  const char* renderer_value;
  const char* loading_package;
  const char* loading_feature;
  const char* loading_plugin;
  int32_t opt_in;
  uint32_t min_players;
  uint32_t max_players;
  const char* seat_option;
};

// The session's title profile, or null when the title has none.
const VIZOveNetplayProfile* psx_mod_netplay_profile();
// The aspect choice last accepted: 0 standard, 1 16:9, 2 21:9.
uint32_t psx_mod_netplay_aspect();
// Takes an aspect choice the title profile allows; 0 when it is not allowed (or there is no profile).
int psx_mod_netplay_set_aspect(uint32_t choice);
// Whether a title-profile session is active.
int psx_mod_netplay_is_active();
// Whether the title profile needs retained texture banks; 0 without one.
int psx_mod_netplay_requires_texture_banks();
