// Netplay plan commits: the clear to a vanilla session, the title profile's plan with its match
// settings, the direct match's own plan, the own-view plan, the adoption of the host's offer, and the
// end of netplay.
#include "mods/mod_runtime_netplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "mods/mod_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_provider.h"
#include "mods/netplay_profile.h"
#include "runtime/exec/func_override.h"
#include "state/psx_netplay.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// Always returns false, so that a caller can report and leave in one return statement. A null
// error is accepted.
bool fail(const std::string& text, std::string* error) {
  if (error) *error = text;
  return false;
}

// Clears text left by an earlier step, so a successful commit does not hand back a stale error.
bool succeed(std::string* error) {
  if (error) error->clear();
  return true;
}

// A lobby text is peer data: read up to its NUL, never past its array.
template <size_t N>
std::string lobby_text(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

bool caps_valid(const PsxLobbyMatchCaps* caps) { return caps && caps->valid; }

using Offer = NetplayOffer;

// A legacy package is switched as a whole through set_enabled, where others are switched feature
// by feature.
bool legacy_package(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

// Copies what is needed from each package before the borrowed pointers are dropped, so it must run
// while their manager is still alive.
void keep_committed_packages(RuntimeMods& s, ModResolution& plan) {
  s.committed_packages.clear();
  for (const ModPackage* package : plan.packages)
    if (package) s.committed_packages.push_back({package->id, package->save_compatibility, package->name, package->version});
  plan.packages.clear();  // borrowed from a manager that may not outlive the plan
}

}  // namespace

std::vector<NetplayOffer> netplay_offers(const PsxLobbyMatchCaps& caps) {
  std::vector<NetplayOffer> out;
  // The count is peer data too: more than the array holds is clamped to the array, and a negative
  // count gives an empty list.
  const int32_t count = std::min<int32_t>(caps.offer_count, int32_t(std::size(caps.offers)));
  for (int32_t i = 0; i < count; ++i)
    out.push_back({lobby_text(caps.offers[i].package), lobby_text(caps.offers[i].version),
                   lobby_text(caps.offers[i].features)});
  return out;
}

std::string netplay_offer_fingerprint(const PsxLobbyMatchCaps& caps) { return lobby_text(caps.offer_fingerprint); }

// ---- A title profile's settings ----

namespace {

// The text the settings fingerprint digests; the options come sorted by id, so the order in which
// they were set does not matter.
std::string settings_text(const std::string& package, const ModSelection& selection, const std::string& feature) {
  // Each field ends its line. Version 1.0 of package p with feature f and options a=1 and b=2
  // gives the header line, then "p", "1.0", "f", "a=1" and "b=2". Both players must build
  // identical text, so a change of format changes every settings fingerprint.
  std::string text = "psx-trusted-settings-v1\n" + package + "\n" + selection.version + "\n" + feature + "\n";
  const auto chosen = selection.features.find(feature);
  if (chosen != selection.features.end())
    for (const auto& [option, value] : chosen->second.values) text += option + "=" + value + "\n";
  return text;
}

}  // namespace

bool prepare_profile_settings(const VIZOveNetplayProfile& profile, const PsxLobbyMatchCaps* caps, ModResolution& plan,
                              std::string* fingerprint, std::string* error) {
  // Settles the option values of the profile's one settings feature, records them in
  // plan.selections and digests them into the fingerprint. Without a usable offer the player's own
  // values count; with one, the offer's do. The session's manager is only read.
  RuntimeMods& s = state();
  if (!s.initialised) return fail("Title netplay settings catalog is not initialized", error);
  fingerprint->clear();
  // A profile without a settings package succeeds with an empty fingerprint, which callers treat
  // as nothing to compare.
  if (!profile.settings_package) return true;
  const std::string package_id = profile.settings_package, feature = profile.settings_feature;
  const ModPackage* p = s.manager.selected_package(package_id);
  if (!p || !find_feature(*p, feature)) return fail("Title netplay settings feature is not installed", error);

  // Changes are made on a copy, so a refused offer leaves the player's selections as they were.
  ModPackageManager work = s.manager;
  std::string e;
  // The feature stays off while its options are being set and is switched on again only after the
  // last one.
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
    // A comma would mean a second feature, so the offer has to be one single token naming the
    // declared feature.
    if (name != feature || offer.features.find(',') != std::string::npos)
      return fail("Title netplay profile accepts only its declared settings feature", error);
    // Every option starts from its default before the offer is applied. One the offer does not
    // mention then has the same value on both sides, instead of this player's own choice.
    for (const ModOption& o : p->options)
      if (o.feature == feature && !work.set_feature_option(package_id, feature, o.id, o.default_value, &e))
        return fail(e, error);
    if (!feat_csv_apply_options(work, package_id, feature, offer.features, error)) return false;
  } else {
    return fail("Title netplay profile accepts only its declared settings package", error);
  }
  if (!work.set_feature_enabled(package_id, feature, true, &e)) return fail(e, error);

  // Built afresh with only the settings feature, so other features the player has enabled in this
  // package enter neither the plan nor the digest.
  ModSelection selection;
  selection.version = p->version;
  ModFeatureSelection& chosen = selection.features[feature];
  chosen.enabled = true;
  for (const ModOption& o : p->options)
    if (o.feature == feature) chosen.values[o.id] = work.feature_option_value(package_id, feature, o.id);
  const std::string text = settings_text(package_id, selection, feature);
  // The digest text has to be built before this line, because the selection is moved away here.
  plan.selections[package_id] = std::move(selection);
  *fingerprint += fingerprint_text(text);
  return true;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string* fingerprint,
                                              std::string* error) {
  fingerprint->clear();
  const VIZOveNetplayProfile* profile = psx_mod_netplay_profile();
  if (!profile || !profile->settings_package || !caps.valid || caps.offer_count != 1)
    return fail("Title netplay settings offer is missing", error);
  // The plan is thrown away: only the fingerprint of the host's offer is wanted, and nothing is
  // installed.
  ModResolution scratch;
  return prepare_profile_settings(*profile, &caps, scratch, fingerprint, error);
}

