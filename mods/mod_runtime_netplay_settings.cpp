// Whether two peers run the same mod content: a title profile's match settings and their
// fingerprint, the portable plan fingerprint and its check at installation, the profile and player
// selectors, and the session's netplay flags.
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/netplay_profile.h"
#include "runtime/core/psx_sha256.h"
#include "state/psx_netplay.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

bool s_lobby_view = false;
bool s_content_negotiation = false;

bool fail(const std::string& text, std::string* error) {
  if (error) *error = text;
  return false;
}

// The text the settings fingerprint digests; the options come sorted by id, so the order in which
// they were set does not matter.
std::string settings_text(const std::string& package, const ModSelection& selection, const std::string& feature) {
  std::string text = "psx-trusted-settings-v1\n" + package + "\n" + selection.version + "\n" + feature + "\n";
  const auto chosen = selection.features.find(feature);
  if (chosen != selection.features.end())
    for (const auto& [option, value] : chosen->second.values) text += option + "=" + value + "\n";
  return text;
}

}  // namespace

bool prepare_profile_settings(const VIZOveNetplayProfile& profile, const PsxLobbyMatchCaps* caps, ModResolution& plan,
                              std::string* fingerprint, std::string* error) {
  RuntimeMods& s = state();
  if (!s.initialised) return fail("Title netplay settings catalog is not initialized", error);
  fingerprint->clear();
  if (!profile.settings_package) return true;
  const std::string package_id = profile.settings_package, feature = profile.settings_feature;
  const ModPackage* p = s.manager.selected_package(package_id);
  if (!p || !find_feature(*p, feature)) return fail("Title netplay settings feature is not installed", error);

  ModPackageManager work = s.manager;
  std::string e;
  if (!work.set_feature_enabled(package_id, feature, false, &e)) return fail(e, error);
  const bool offered = caps && caps->valid && caps->offer_count != 0;
  if (!offered) {
    for (const ModOption& o : p->options)
      if (o.feature == feature &&
          !work.set_feature_option(package_id, feature, o.id, s.manager.feature_option_value(package_id, feature, o.id), &e))
        return fail(e, error);
  } else if (caps->offer_count == 1) {
    const NetplayOffer offer = netplay_offers(*caps).front();
    if (offer.package != p->id || offer.version != p->version)
      return fail("Title netplay profile accepts only its declared settings package", error);
    std::string name, rest;
    feat_token_split(offer.features, &name, &rest);
    if (name != feature || offer.features.find(',') != std::string::npos)
      return fail("Title netplay profile accepts only its declared settings feature", error);
    for (const ModOption& o : p->options)
      if (o.feature == feature && !work.set_feature_option(package_id, feature, o.id, o.default_value, &e))
        return fail(e, error);
    if (!feat_csv_apply_options(work, package_id, feature, offer.features, error)) return false;
  } else {
    return fail("Title netplay profile accepts only its declared settings package", error);
  }
  if (!work.set_feature_enabled(package_id, feature, true, &e)) return fail(e, error);

  ModSelection selection;
  selection.version = p->version;
  ModFeatureSelection& chosen = selection.features[feature];
  chosen.enabled = true;
  for (const ModOption& o : p->options)
    if (o.feature == feature) chosen.values[o.id] = work.feature_option_value(package_id, feature, o.id);
  const std::string text = settings_text(package_id, selection, feature);
  plan.selections[package_id] = std::move(selection);
  uint8_t digest[32];
  char hex[65];
  psx_sha256_compute(text.data(), text.size(), digest);
  psx_sha256_hex(digest, hex);
  *fingerprint += hex;
  return true;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string* fingerprint,
                                              std::string* error) {
  fingerprint->clear();
  const VIZOveNetplayProfile* profile = psx_mod_netplay_profile();
  if (!profile || !profile->settings_package || !caps.valid || caps.offer_count != 1)
    return fail("Title netplay settings offer is missing", error);
  ModResolution scratch;
  return prepare_profile_settings(*profile, &caps, scratch, fingerprint, error);
}

// ---- Portable plan fingerprint ----

