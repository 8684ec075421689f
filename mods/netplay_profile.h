// Title netplay profiles: how a title plays online, registered by its plug-in at start-up. The host,
// the renderer, the online-play code and the mod session's netplay commits ask the title profile of
// the session through these accessors. With no profile registered every accessor answers as for a
// title without one. No locks: registration runs in start-up constructors, the setters on the
// thread that owns the mod session.
#pragma once

#include <cstdint>

// The registry keeps the pointer: the record must live as long as the process.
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
  int32_t opt_in;          // applies only while its settings feature is enabled
  uint32_t min_players;
  uint32_t max_players;    // at most 8; 0: no player count
  const char* seat_option;  // its value "none" removes the last seat
};

using PsxNetplayProfileSelector = const VIZOveNetplayProfile* (*)();
using PsxNetplayPlayerCountSelector = uint32_t (*)();

// 1 registered (or the same record again), 0 refused with nothing changed. At most 8 profiles.
int psx_mod_register_netplay_profile(const VIZOveNetplayProfile* profile);
uint32_t psx_mod_netplay_profile_count();
// Null at or past the count.
const VIZOveNetplayProfile* psx_mod_netplay_profile_at(uint32_t index);
// Consulted while no session is active; null removes it.
void psx_mod_netplay_set_profile_selector(PsxNetplayProfileSelector selector);
void psx_mod_netplay_set_player_count_selector(PsxNetplayPlayerCountSelector selector);

// The session's title profile after the selector had its say, or null when the title has none.
const VIZOveNetplayProfile* psx_mod_netplay_profile();
// The player-count selector's answer, else max_players; 0 without a profile.
uint32_t psx_mod_netplay_player_count();
const char* psx_mod_netplay_version(const char* fallback);
int psx_mod_netplay_rollback_supported();    // 1 without a profile
int psx_mod_netplay_savestates_supported();  // 1 unless a session is active and the profile forbids them
// Active only when the argument is non-zero and a title profile exists; while active the selection is frozen.
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active();
// The seed mixed with the profile's version, aspect and loading choice; the seed without a profile.
uint32_t psx_mod_netplay_session_id(uint32_t seed);
// "" empties (1, always); else exactly 64 hex digits for a profile with settings or a loading
// plug-in, kept lower-cased. Null, or a refusal, returns 0 and keeps the old identity.
int psx_mod_netplay_set_options_identity(const char* identity);
// The digest two peers compare (64 lower-case hex digits and a NUL into `out`, at least 65 bytes).
// `settings` null or "" or 64 hex digits; without a profile `out` gets the settings text itself.
int psx_mod_netplay_content_identity(const char* settings, char* out);
// The aspect choice the title profile allows (0 standard, 1 16:9, 2 21:9); 0 when refused or without a profile.
int psx_mod_netplay_set_aspect(uint32_t choice);
uint32_t psx_mod_netplay_aspect();
int psx_mod_netplay_has_state_digest();     // a session is active and the profile has a digest
uint32_t psx_mod_netplay_state_digest();    // 0 unless so
int psx_mod_netplay_requires_texture_banks();  // 0 without a profile
int psx_mod_netplay_renderer_allowed(uint32_t renderer);  // 0 software, 1 OpenGL, 2 Vulkan
// 1 when both ids name the profile's loading feature.
int psx_mod_netplay_loading_feature(const char* package, const char* feature);
void psx_mod_netplay_set_loading(int loading);
int psx_mod_netplay_loading();

// Tests only: forgets every profile, the selectors and the module state.
void psx_mod_netplay_clear_profiles_for_tests();