// ---- Clear and end ----

bool mod_runtime_clear_for_netplay(std::string* error) {
  // These resets come before the check below, so they take effect even in a session that was not
  // initialised.
  mod_reset_plugin_sessions();
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_loading(0);
  psx_mod_netplay_set_options_identity("");
  RuntimeMods& s = state();
  if (!s.initialised) return succeed(error);
  clear_function_entry_hooks();
  drop_appended_content(s);
  s.committed_plan = ModResolution{};
  s.committed_packages.clear();
  // The empty plan counts as an installed one: vanilla is a committed state here, not a missing
  // commit.
  s.plan_installed = true;
  reset_live_option_overrides();
  psx_mod_clear_function_replacements();
  s.latest_plan = ModResolution{};
  s.raw_write_index.clear();
  s.user_write_index.clear();
  s.raw_overlay_index.clear();
  s.user_overlay_index.clear();
  s.effective_disc_path.clear();
  // Both flags start over. Since the plan has no writes left, the next dispatch of the entry marks
  // them done and stores nothing.
  s.main_writes_done = s.main_writes_rejected = false;
  note_main_writes_due(s);
  s.disc_patches_enabled = s.disc_plan_rejected = false;
  s.netplay_view = false;
  s.last_error.clear();
  func_override_reset_package_armed();
  for (FunctionOverridePlugin& o : function_override_plugins()) o.armed = false;
  std::printf("tessivane: mods cleared for netplay (vanilla session)\n");
  return succeed(error);
}

void mod_runtime_end_netplay() {
  // Covers a title profile session that kept no offline manager, for which the function would
  // otherwise return without clearing.
  if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
  // A kept manager holds the player's selections from before the match. Without one nothing was
  // swapped, so there is nothing to give back.
  if (!offline_manager()) return;
  mod_runtime_clear_for_netplay(nullptr);
  RuntimeMods& s = state();
  s.manager = std::move(*offline_manager());
  // Emptied once moved from, so a second call does not put a hollow manager in place of the
  // restored one.
  offline_manager().reset();
  session_plan_fp().clear();
  // Only latest_plan is worked out again from the restored selections; committed_plan stays empty
  // until the next commit.
  s.latest_plan = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, true);
  s.latest_plan.packages.clear();
}

// ---- The title profile's plan ----

