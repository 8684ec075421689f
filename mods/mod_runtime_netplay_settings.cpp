// Whether two peers run the same mod content: the portable plan fingerprint and its check at
// installation, the title's loading selection, the profile and player selectors, and the session's
// netplay flags. Plan installation reaches these without linking the netplay commits.
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/netplay_profile.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// Both flags are file statics rather than fields of RuntimeMods, so replacing or resetting the
// session state leaves them as they were; the setters below are what changes them.
bool s_lobby_view = false;
bool s_content_negotiation = false;

// Lets a check end with one return statement; a null `error` drops the text but not the refusal.
bool fail(const std::string& text, std::string* error) {
  if (error) *error = text;
  return false;
}

}  // namespace

// The edits go to a copy while the loop walks the original's catalog, so the caller's selections
// stay untouched.
ModPackageManager title_loading_selection(const ModPackageManager& manager) {
  ModPackageManager copy = manager;
  const VIZOveNetplayProfile* profile = psx_mod_netplay_profile();
  for (const auto& entry : manager.catalog) {
    const ModPackage* p = manager.selected_package(entry.first);
    if (!p) continue;
    std::string ignored;
    // Without a profile, or with one that names no loading package, this holds for every selected
    // package and the copy ends with all of them disabled.
    if (!profile || !profile->loading_package || p->id != profile->loading_package)
      copy.set_enabled(p->id, false, &ignored);
    // The loading package's own features are filtered too, since leaving the package enabled would
    // otherwise keep its other features on.
    for (const ModFeature& f : p->features)
      if (!psx_mod_netplay_loading_feature(p->id.c_str(), f.id.c_str())) copy.set_feature_enabled(p->id, f.id, false, &ignored);
  }
  return copy;
}

// ---- Portable plan fingerprint ----

std::string mod_runtime_plan_fingerprint_portable(const std::string& disc_path, std::string* error) {
  RuntimeMods& s = state();
  if (!s.initialised) return {};
  const VIZOveNetplayProfile* profile = psx_mod_netplay_profile();
  // A placeholder built on an empty path; both branches below assign the real manager before it
  // resolves anything.
  ModPackageManager manager{fs::path()};
  if (profile && profile->loading_plugin) {
    // The disc has to be measured before the resolve below, which takes its digest as an input.
    if (!ensure_measured_disc(s, disc_path, error)) return {};
    manager = title_loading_selection(s.manager);
  } else {
    // An empty path means the disc already measured.
    const fs::path disc = disc_path.empty() && !s.measured_disc_sha256.empty() ? s.measured_disc_path : fs::path(disc_path);
    if (!ensure_measured_disc(s, disc, error)) return {};
    manager = s.manager;
  }
  const ModResolution plan = manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
  if (!plan.ok) return {};
  // One unpinned resource voids the whole fingerprint: with three resources, two carrying
  // 64-character SHA-256 digests and one carrying none, the result is empty rather than a partial
  // match.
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
  // An empty local fingerprint is a mismatch here, because it means this machine could not prove
  // what it resolves.
  if (!local.empty() && local == session) return true;
  std::string text = "this machine resolves the session's mods differently from the host";
  // Sixteen characters of each digest are enough to tell them apart in a message; the comparison
  // above used the full texts.
  if (!local.empty()) text += " (host " + session.substr(0, 16) + ", here " + local.substr(0, 16) + ")";
  return fail(text, error);
}

// ---- Selectors ----

const VIZOveNetplayProfile* requested_netplay_profile() {
  const RuntimeMods& s = state();
  const VIZOveNetplayProfile* fallback = nullptr;
  for (uint32_t i = 0; i < psx_mod_netplay_profile_count(); ++i) {
    const VIZOveNetplayProfile* p = psx_mod_netplay_profile_at(i);
    // An opt-in profile whose settings feature is enabled wins wherever it stands, while the first
    // profile without opt-in waits as the fallback. For plain A, opt-in B and plain C, the answer
    // is B when its feature is on, else A.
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
  // Zero has to leave here, since the unsigned n - 1 below would wrap to a huge count.
  if (n == 0 || !p->seat_option) return n;
  const RuntimeMods& s = state();
  // During a match the seat option is read from the committed plan, otherwise from the user's
  // selection. With max_players 4, the value "none" gives 3 and any other value gives 4.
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

// Answers from the manager's current selection, not from the committed plan, so an unselected
// feature counts as not host-only.
bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature) {
  const RuntimeMods& s = state();
  if (!s.initialised) return false;
  const ModFeature* f = s.manager.selected_feature(package, feature);
  return f && f->host_only;
}

bool mod_runtime_netplay_input_active() {
  const RuntimeMods& s = state();
  if (!s.netplay_view || !s.committed_plan.ok) return false;
  // One plug-in marked for input is enough, whatever the rest of the plan holds.
  for (const ModResolution::Plugin& p : s.committed_plan.plugins)
    if (p.input) return true;
  return false;
}

bool mod_runtime_netplay_view_active() {
  const RuntimeMods& s = state();
  return s.netplay_view && s.committed_plan.ok && !s.committed_plan.plugins.empty();
}

}  // namespace TessivaneV4