std::string mod_runtime_plan_fingerprint_portable(const std::string& disc_path, std::string* error) {
  RuntimeMods& s = state();
  if (!s.initialised) return {};
  const VIZOveNetplayProfile* profile = psx_mod_netplay_profile();
  ModPackageManager manager{fs::path()};
  if (profile && profile->loading_plugin) {
    s.measured_disc_path = disc_path;
    s.measured_disc_sha256.clear();
    std::string digest;
    if (!measured_disc_digest(disc_path, &digest, error)) return {};
    s.measured_disc_sha256 = digest;
    manager = title_loading_selection(s.manager);
  } else {
    const fs::path disc = disc_path;
    if ((!disc.empty() && disc != s.measured_disc_path) || s.measured_disc_sha256.empty()) {
      std::string digest;
      if (!measured_disc_digest(disc, &digest, error)) return {};
      s.measured_disc_path = disc;
      s.measured_disc_sha256 = digest;
    }
    manager = s.manager;
  }
  const ModResolution plan = manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
  if (!plan.ok) return {};
  for (const ModResolution::Resource& r : plan.resources)
    if (r.sha256.size() != 64 || !r.media) return {};
  return plan.fingerprint;
}

std::string mod_runtime_plan_fingerprint_portable() {
  return mod_runtime_plan_fingerprint_portable(state().measured_disc_path.string(), nullptr);
}

bool mod_runtime_verify_session_plan_fp(std::string* error) {
  const std::string& session = session_plan_fp();
  if (session.empty()) return true;
  const std::string local = mod_runtime_plan_fingerprint_portable();
  if (!local.empty() && local == session) return true;
  std::string text = "this machine resolves the session's mods differently from the host";
  if (!local.empty()) text += " (host " + session.substr(0, 16) + ", here " + local.substr(0, 16) + ")";
  return fail(text, error);
}

// ---- Selectors ----

const VIZOveNetplayProfile* requested_netplay_profile() {
  const RuntimeMods& s = state();
  const VIZOveNetplayProfile* fallback = nullptr;
  for (uint32_t i = 0; i < psx_mod_netplay_profile_count(); ++i) {
    const VIZOveNetplayProfile* p = psx_mod_netplay_profile_at(i);
    if (!p->opt_in) {
      if (!fallback) fallback = p;
    } else if (s.initialised && p->settings_package && s.manager.feature_enabled(p->settings_package, p->settings_feature)) {
      return p;
    }
  }
  return fallback;
}

uint32_t requested_netplay_players() {
  const VIZOveNetplayProfile* p = psx_mod_netplay_profile();
  if (!p) return 0;
  const uint32_t n = p->max_players;
  if (n == 0 || !p->seat_option) return n;
  const RuntimeMods& s = state();
  const std::string value =
      psx_mod_netplay_is_active()
          ? s.manager.feature_option_value(s.committed_plan, p->settings_package, p->settings_feature, p->seat_option)
          : s.manager.feature_option_value(p->settings_package, p->settings_feature, p->seat_option);
  return value == "none" ? n - 1 : n;
}

int mod_runtime_netplay_player_limit(int fallback) {
  const uint32_t count = psx_mod_netplay_player_count();
  return count ? int(count) : fallback;
}

// ---- Flags and queries ----

void mod_runtime_set_launcher_netplay_context(bool on) { state().launcher_netplay_context = on; }
void mod_runtime_set_netplay_lobby_view(bool on) { s_lobby_view = on; }
bool mod_runtime_netplay_lobby_view() { return s_lobby_view; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return s_content_negotiation; }

bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature) {
  const RuntimeMods& s = state();
  if (!s.initialised) return false;
  const ModFeature* f = s.manager.selected_feature(package, feature);
  return f && f->host_only;
}

bool mod_runtime_netplay_input_active() {
  const RuntimeMods& s = state();
  if (!s.netplay_view || !s.committed_plan.ok) return false;
  for (const ModResolution::Plugin& p : s.committed_plan.plugins)
    if (p.input) return true;
  return false;
}

bool mod_runtime_netplay_view_active() {
  const RuntimeMods& s = state();
  return s.netplay_view && s.committed_plan.ok && !s.committed_plan.plugins.empty();
}

}  // namespace TessivaneV4