bool mod_runtime_commit_netplay(const std::string& disc_path, std::string* error) {
  // Everything starts from the cleared session. The new plan is installed only after the last
  // check, so a refusal on the way leaves no mod plan committed.
  mod_runtime_clear_for_netplay(error);
  const VIZOveNetplayProfile* profile = psx_mod_netplay_profile();
  if (!profile) return true;
  RuntimeMods& s = state();
  if (!s.initialised || !mod_plugin_registered(profile->id))
    return fail("Title netplay simulation plugin is not registered", error);

  ModResolution plan;
  std::string settings_fp;
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  const bool valid = caps_valid(caps);
  // A placeholder, filled only for a profile with a loading plug-in; the swap near the end is
  // under the same condition.
  ModPackageManager work{fs::path()};
  bool loading = false;
  if (profile->loading_plugin) {
    const std::string package = profile->loading_package, feature = profile->loading_feature;
    work = title_loading_selection(s.manager);
    // Compared as unsigned, so a negative count is "more than one package".
    const uint32_t count = valid ? uint32_t(caps->offer_count) : 0;
    std::string e;
    if (valid) {
      if (count > 1) return fail("Unsupported mod in the title netplay loading plan", error);
      if (count == 1) {
        const Offer offer = netplay_offers(*caps).front();
        if (offer.package != package || offer.features != feature)
          return fail("Unsupported mod in the title netplay loading plan", error);
        if (!work.select_version(package, offer.version, &e)) return fail(e, error);
      }
      // In a lobby the offer alone decides: one package switches the feature on, none switches it
      // off, whatever the player had chosen. Without valid caps the state from
      // title_loading_selection stands.
      if (!work.set_feature_enabled(package, feature, count == 1, &e)) return fail(e, error);
    }
    loading = work.feature_enabled(package, feature);
    // Has to come before resolve, which takes the measured disc's digest.
    if (!ensure_measured_disc(s, disc_path, &e)) return fail(e, error);
    plan = work.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
    // Switched on, the option must yield exactly the declared plug-in and nothing more; switched
    // off, no plug-in at all. Together with the test below this keeps writes, overlays, derived
    // discs and resources out of a title profile's plan.
    const bool plugins_fit = loading ? plan.plugins.size() == 1 && plan.plugins[0].id == profile->loading_plugin &&
                                           mod_plugin_registered(profile->loading_plugin)
                                     : plan.plugins.empty();
    if (!plan.ok || !plan.writes.empty() || !plan.overlays.empty() || !plan.derived_discs.empty() ||
        !plan.resources.empty() || !plugins_fit)
      return fail("Title loading option must resolve to its native plugin", error);
    // The same package and version can still resolve differently here, so the resulting plan
    // itself is compared with the host's fingerprint.
    if (valid && count == 1 && plan.fingerprint != netplay_offer_fingerprint(*caps))
      return fail("Title loading option differs from the host's verified plan", error);
    settings_fp = plan.fingerprint;
  } else if (!prepare_profile_settings(*profile, caps, plan, &settings_fp, error)) {
    return false;
  }

  // The host's option values were applied above; a digest that still differs means the two sides
  // do not have the same settings.
  if (profile->settings_package && valid && caps->offer_count != 0 && settings_fp != netplay_offer_fingerprint(*caps))
    return fail("Title netplay settings fingerprint does not match the host offer", error);
  const bool renderer_option_on =
      profile->renderer_option && s.manager.feature_option_value(plan, profile->settings_package,
                                                                 profile->settings_feature, profile->renderer_option) ==
                                      profile->renderer_value;
  // The renderer plug-in joins when an aspect is set or the named option holds its value, and only
  // if the profile declares one.
  const bool renderer = (psx_mod_netplay_aspect() != 0 || renderer_option_on) && profile->renderer_plugin;
  if (renderer && !mod_plugin_registered(profile->renderer_plugin))
    return fail("Title netplay renderer plugin is not registered", error);
  // A profile with neither settings nor a loader has nothing an offer could select, so an offered
  // package is refused.
  if (!profile->settings_package && !profile->loading_plugin && valid && caps->offer_count != 0)
    return fail("Title netplay profile does not accept package mod plans", error);
  if (!psx_mod_netplay_set_options_identity(settings_fp.c_str()))
    return fail("Title netplay settings identity is invalid", error);
  if (profile->loading_plugin) psx_mod_netplay_set_loading(loading ? 1 : 0);

  // Set by hand because the settings branch fills the plan without resolving it.
  plan.ok = true;
  // The profile version stands as fingerprint when there are no settings, or when no content
  // identity can be obtained.
  plan.fingerprint = profile->version;
  if (!settings_fp.empty()) {
    char identity[65];
    if (psx_mod_netplay_content_identity(nullptr, identity)) plan.fingerprint = identity;
  }
  ModResolution::Plugin simulation;
  simulation.id = profile->id;
  simulation.package = profile->settings_package ? profile->settings_package : "";
  simulation.feature = profile->settings_feature ? profile->settings_feature : "";
  // Plug-ins run in list order after a state load: a resident loader from the resolved plan first,
  // then the simulation, then the renderer.
  plan.plugins.push_back(simulation);
  if (renderer) {
    ModResolution::Plugin view;
    view.id = profile->renderer_plugin;
    plan.plugins.push_back(view);
  }

  s.measured_disc_path = disc_path;
  // Must come before the move below, as it copies package details out of the plan and empties its
  // borrowed list.
  keep_committed_packages(s, plan);
  s.committed_plan = std::move(plan);
  s.plan_installed = true;
  reset_live_option_overrides();
  if (profile->loading_plugin) {
    // The player's manager is set aside for mod_runtime_end_netplay, and the match goes on with
    // the loading selection in its place.
    offline_manager_keep(std::move(s.manager));
    s.manager = std::move(work);
    session_plan_fp() = settings_fp;
    std::printf("tessivane: title netplay loading = %s\n", loading ? "resident assets" : "original disc loader");
  } else {
    session_plan_fp().clear();
  }
  // Raised last, when plan, manager and fingerprint are all in place.
  psx_mod_netplay_set_active(1);
  std::printf("tessivane: title netplay profile %s (%s)\n", profile->id, profile->version);
  return succeed(error);
}

