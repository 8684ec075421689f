// Title netplay profiles: the registry, the choice of the session's title profile, its flags and
// the content identity two peers compare.
#include <cstring>

#include "mods/mod_netplay_internal.h"
#include "mods/netplay_profile.h"
#include "runtime/core/psx_sha256.h"

namespace {

constexpr uint32_t kMaxProfiles = 8;

// The registry borrows these pointers and copies nothing, so a registered record and its texts
// must outlive it. Only the first s_profile_count entries count.
const VIZOveNetplayProfile* s_profiles[kMaxProfiles];
uint32_t s_profile_count = 0;
const VIZOveNetplayProfile* s_title = nullptr;
uint32_t s_aspect = 0;
int s_active = 0;
int s_loading = 0;
// Either empty or 64 lower-case hex digits with a NUL. The digest belongs to the current title,
// which is why select_title empties it on a switch.
char s_options_identity[65];
PsxNetplayProfileSelector s_profile_selector = nullptr;
PsxNetplayPlayerCountSelector s_player_count_selector = nullptr;

bool set(const char* text) { return text != nullptr; }
bool filled(const char* text) { return text && text[0]; }

// The starting choice is the lowest one the mask permits, or 0 for an empty mask: mask 6 gives 1
// and mask 4 gives 2. Bits above 2 were already refused by acceptable.
uint32_t lowest_aspect(uint32_t mask) {
  if (mask == 0 || (mask & 1u)) return 0;
  return (mask & 2u) ? 1 : 2;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 64 hex digits lower-cased into out[65]; false leaves `out` unspecified.
bool normalise_digest(const char* text, char* out) {
  if (std::strlen(text) != 64) return false;
  for (int i = 0; i < 64; ++i) {
    if (!hex_digit(text[i])) return false;
    out[i] = (text[i] >= 'A' && text[i] <= 'F') ? char(text[i] - 'A' + 'a') : text[i];
  }
  out[64] = '\0';
  return true;
}

// Later code leans on these pairings instead of rechecking them. For example,
// psx_mod_netplay_loading_feature compares loading_feature without a null test because
// loading_package is never accepted without it.
bool acceptable(const VIZOveNetplayProfile* p) {
  if (!p || !filled(p->id) || !filled(p->version) || std::strlen(p->version) >= 64) return false;
  if ((p->aspect_mask & ~7u) != 0) return false;
  if (set(p->renderer_plugin) && !filled(p->renderer_plugin)) return false;
  if (set(p->settings_package) != set(p->settings_feature)) return false;
  if (set(p->settings_package) && (!filled(p->settings_package) || !filled(p->settings_feature))) return false;
  if (set(p->renderer_option) != set(p->renderer_value)) return false;
  if (set(p->renderer_option) && (!filled(p->renderer_option) || !set(p->renderer_plugin) ||
                                  !set(p->settings_package) || !filled(p->renderer_value)))
    return false;
  if (p->max_players > 8 || p->max_players < p->min_players) return false;
  if (p->opt_in && !set(p->settings_package)) return false;
  if (set(p->seat_option) && (!filled(p->seat_option) || !set(p->settings_package) || p->max_players <= 2)) return false;
  // A settings package and a loading plug-in exclude each other, so s_options_identity has one
  // meaning per title and enters the content hash at most once.
  if (set(p->loading_package)) {
    if (!filled(p->loading_package) || !filled(p->loading_feature) || !filled(p->loading_plugin) ||
        set(p->settings_package))
      return false;
  } else if (set(p->loading_feature) || set(p->loading_plugin)) {
    return false;
  }
  return true;
}

// Takes the selector's answer only when it is the very pointer that was registered; null or an
// unknown record leaves the title as it was. An active session blocks the switch, so the answers
// cannot change title through here midway.
void select_title() {
  if (s_active || !s_profile_selector) return;
  const VIZOveNetplayProfile* chosen = s_profile_selector();
  if (!chosen || chosen == s_title) return;
  for (uint32_t i = 0; i < s_profile_count; ++i)
    if (s_profiles[i] == chosen) {
      s_title = chosen;
      // The options digest and the aspect were chosen under the previous title; carried over, they
      // would enter the new title's content identity.
      s_options_identity[0] = '\0';
      s_aspect = lowest_aspect(chosen->aspect_mask);
      return;
    }
}

uint32_t current_player_count() {
  if (s_player_count_selector) return s_player_count_selector();
  return s_title ? s_title->max_players : 0;
}

// A text with its NUL; a null text as the NUL alone.
void feed_text(PsxSha256Context* ctx, const char* text) {
  if (!text) text = "";
  // Hashing the NUL keeps neighbouring texts apart: "ab" then "c" gives different input from "a"
  // then "bc".
  psx_sha256_update(ctx, text, std::strlen(text) + 1);
}

}  // namespace

const VIZOveNetplayProfile* mod_netplay_title() { return s_title; }

int psx_mod_register_netplay_profile(const VIZOveNetplayProfile* profile) {
  if (!acceptable(profile)) return 0;
  for (uint32_t i = 0; i < s_profile_count; ++i)
    if (std::strcmp(s_profiles[i]->id, profile->id) == 0) return s_profiles[i] == profile ? 1 : 0;
  if (s_profile_count == kMaxProfiles) return 0;
  s_profiles[s_profile_count++] = profile;
  // The first profile becomes the title, and an ordinary one displaces an opt-in title. With
  // opt-in A, then ordinary B and C, the title ends as B.
  if (!s_title || (!profile->opt_in && s_title->opt_in)) {
    s_title = profile;
    s_aspect = lowest_aspect(profile->aspect_mask);
  }
  return 1;
}

uint32_t psx_mod_netplay_profile_count() { return s_profile_count; }

const VIZOveNetplayProfile* psx_mod_netplay_profile_at(uint32_t index) {
  return index < s_profile_count ? s_profiles[index] : nullptr;
}

void psx_mod_netplay_set_profile_selector(PsxNetplayProfileSelector selector) { s_profile_selector = selector; }
void psx_mod_netplay_set_player_count_selector(PsxNetplayPlayerCountSelector selector) {
  s_player_count_selector = selector;
}

const VIZOveNetplayProfile* psx_mod_netplay_profile() {
  select_title();
  return s_title;
}

uint32_t psx_mod_netplay_player_count() {
  // Selection runs only when the count will come from the title's max_players; a count selector
  // answers by itself.
  if (!s_player_count_selector) select_title();
  return current_player_count();
}

const char* psx_mod_netplay_version(const char* fallback) {
  select_title();
  return s_title ? s_title->version : fallback;
}

// Without a title the flag stays 0 whatever is asked, so a title must be registered before the
// session is marked active.
void psx_mod_netplay_set_active(int active) { s_active = (active && s_title) ? 1 : 0; }
int psx_mod_netplay_is_active() { return s_active; }

// Folds the version, and the aspect and loading flag where the title uses them, into a 32-bit
// FNV-1a hash and XORs it with the seed. Peers sharing a seed therefore need the same version and
// choices to arrive at the same id. It reads the title as it stands, without running the selector.
uint32_t psx_mod_netplay_session_id(uint32_t seed) {
  if (!s_title) return seed;
  uint32_t h = 2166136261u;
  for (const char* c = s_title->version; *c; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
  if (s_title->aspect_mask) h = (h ^ s_aspect) * 16777619u;
  if (s_title->loading_plugin) h = (h ^ uint32_t(s_loading)) * 16777619u;
  return seed ^ h;
}

int psx_mod_netplay_set_options_identity(const char* identity) {
  if (!identity) return 0;
  // Clearing works even with no title; a digest needs a title that has a settings package or a
  // loading plug-in.
  if (!identity[0]) {
    s_options_identity[0] = '\0';
    return 1;
  }
  if (std::strlen(identity) != 64 || !s_title || (!s_title->settings_package && !s_title->loading_plugin)) return 0;
  char normal[65];
  // Normalising into a local buffer first means a refused digest leaves the stored one intact.
  if (!normalise_digest(identity, normal)) return 0;
  std::memcpy(s_options_identity, normal, sizeof normal);
  return 1;
}

// `out` needs room for 65 bytes. Without a title the normalised settings digest is passed through,
// possibly empty; otherwise it is hashed together with the profile. The order and presence of
// every fed item is part of what peers compare, so changing either makes this build disagree with
// one that lacks the change.
int psx_mod_netplay_content_identity(const char* settings, char* out) {
  if (!out) return 0;
  char normal[65] = "";
  if (settings && settings[0] && !normalise_digest(settings, normal)) return 0;
  const VIZOveNetplayProfile* p = s_title;
  if (!p) {
    std::memcpy(out, normal, std::strlen(normal) + 1);
    return 1;
  }
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  feed_text(&ctx, "psx-trusted-netplay-profile-v1");
  feed_text(&ctx, normal);
  feed_text(&ctx, p->id);
  feed_text(&ctx, p->version);
  const uint8_t mask = uint8_t(p->aspect_mask);
  const uint8_t flags[6] = {mask,
                            uint8_t(mask ? s_aspect : 0),
                            uint8_t(p->rollback != 0),
                            uint8_t(p->savestates != 0),
                            uint8_t(p->fast_boot != 0),
                            uint8_t(p->texture_banks != 0)};
  psx_sha256_update(&ctx, flags, sizeof flags);
  // A profile with a maximum of 0 adds no player bytes at all. The current count is included, so
  // peers set to different counts do not match.
  if (p->max_players) {
    const uint8_t players[3] = {uint8_t(p->min_players), uint8_t(p->max_players), uint8_t(current_player_count())};
    psx_sha256_update(&ctx, players, sizeof players);
    feed_text(&ctx, p->seat_option);
  }
  // The renderer plug-in counts here only for a non-zero aspect; the settings branch below feeds
  // it regardless of aspect.
  feed_text(&ctx, s_aspect ? p->renderer_plugin : "");
  if (p->settings_package) {
    feed_text(&ctx, p->settings_package);
    feed_text(&ctx, p->settings_feature);
    feed_text(&ctx, s_options_identity);
    feed_text(&ctx, p->renderer_plugin);
    feed_text(&ctx, p->renderer_option);
    feed_text(&ctx, p->renderer_value);
  }
  if (p->loading_plugin) {
    const uint8_t loading = s_loading ? 1 : 0;
    psx_sha256_update(&ctx, &loading, 1);
    feed_text(&ctx, p->loading_package);
    feed_text(&ctx, p->loading_feature);
    feed_text(&ctx, p->loading_plugin);
    feed_text(&ctx, s_options_identity);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  psx_sha256_hex(digest, out);
  return 1;
}

int psx_mod_netplay_set_aspect(uint32_t choice) {
  // The range test comes first so that the shift stays small. Mask 5 accepts choices 0 and 2 and
  // refuses 1.
  if (!s_title || choice > 2 || !(s_title->aspect_mask & (1u << choice))) return 0;
  s_aspect = choice;
  return 1;
}

uint32_t psx_mod_netplay_aspect() { return s_aspect; }

int psx_mod_netplay_requires_texture_banks() { return s_title && s_title->texture_banks ? 1 : 0; }

int psx_mod_netplay_renderer_allowed(uint32_t renderer) {
  // Only a title with texture banks restricts the renderer, and then to 1; with no title every
  // value is allowed.
  return !s_title || !s_title->texture_banks || renderer == 1 ? 1 : 0;
}

int psx_mod_netplay_loading_feature(const char* package, const char* feature) {
  if (!s_title || !s_title->loading_package || !package || !feature) return 0;
  return std::strcmp(package, s_title->loading_package) == 0 && std::strcmp(feature, s_title->loading_feature) == 0;
}

void psx_mod_netplay_set_loading(int loading) { s_loading = loading ? 1 : 0; }
int psx_mod_netplay_loading() { return s_loading; }

void psx_mod_netplay_clear_profiles_for_tests() {
  s_profile_count = 0;
  s_title = nullptr;
  s_aspect = 0;
  s_active = s_loading = 0;
  s_options_identity[0] = '\0';
  s_profile_selector = nullptr;
  s_player_count_selector = nullptr;
}
