// The mod session in an online match: every peer must run the same content, so before a match the
// session is cleared to vanilla, commits a title profile's plan, keeps only the player's own-view
// features, or adopts the host's offered plan and proves the same fingerprint. Netplay commits never
// write state.toml; the user's own selections come back with `mod_runtime_end_netplay`. Every
// operation runs on the thread that owns the mod session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

struct PsxLobbyMatchCaps;
struct VIZOveNetplayProfile;

namespace TessivaneV4 {

// ---- Commits ----

// Drops every applied piece of content (a vanilla, installed plan); always true.
bool mod_runtime_clear_for_netplay(std::string* error);
// Puts the user's offline manager back when a netplay commit replaced it.
void mod_runtime_end_netplay();
// The title profile's plan (loading option or settings feature), checked against the host's offer.
bool mod_runtime_commit_netplay(const std::string& disc_path, std::string* error);
// A direct match: the user's own plan, whose portable fingerprint becomes the session's.
bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string* error);
// A match without content negotiation: the title plan, else the player's own-view features.
bool mod_runtime_commit_netplay_view(const std::string& disc_path, std::string* error);
// A match with negotiation and valid lobby capabilities: the host's offer adopted (undone on failure).
bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string* error);

// "package/feature" of every feature of `plan` that contributes only role-carrying plug-ins.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
// Commits only those features (with `host_only`, only host-only ones); every problem ends vanilla, never false.
bool commit_netplay_own_features(const std::string& disc_path, std::string* error, bool host_only);

// The user's manager kept while a netplay commit replaced it; the first saved copy stays.
std::optional<ModPackageManager>& offline_manager();
bool offline_manager_saved();
// Keeps `manager` unless a copy is already saved.
void offline_manager_keep(ModPackageManager&& manager);
void offline_manager_drop();

// Every package disabled but the title profile's loading package, every feature but its loading feature.
ModPackageManager title_loading_selection(const ModPackageManager& manager);

// ---- The lobby's offer ----

// One offered package, its texts read within the record's arrays.
struct NetplayOffer {
  std::string package;
  std::string version;
  std::string features;
};
// The first `offer_count` offers, never more than the record's 12.
std::vector<NetplayOffer> netplay_offers(const PsxLobbyMatchCaps& caps);
std::string netplay_offer_fingerprint(const PsxLobbyMatchCaps& caps);

// ---- Settings and fingerprints ----

// The title profile's match settings into `plan`'s selection of its settings package, and their
// fingerprint (empty without a settings package). `caps` may be null.
bool prepare_profile_settings(const VIZOveNetplayProfile& profile, const PsxLobbyMatchCaps* caps, ModResolution& plan,
                              std::string* fingerprint, std::string* error);
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string* fingerprint,
                                              std::string* error);
// The plan fingerprint, only when every resource is pinned by its digest; else empty.
std::string mod_runtime_plan_fingerprint_portable(const std::string& disc_path, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();
// True when the session plan fingerprint is empty or equals this machine's portable fingerprint.
bool mod_runtime_verify_session_plan_fp(std::string* error);
// The selectors the profile registry consults.
const VIZOveNetplayProfile* requested_netplay_profile();
uint32_t requested_netplay_players();
// The title profile's player count when it has one, else `fallback`.
int mod_runtime_netplay_player_limit(int fallback);

// ---- Flags and queries ----

void mod_runtime_set_launcher_netplay_context(bool on);
void mod_runtime_set_netplay_lobby_view(bool on);
bool mod_runtime_netplay_lobby_view();
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature);
bool mod_runtime_netplay_input_active();
bool mod_runtime_netplay_view_active();

}  // namespace TessivaneV4