// ---- A direct match ----

bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_path, error);
  RuntimeMods& s = state();
  if (!s.initialised) {
    session_plan_fp().clear();
    return succeed(error);
  }
  // Commits this player's own selection, then adopts the fingerprint of the result as the
  // session's. The copy is taken first so that a failure can restore the selections.
  ModPackageManager kept = s.manager;
  const std::string kept_fp = session_plan_fp();
  session_plan_fp().clear();  // installation must not verify against an earlier match's fingerprint
  // Returns false for use in a return statement. It moves kept away, as the success path does, so
  // a call must be followed by leaving the function.
  auto undo = [&]() {
    s.manager = std::move(kept);
    session_plan_fp() = kept_fp;
    return false;
  };
  if (!mod_runtime_commit(disc_path, error, false)) return undo();
  const std::string fp = mod_runtime_plan_fingerprint_portable(s.measured_disc_path.string(), nullptr);
  // A full digest has 64 characters; an empty or shorter text means the plan could not be
  // fingerprinted.
  if (fp.size() != 64) {
    fail("LAN mods did not produce a verified content fingerprint.", error);
    return undo();
  }
  session_plan_fp() = fp;
  offline_manager_keep(std::move(kept));
  return true;
}

bool mod_runtime_commit_netplay_view(const std::string& disc_path, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_path, error);
  return commit_netplay_own_features(disc_path, error, false);
}

// ---- The own-view plan ----

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
  // A feature qualifies only if all its plug-ins have a view, input or host-side role and it
  // brings no writes or overlays. The key is package/feature.
  std::map<std::string, bool> marks;
  for (const ModResolution::Plugin& p : plan.plugins) {
    const bool role = p.local_view || p.input || p.host_output || p.host_only;
    auto [it, inserted] = marks.emplace(p.package + "/" + p.feature, role);
    // A later plug-in can only lower the mark. With one local-view plug-in and one without a role,
    // the feature ends up false in either order.
    if (!inserted && !role) it->second = false;
  }
  // Plain assignment after the plug-in pass, so a write or an overlay overrules any role.
  for (const ModResolution::Write& w : plan.writes) marks[w.package + "/" + w.feature] = false;
  for (const ModResolution::Overlay& o : plan.overlays) marks[o.package + "/" + o.feature] = false;
  for (const ModResolution::DerivedDisc& d : plan.derived_discs) marks[d.package + "/*"] = false;
  std::vector<std::string> list;
  for (const auto& [key, mark] : marks)
    if (mark && !marks.count(key.substr(0, key.find('/')) + "/*")) list.push_back(key);
  return list;
}

bool commit_netplay_own_features(const std::string& disc_path, std::string* error, bool host_only) {
  std::string local;
  // Falls back to vanilla instead of failing: when the player's own plan does not resolve or no
  // feature qualifies, the match simply starts without mods.
  mod_runtime_clear_for_netplay(&local);
  RuntimeMods& s = state();
  if (!s.initialised) return succeed(error);
  ensure_measured_disc(s, disc_path, nullptr);
  const ModResolution own = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
  if (!own.ok) return succeed(error);
  std::vector<std::string> list = mod_runtime_netplay_view_features(own);
  if (host_only)
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::string& key) {
                                // The key was joined with a slash, so the split finds one. A
                                // feature the manager no longer knows is dropped along with those
                                // not marked host_only.
                                const size_t slash = key.find('/');
                                const ModFeature* f =
                                    state().manager.selected_feature(key.substr(0, slash), key.substr(slash + 1));
                                return !f || !f->host_only;
                              }),
               list.end());
  if (list.empty()) return succeed(error);

  std::map<std::string, ModSelection> own_selections = s.manager.selections;
  std::map<std::string, ModSelection> view = own_selections;
  for (const auto& entry : s.manager.catalog) {
    const ModPackage* p = s.manager.selected_package(entry.first);
    if (!p) continue;
    for (const ModFeature& f : p->features)
      if (!f.legacy && std::find(list.begin(), list.end(), p->id + "/" + f.id) == list.end())
        view[p->id].features[f.id].enabled = false;
  }
  // resolve reads the manager's selections, so the reduced set is swapped in for this one call and
  // the player's own goes back directly after it.
  s.manager.selections = std::move(view);
  ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
  s.manager.selections = std::move(own_selections);
  if (install_plan(s, std::move(plan), false, false, &local)) {
    // From here on mod_runtime_on_savestate_loaded returns early, so a state load neither
    // reapplies writes nor calls plug-ins for this plan.
    s.netplay_view = true;
    for (const std::string& key : list)
      std::printf("tessivane: netplay keeps %s for this player's own view only\n", key.c_str());
    return succeed(error);
  }
  std::fprintf(stderr, "tessivane: netplay own-view mods unavailable (%s)\n", local.c_str());
  // Clears a second time in case the failed installation got part of the way. The commit then
  // reports success as a vanilla session.
  return mod_runtime_clear_for_netplay(error);
}

// ---- Adopting the host's offer ----

namespace {

// The offered features text names only features of the package; a single trailing comma is allowed.
bool offer_names_known_features(const ModPackage& p, const std::string& text, std::string* error) {
  // Checks names only; option values are left to feat_csv_apply_options. In "hud,cam," the last
  // comma ends the text and is accepted, while an empty entry in the middle is looked up like any
  // other name.
  if (text.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string name, rest;
    feat_token_split(entry, &name, &rest);
    if (!find_feature(p, name)) return fail(p.id + ": unknown netplay feature " + name, error);
    if (comma == std::string::npos || comma + 1 == text.size()) return true;
    start = comma + 1;
  }
}

// One pass over the catalogue switching packages toward the offer; -1 on a refusal that ends the adoption.
int adoption_pass(const std::vector<Offer>& offers, std::string* error) {
  // Returns 1 if something was switched and 0 once the catalogue agrees with the offer. Packages
  // the host did not offer are switched off too.
  ModPackageManager& m = state().manager;
  bool changed = false;
  for (const auto& entry : m.catalog) {
    const ModPackage* p = m.selected_package(entry.first);
    if (!p) continue;
    const Offer* offer = nullptr;
    for (const Offer& o : offers)
      if (o.package == p->id) {
        offer = &o;
        break;
      }
    std::string e;
    if (legacy_package(*p)) {
      const bool wanted = offer != nullptr;
      if (wanted == package_has_enabled_feature(*p)) continue;
      // The comma expression reports the error and yields -1. A refusal is fatal only for a
      // package the host offers.
      if (!m.set_enabled(p->id, wanted, &e) && offer) return fail(e, error), -1;
      changed = true;
      continue;
    }
    for (const ModFeature& f : p->features) {
      // A host_only feature is outside the agreement, so the player's own setting stays.
      if (f.host_only) continue;
      const bool wanted = offer && feat_csv_wants(offer->features, f.id);
      if (wanted == m.feature_enabled(p->id, f.id)) continue;
      // A refusal to switch off is passed over here; a later pass can try again after other
      // packages have changed.
      if (m.set_feature_enabled(p->id, f.id, wanted, &e))
        changed = true;
      else if (wanted)
        return fail(e, error), -1;
    }
  }
  return changed ? 1 : 0;
}

// The offered packages themselves: installed, switched on, their features and option values.
bool adopt_offered_packages(const std::vector<Offer>& offers, std::string* error) {
  // Runs after the passes and insists on the result. A missing package is caught here, because the
  // passes walk only the installed catalogue.
  ModPackageManager& m = state().manager;
  for (const Offer& o : offers) {
    if (o.package.empty()) continue;
    const ModPackage* p = m.selected_package(o.package);
    if (!p) return fail(o.package + " is not installed", error);
    std::string e;
    if (legacy_package(*p)) {
      if (!m.set_enabled(p->id, true, &e)) return fail(e, error);
      continue;
    }
    // Unknown names are refused before any feature of the package is touched.
    if (!offer_names_known_features(*p, o.features, error)) return false;
    for (const ModFeature& f : p->features) {
      if (f.host_only) continue;
      const bool wanted = feat_csv_wants(o.features, f.id);
      if (!m.set_feature_enabled(p->id, f.id, wanted, &e) && wanted) return fail(e, error);
      // Values are applied only to wanted features, after they have been switched on.
      if (wanted && !feat_csv_apply_options(m, p->id, f.id, o.features, error)) return false;
    }
  }
  return true;
}

}  // namespace

bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string* error) {
  // The order of cases matters: a title profile takes over entirely, a match without valid lobby
  // caps is a direct one, an empty offer leaves only host_only features, and the rest adopts the
  // host's plan.
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_path, error);
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  if (!caps_valid(caps)) return mod_runtime_commit_for_direct_netplay(disc_path, error);
  if (caps->offer_count <= 0) {
    session_plan_fp().clear();
    return commit_netplay_own_features(disc_path, error, true);
  }
  const std::string host_fp = netplay_offer_fingerprint(*caps);
  if (host_fp.empty()) return fail("Netplay mod plan is missing its fingerprint.", error);
  const std::vector<Offer> offers = netplay_offers(*caps);

  RuntimeMods& s = state();
  ModPackageManager kept = s.manager;
  const std::string kept_fp = session_plan_fp();
  // Set before the commit, so that installation checks the plan against the host's fingerprint and
  // not one from an earlier match.
  session_plan_fp() = host_fp;
  auto undo = [&]() {
    s.manager = std::move(kept);
    session_plan_fp() = kept_fp;
    return false;
  };
  if (s.initialised) {
    // Versions come first because selected_package, used by every later step, answers for the
    // selected version.
    for (const Offer& o : offers) {
      if (o.package.empty() || o.version.empty()) continue;
      std::string e;
      if (!s.manager.select_version(o.package, o.version, &e)) {
        fail(e.empty() ? o.package + " " + o.version + " is not installed" : e, error);
        return undo();
      }
    }
    // Switching one feature can affect whether another may be switched, so passes repeat until one
    // changes nothing, eight at the most.
    for (int pass = 0; pass < 8; ++pass) {
      const int changed = adoption_pass(offers, error);
      if (changed < 0) return undo();
      if (changed == 0) break;
    }
    if (!adopt_offered_packages(offers, error)) return undo();
  }
  if (!mod_runtime_commit(disc_path, error, false)) return undo();
  // Kept only on success, for mod_runtime_end_netplay to restore; every failure above has already
  // put the selections back through undo.
  offline_manager_keep(std::move(kept));
  return true;
}

}  // namespace TessivaneV4
