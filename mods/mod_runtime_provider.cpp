// The launcher's mod provider: one process-wide table of plain callbacks over the mod session's
// package manager. Getters fill fixed-size records (cleared first, texts cut to their fields at a
// character boundary); edits apply to the manager, save state.toml and re-resolve the preview plan,
// leaving a refusal's reason for `error`. The launcher never sees the session's own types.
//
// The launcher calls from its interface thread and its commit job thread, and the pause menu's edits
// arrive on the emulator thread: every callback holds the session lock, so none of them sees the
// manager half changed.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "disc/disc_content.h"
#include "mods/launch_timing.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/mod_runtime_provider.h"
#include "mods/mod_texture_packs.h"
#include "mods/netplay_profile.h"
#include "state/launcher_interface.h"

namespace TessivaneV4 {

// Recursive, so a thread that already holds it can enter another callback, for instance from the
// progress report of a running commit. The function-local static is built on first use, whichever
// thread comes first.
std::recursive_mutex& mod_session_mutex() {
  static std::recursive_mutex m;
  return m;
}

// Counts features the user enabled directly; package_in_use also counts those enabled implicitly.
bool package_has_enabled_feature(const ModPackage& p) {
  for (const ModFeature& f : p.features)
    if (state().manager.feature_enabled(p.id, f.id)) return true;
  return false;
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// At most N - 1 bytes, never ending inside a UTF-8 sequence.
template <size_t N>
void copy_text(char (&out)[N], const std::string& text) {
  // One byte stays reserved for the terminator, so a field of 8 takes at most 7 bytes of text.
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  // text[n] is the first byte left out; while it is a continuation byte, the cut would split a
  // character and moves back. For N = 8 and six ASCII letters followed by a two-byte character and
  // one more letter, n goes from 7 to 6 and the split character is dropped whole.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

ModPackageManager& manager() { return state().manager; }

// The launcher's flag covers the time before a match, the second test a match that is already
// running.
bool netplay_context() { return state().launcher_netplay_context || psx_mod_netplay_is_active(); }

// The index-th catalogued package id; null when it has no selected version (a hole in the list).
const ModPackage* package_at(int index) {
  // A negative index would only count further away from zero and never match.
  if (index < 0) return nullptr;
  for (const auto& [id, versions] : manager().catalog) {
    (void)versions;
    // A package without a selected version still uses up an index, which keeps the numbering in
    // step with package_count, the plain catalog size.
    if (index-- == 0) return manager().selected_package(id);
  }
  return nullptr;
}

// Guards removal: a feature enabled implicitly needs its package as much as one the user switched
// on.
bool package_in_use(const ModPackage& p) {
  for (const ModFeature& f : p.features)
    if (manager().feature_enabled(p.id, f.id) || manager().feature_implicitly_enabled(p.id, f.id)) return true;
  return false;
}

// In the lobby's view of a title with a loading option, only that feature is listed.
bool feature_listed(const ModPackage& p, const ModFeature& f) {
  // Outside the lobby view the profile is taken as null, so the filter lets everything through.
  const VIZOveNetplayProfile* profile = mod_runtime_netplay_lobby_view() ? psx_mod_netplay_profile() : nullptr;
  return !profile || !profile->loading_feature || psx_mod_netplay_loading_feature(p.id.c_str(), f.id.c_str());
}

const ModFeature* feature_at(int index, const ModPackage** owner) {
  if (index < 0) return nullptr;
  for (const auto& [id, versions] : manager().catalog) {
    (void)versions;
    const ModPackage* p = manager().selected_package(id);
    // Unlike package_at, a package without a selected version takes no index here; feature_count
    // skips it in the same way.
    if (!p) continue;
    // The listing test stands before the decrement, so features that are not listed use up no
    // index. `owner` is written on a match and left alone otherwise.
    for (const ModFeature& f : p->features)
      if (feature_listed(*p, f) && index-- == 0) {
        *owner = p;
        return &f;
      }
  }
  return nullptr;
}

// Whether the option's display context admits the present one.
bool listed(const ModOption& o) {
  // Because the answer depends on the present context, option counts and indexes can change when
  // the launcher enters or leaves netplay; a count is good only for the context it was taken in.
  switch (o.display_context) {
    case ModDisplayContext::offline: return !netplay_context();
    case ModDisplayContext::online: return netplay_context();
    default: return true;
  }
}

// feature null: the package's listed options, whatever their feature; else the feature's.
const ModOption* option_at(const ModPackage& p, const char* feature, int index) {
  // Applies the same filter as listed_count, so indexes from 0 to that count minus one resolve.
  // Callers reject negative indexes beforehand.
  for (const ModOption& o : p.options)
    if (listed(o) && (!feature || o.feature == feature) && index-- == 0) return &o;
  return nullptr;
}

int listed_count(const ModPackage& p, const char* feature) {
  int n = 0;
  for (const ModOption& o : p.options)
    if (listed(o) && (!feature || o.feature == feature)) ++n;
  return n;
}

// A package option's value: the selection's package-level value, else the default.
std::string selected_value(const ModPackage& p, const ModOption& o) {
  // Looked up with find, so reading a value never creates an empty selection for the package.
  auto sel = manager().selections.find(p.id);
  if (sel != manager().selections.end()) {
    auto v = sel->second.values.find(o.id);
    if (v != sel->second.values.end()) return v->second;
  }
  return o.default_value;
}

// The two levels store values separately, so a caller has to use the same level for an option and
// for the option that disables it.
std::string option_value(const ModPackage& p, const ModOption& o, bool feature_level) {
  return feature_level ? manager().feature_option_value(p.id, o.feature, o.id) : selected_value(p, o);
}

void fill_option(const ModPackage& p, const ModOption& o, bool feature_level, KeshLauncherCModOption* out) {
  // Clearing first leaves zero in what is not filled below, including `disabled` when no
  // controlling option is found.
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, o.id);
  copy_text(out->label, o.label);
  copy_text(out->description, o.description);
  copy_text(out->group, o.group);
  copy_text(out->value, option_value(p, o, feature_level));
  copy_text(out->default_value, o.default_value);
  // The launcher's numbering: 0 for boolean, 1 for choice, 3 for decimal and 2 for whatever
  // remains.
  out->type = o.type == ModOptionType::boolean ? 0 : o.type == ModOptionType::choice ? 1
              : o.type == ModOptionType::decimal ? 3 : 2;
  out->min = o.min;
  out->max = o.max;
  out->step = o.step;
  // The record carries only the number of choices; the launcher fetches them one at a time through
  // the choice getters.
  out->choice_count = static_cast<int32_t>(o.choices.size());
  // `disabled_by` holds the id of an option in the same feature. If that option's current value is
  // "true", this one is shown disabled; a name that matches nothing leaves it enabled.
  if (!o.disabled_by.empty())
    for (const ModOption& by : p.options)
      if (by.feature == o.feature && by.id == o.disabled_by) {
        out->disabled = option_value(p, by, feature_level) == "true" ? 1 : 0;
        break;
      }
}

// One edit: applied to the manager, saved, and the preview plan resolved again. A failed save keeps
// the change in memory and reports it.
template <typename Edit>
int mutate(Edit edit) {
  // The caller must hold the session lock, since the edit, the save and the resolve have to appear
  // as one step to other threads.
  RuntimeMods& s = state();
  std::string error;
  // The order matters: a refused edit stops before save_state, so state.toml is not written for
  // it. Either failure also leaves latest_plan as it was.
  if (!edit(&error) || !s.manager.save_state(&error)) {
    s.last_error = error;
    return 0;
  }
  // The preview plan depends on the disc's digest. With no disc measured yet it becomes an empty
  // plan, so diagnostics from before the edit are not shown for the new selection.
  if (!s.measured_disc_path.empty())
    s.latest_plan = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, true);
  else
    s.latest_plan = ModResolution{};
  s.last_error.clear();
  return 1;
}

// The package's first eight author links; their number.
int32_t fill_links(const ModPackage& p, KeshLauncherCModAuthorLink (&out)[8]) {
  // The count returned is the number of entries filled: a package with eleven links reports 8, one
  // with three reports 3.
  int32_t n = 0;
  for (const ModAuthorLink& l : p.author_links) {
    if (n == 8) break;
    copy_text(out[n].name, l.name);
    copy_text(out[n].url, l.url);
    ++n;
  }
  return n;
}

int package_count(void*) {
  Lock lock(mod_session_mutex());
  // Counts ids, not versions, and includes those for which package_get returns 0 because no
  // version is selected.
  return static_cast<int>(manager().catalog.size());
}

int package_get(void*, int index, KeshLauncherCModPackage* out) {
  Lock lock(mod_session_mutex());
  const ModPackage* p = package_at(index);
  if (!p || !out) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, p->id);
  copy_text(out->version, p->version);
  copy_text(out->name, p->name);
  copy_text(out->author, p->author);
  out->author_link_count = fill_links(*p, out->author_links);
  copy_text(out->description, p->description);
  copy_text(out->license, p->license);
  copy_text(out->source_name, p->source_name);
  copy_text(out->source_url, p->source_url);
  out->enabled = package_has_enabled_feature(*p) ? 1 : 0;
  // The null feature asks for the package's listed options across all its features, the same set
  // option_get walks.
  out->option_count = listed_count(*p, nullptr);
  // Removal is offered for an installed package with no feature in use, whether enabled directly
  // or implicitly.
  out->removable = p->origin == ModPackageOrigin::installed && !package_in_use(*p) ? 1 : 0;
  return 1;
}

int option_get(void*, const char* id, int index, KeshLauncherCModOption* out) {
  Lock lock(mod_session_mutex());
  // The index is checked here because option_at relies on it not being negative.
  const ModPackage* p = id && index >= 0 ? manager().selected_package(id) : nullptr;
  const ModOption* o = p ? option_at(*p, nullptr, index) : nullptr;
  if (!o || !out) return 0;
  // Package level: the value comes from the selection's package values or the default, not from
  // the feature's own value.
  fill_option(*p, *o, false, out);
  return 1;
}

// One choice of an option, by index; 0 past the last.
int fill_choice(const ModOption& o, int index, KeshLauncherCModChoice* out) {
  // Callers have already rejected negative indexes, so the casts to size_t below keep their value.
  if (index >= static_cast<int>(o.choices.size())) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->value, o.choices[static_cast<size_t>(index)].value);
  copy_text(out->label, o.choices[static_cast<size_t>(index)].label);
  return 1;
}

int choice_get(void*, const char* id, const char* option, int index, KeshLauncherCModChoice* out) {
  Lock lock(mod_session_mutex());
  const ModPackage* p = id && option ? manager().selected_package(id) : nullptr;
  if (!p || !out || index < 0) return 0;
  // The first option with this id answers, whichever feature it belongs to; feature_choice_get
  // narrows the search by feature.
  for (const ModOption& o : p->options)
    if (o.id == option) return fill_choice(o, index, out);
  return 0;
}

int version_count(void*, const char* id) {
  Lock lock(mod_session_mutex());
  // A null id takes the end iterator, so it reads as a package without versions.
  auto it = id ? manager().catalog.find(id) : manager().catalog.end();
  return it == manager().catalog.end() ? 0 : static_cast<int>(it->second.size());
}

int version_get(void*, const char* id, int index, KeshLauncherCModVersion* out) {
  Lock lock(mod_session_mutex());
  auto it = id ? manager().catalog.find(id) : manager().catalog.end();
  if (it == manager().catalog.end() || !out || index < 0) return 0;
  // May be null when no version is selected; then none of the versions is marked as selected.
  const ModPackage* selected = manager().selected_package(id);
  for (const auto& [version, p] : it->second) {
    if (index-- != 0) continue;
    std::memset(out, 0, sizeof *out);
    copy_text(out->version, version);
    out->selected = selected && selected->version == version ? 1 : 0;
    const bool installed = p.origin == ModPackageOrigin::installed;
    // A version that is not selected can go even while the package is in use. With installed
    // versions 1.0 and 1.1, the latter selected and one of its features on, 1.0 is removable and
    // 1.1 is not.
    out->removable = installed && !(out->selected && package_in_use(p)) ? 1 : 0;
    return 1;
  }
  return 0;
}

int install(void*, const char* archive) {
  if (!archive) return 0;
  Lock lock(mod_session_mutex());
  // The three steps build on one another: the install reports the id and version, the scan brings
  // them into the catalog, and the selection then picks that version. The first failure ends the
  // chain and its text reaches last_error through mutate.
  return mutate([&](std::string* e) {
    std::string id, version;
    return manager().install_archive(archive, &id, &version, e) && manager().scan(e) &&
           manager().select_version(id, version, e);
  });
}

int remove(void*, const char* id, const char* version) {
  if (!id || !version) return 0;
  Lock lock(mod_session_mutex());
  // Takes the version to remove as given; whether that version is in use is reported by
  // `removable` in version_get and not tested again here.
  return mutate([&](std::string* e) { return manager().remove_version(id, version, e); });
}

int enable(void*, const char* id, int on) {
  if (!id) return 0;
  Lock lock(mod_session_mutex());
  // Switches the package as a whole; provider_feature_enable uses the same manager call for legacy
  // features.
  return mutate([&](std::string* e) { return manager().set_enabled(id, on != 0, e); });
}

int select(void*, const char* id, const char* version) {
  if (!id || !version) return 0;
  Lock lock(mod_session_mutex());
  // Features and options are read from the selected version, so feature and option indexes
  // obtained before this call may no longer fit.
  return mutate([&](std::string* e) { return manager().select_version(id, version, e); });
}

int set_option(void*, const char* id, const char* option, const char* value) {
  if (!id || !option || !value) return 0;
  Lock lock(mod_session_mutex());
  // Sets the package-level value, the one option_get reports.
  return mutate([&](std::string* e) { return manager().set_option(id, option, value, e); });
}

int commit(void*, const char* disc) {
  Lock lock(mod_session_mutex());
  HostLaunchTimingScope timing(kHostLaunchProviderCommit, "", "");
  // No progress is reported from here, and the commit cannot be cancelled.
  const ModPrepareProgress* saved = active_prepare_progress;
  // Cleared for the length of the commit and put back before the result is looked at, so success
  // and failure both restore the earlier pointer.
  active_prepare_progress = nullptr;
  std::string error;
  // A null disc becomes an empty path.
  const bool ok = mod_runtime_commit(disc ? disc : "", &error, true);
  active_prepare_progress = saved;
  if (!ok) {
    state().last_error = error;
    return 0;
  }
  state().last_error.clear();
  timing.set_ok();
  return 1;
}

// Slot 34: the commit PLAY runs on the launcher's worker while "Preparing game" shows; a 0 from the
// progress callback cancels it.
int commit_with_progress(void*, const char* disc, KeshModProgressFn progress, void* context) {
  // Held until the preparation ends, so provider calls from other threads wait for it; calls made
  // on this thread from inside the progress callback still get through.
  Lock lock(mod_session_mutex());
  HostLaunchTimingScope timing(kHostLaunchProviderCommit, "", "");
  // Refers to this call's arguments, so it must not be kept after the commit returns. Without a
  // progress callback it answers true, and the commit runs without a way to cancel it.
  const ModPrepareProgress report = [&](float fraction, const std::string& step) {
    return !progress || progress(context, fraction, step.c_str()) != 0;
  };
  std::string error;
  if (!mod_runtime_prepare_for_launcher(disc ? disc : "", &error, report)) {
    // Cancelling through the callback is no separate outcome here: if the preparation returns
    // false, the launcher gets 0 and reads the reason from `error`.
    state().last_error = error;
    return 0;
  }
  state().last_error.clear();
  timing.set_ok();
  return 1;
}

// Slots 28 and 29: the package versions the last scan could not load.
int failed_count(void*) {
  Lock lock(mod_session_mutex());
  // The same list failed_get indexes; a new scan may change it, so the count belongs to the
  // present list.
  return static_cast<int>(manager().ignored_manifests.size());
}

int failed_get(void*, int index, KeshLauncherCModLoadFailure* out) {
  if (!out || index < 0) return 0;
  Lock lock(mod_session_mutex());
  const std::vector<ModIgnoredManifest>& list = manager().ignored_manifests;
  // The index is known not to be negative by now, so the cast compares it correctly with the
  // unsigned size.
  if (static_cast<size_t>(index) >= list.size()) return 0;
  *out = KeshLauncherCModLoadFailure{};
  copy_text(out->package, list[index].path.string());
  copy_text(out->reason, list[index].reason);
  return 1;
}

// Slot 24: the netplay commit the launcher asks for before a match.
int commit_netplay(void*, const char* disc) {
  Lock lock(mod_session_mutex());
  HostLaunchTimingScope timing(kHostLaunchProviderNetplayCommit, "", "");
  const std::string path = disc ? disc : "";
  std::string error;
  // The disc is checked before any netplay commit starts, so a wrong disc is refused while the
  // present plan is still in place.
  if (!required_disc_content_matches(path, required_disc_sha256(), &error, required_disc_fps())) {
    state().last_error = error;
    return 0;
  }
  // A title profile takes precedence over negotiation, even when negotiation is on. With neither,
  // the match runs on cleared, vanilla content.
  const bool ok = psx_mod_netplay_profile()                   ? mod_runtime_commit_netplay(path, &error)
                  : mod_runtime_netplay_content_negotiation() ? mod_runtime_commit_for_netplay(path, &error)
                                                              : mod_runtime_clear_for_netplay(&error);
  if (!ok) {
    state().last_error = error;
    return 0;
  }
  state().last_error.clear();
  timing.set_ok();
  return 1;
}

// The pointer leads into last_error itself, so the text has to be copied before another provider
// call changes it. After a success it is usually empty, since the commits and mutate clear it.
const char* error(void*) {
  Lock lock(mod_session_mutex());
  return state().last_error.c_str();
}

int feature_count(void*) {
  Lock lock(mod_session_mutex());
  int n = 0;
  for (const auto& [id, versions] : manager().catalog) {
    (void)versions;
    // Uses the same skip and the same filter as feature_at, so the indexes from 0 to this count
    // minus one all resolve.
    if (const ModPackage* p = manager().selected_package(id))
      for (const ModFeature& f : p->features) n += feature_listed(*p, f) ? 1 : 0;
  }
  return n;
}

// A diagnostic names a feature through either of its two pairs.
bool names(const ModResolution::Diagnostic& d, const std::string& package, const std::string& feature) {
  return (d.package == package && d.feature == feature) || (d.other_package == package && d.other_feature == feature);
}

int feature_get(void*, int index, KeshLauncherCModFeature* out) {
  Lock lock(mod_session_mutex());
  const ModPackage* p = nullptr;
  // `p` is set together with `f`, so testing `f` is enough before reading the package.
  const ModFeature* f = feature_at(index, &p);
  if (!f || !out) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, f->id);
  copy_text(out->package_id, p->id);
  copy_text(out->package_version, p->version);
  copy_text(out->package_name, p->name);
  copy_text(out->name, f->name);
  // A feature without an author of its own shows the package's; the links come from the package in
  // both cases.
  copy_text(out->author, f->author.empty() ? p->author : f->author);
  out->author_link_count = fill_links(*p, out->author_links);
  copy_text(out->description, f->description);
  copy_text(out->source_name, p->source_name);
  copy_text(out->source_url, p->source_url);
  copy_text(out->group, f->group);
  out->enabled = manager().feature_enabled(p->id, f->id) ? 1 : 0;
  out->option_count = listed_count(*p, f->id.c_str());
  // The record has room for one message, so the first match in the preview plan is taken;
  // diagnostic_count and diagnostic_get reach the others.
  for (const ModResolution::Diagnostic& d : state().latest_plan.diagnostics)
    if (names(d, p->id, f->id)) {
      copy_text(out->diagnostic, d.message);
      out->has_diagnostic = 1;
      break;
    }
  out->hidden = f->hidden ? 1 : 0;
  out->channel = static_cast<int32_t>(f->channel);
  out->quick = manager().quick_visible(p->id, f->id) ? 1 : 0;
  // Set by the feature's own declaration or by an entry in the forced set, whose keys are the
  // package and feature ids joined by a slash.
  out->vsync_off = f->vsync_off || vsync_forced_features().count(p->id + "/" + f->id) ? 1 : 0;
  return 1;
}

int feature_option_get(void*, const char* id, const char* feature, int index, KeshLauncherCModOption* out) {
  Lock lock(mod_session_mutex());
  const ModPackage* p = id && feature && index >= 0 ? manager().selected_package(id) : nullptr;
  const ModOption* o = p ? option_at(*p, feature, index) : nullptr;
  if (!o || !out) return 0;
  // Feature level: the value comes from feature_option_value, which is also where controlling
  // options are read.
  fill_option(*p, *o, true, out);
  return 1;
}

int feature_choice_get(void*, const char* id, const char* feature, const char* option, int index,
                       KeshLauncherCModChoice* out) {
  Lock lock(mod_session_mutex());
  const ModPackage* p = id && feature && option ? manager().selected_package(id) : nullptr;
  if (!p || !out || index < 0) return 0;
  // Both names have to match, because two features of one package may use the same option id.
  for (const ModOption& o : p->options)
    if (o.feature == feature && o.id == option) return fill_choice(o, index, out);
  return 0;
}

}  // namespace

// Shared by the launcher table and by callers outside it, so it checks its arguments and takes the
// lock itself. Returning false inside the edit keeps mutate from saving.
int provider_feature_enable(const char* id, const char* feature, int on) {
  if (!id || !feature) return 0;
  Lock lock(mod_session_mutex());
  return mutate([&](std::string* e) {
    const ModFeature* f = manager().selected_feature(id, feature);
    // A texture feature cannot be switched on while its pack folder does not validate.
    if (on && manager().selected_package(id) && !texture_install_check(id, feature, e, false)) return false;
    // A legacy feature has no switch of its own here: turning it on or off does so for its whole
    // package.
    if (f && f->legacy) return manager().set_enabled(id, on != 0, e);
    return manager().set_feature_enabled(id, feature, on != 0, e);
  });
}

int provider_feature_set_option(const char* id, const char* feature, const char* option, const char* value) {
  if (!id || !feature || !option || !value) return 0;
  Lock lock(mod_session_mutex());
  return mutate([&](std::string* e) {
    const ModFeature* f = manager().selected_feature(id, feature);
    // Legacy options live at package level, and this return comes before the texture check below.
    if (f && f->legacy) return manager().set_option(id, option, value, e);
    const ModPackage* p = manager().selected_package(id);
    // Only turning replacements on needs a valid pack; any other option, and the value "false",
    // goes straight to the manager.
    if (p && std::strcmp(option, "replacements") == 0 && std::strcmp(value, "true") == 0)
      for (const ModResource& r : p->resources) {
        if (r.feature != feature || r.texture_game_id.empty()) continue;
        const std::string path = manager().feature_resource_path(id, feature, r.id).string();
        // A pack that fails leaves the option at its old value, with the validator's text as the
        // reason. The folder it settles on is not asked for, since the path was already stored by
        // resource_set_path.
        if (!texture_pack_validate(path, r.texture_game_id, nullptr, e)) return false;
      }
    return manager().set_feature_option(id, feature, option, value, e);
  });
}

namespace {

// Drops the table's context pointer; the lock is taken in the function it calls.
int feature_enable(void*, const char* id, const char* feature, int on) { return provider_feature_enable(id, feature, on); }

int feature_set_option(void*, const char* id, const char* feature, const char* option, const char* value) {
  return provider_feature_set_option(id, feature, option, value);
}

int diagnostic_count(void*, const char* id, const char* feature) {
  if (!id || !feature) return 0;
  Lock lock(mod_session_mutex());
  int n = 0;
  // Reads the preview plan, so the number follows the latest edit and is zero while no disc has
  // been measured.
  for (const ModResolution::Diagnostic& d : state().latest_plan.diagnostics)
    if (names(d, id, feature)) ++n;
  return n;
}

int diagnostic_get(void*, const char* id, const char* feature, int index, KeshLauncherCModDiagnostic* out) {
  if (!id || !feature || !out || index < 0) return 0;
  Lock lock(mod_session_mutex());
  for (const ModResolution::Diagnostic& d : state().latest_plan.diagnostics) {
    // Diagnostics of other features are skipped before the decrement, so the index counts this
    // feature's own.
    if (!names(d, id, feature) || index-- != 0) continue;
    std::memset(out, 0, sizeof *out);
    out->severity = 2;
    copy_text(out->resource, d.resource);
    copy_text(out->message, d.message);
    // The other side, seen from the queried feature.
    const bool first = d.package == id && d.feature == feature;
    copy_text(out->other_package, first ? d.other_package : d.package);
    copy_text(out->other_feature, first ? d.other_feature : d.feature);
    return 1;
  }
  return 0;
}

// Activity is asked of the manager at each call, so an edit can change which resources are listed
// and how they are numbered.
bool resource_listed(const ModPackage& p, const ModResource& r, const char* feature) {
  return r.feature == feature && !r.hidden && manager().feature_resource_active(p.id, feature, r.id);
}

int resource_count(void*, const char* id, const char* feature) {
  Lock lock(mod_session_mutex());
  const ModPackage* p = id && feature ? manager().selected_package(id) : nullptr;
  int n = 0;
  if (p)
    for (const ModResource& r : p->resources)
      if (resource_listed(*p, r, feature)) ++n;
  return n;
}

int resource_get(void*, const char* id, const char* feature, int index, KeshLauncherCModResource* out) {
  Lock lock(mod_session_mutex());
  const ModPackage* p = id && feature && index >= 0 ? manager().selected_package(id) : nullptr;
  const ModResource* r = nullptr;
  if (p)
    for (const ModResource& each : p->resources)
      if (resource_listed(*p, each, feature) && index-- == 0) {
        r = &each;
        break;
      }
  if (!r || !out) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, r->id);
  copy_text(out->label, r->label);
  copy_text(out->description, r->description);
  // Read from the user's selection and not from a plan, so a path shows up as soon as it has been
  // set.
  const std::filesystem::path path = manager().feature_resource_path(id, feature, r->id);
  const std::string text = path.string();
  copy_text(out->path, text);
  std::error_code ec;
  // Manifests may spell the folder format either way; every other format is checked as a regular
  // file.
  const bool folder = r->format == "directory" || r->format == "folder";
  // The overloads taking an error code report an unreadable path as missing instead of throwing
  // through the launcher's callback.
  bool ok = !path.empty() && (folder ? std::filesystem::is_directory(path, ec) : std::filesystem::is_regular_file(path, ec));
  std::string status = path.empty() ? "Not selected" : ok ? "Selected" : "Selected path is missing";
  // For a texture pack, existing on disk is not enough, so the texture check replaces both the
  // flag and the status text found above.
  if (!r->texture_game_id.empty()) ok = texture_install_status(r->texture_game_id, text, &status);
  copy_text(out->status, status);
  out->ok = ok ? 1 : 0;
  copy_text(out->file_patterns, r->file_patterns);
  copy_text(out->file_description, r->file_description);
  out->required = r->required ? 1 : 0;
  copy_text(out->format, r->format);
  return 1;
}

int resource_set_path(void*, const char* id, const char* feature, const char* resource, const char* path) {
  if (!id || !feature || !resource || !path) return 0;
  Lock lock(mod_session_mutex());
  return mutate([&](std::string* e) {
    std::string chosen = path;
    const ModPackage* p = manager().selected_package(id);
    // An empty path skips the validation and is stored as it stands.
    if (p && !chosen.empty())
      for (const ModResource& r : p->resources) {
        if (r.feature != feature || r.id != resource || r.texture_game_id.empty()) continue;
        // Placed before the replacements test, so it also runs when the new path is stored without
        // validation.
        texture_install_status_clear();
        // With replacements off the path is accepted unchecked; provider_feature_set_option
        // validates it when they are switched on.
        if (manager().feature_option_value(id, feature, "replacements") == "false") continue;
        // Store the pack folder the validator settled on (it may lie below the chosen one).
        std::string folder;
        if (!texture_pack_validate(chosen, r.texture_game_id, &folder, e)) return false;
        // From here on the validated folder is what gets stored, not the path the player picked.
        chosen = folder;
      }
    return manager().set_feature_resource_path(id, feature, resource, std::filesystem::path(chosen), e);
  });
}

int set_quick(void*, const char* id, const char* feature, int on) {
  if (!id || !feature) return 0;
  Lock lock(mod_session_mutex());
  std::string e;
  // This edit does not go through mutate: neither the save nor the preview resolve runs here, and
  // a success leaves last_error unchanged.
  if (manager().set_quick_visible(id, feature, on != 0, &e)) return 1;
  state().last_error = e;
  return 0;
}

// The lambda runs once, on first use, and later calls return the same object, so a flag set on the
// table stays set.
KeshLauncherCModProvider& table() {
  static KeshLauncherCModProvider t = [] {
    // Value initialisation leaves slots that are not assigned below null or zero.
    KeshLauncherCModProvider p{};
    p.package_count = &package_count;
    p.package_get = &package_get;
    p.option_get = &option_get;
    p.choice_get = &choice_get;
    p.version_count = &version_count;
    p.version_get = &version_get;
    p.install = &install;
    p.remove = &remove;
    p.enable = &enable;
    p.select = &select;
    p.set_option = &set_option;
    p.commit = &commit;
    p.commit_with_progress = &commit_with_progress;
    p.background_preparation = 1;
    p.commit_netplay = &commit_netplay;
    p.failed_package_count = &failed_count;
    p.failed_package_get = &failed_get;
    p.error = &error;
    p.feature_count = &feature_count;
    p.feature_get = &feature_get;
    p.feature_option_get = &feature_option_get;
    p.feature_choice_get = &feature_choice_get;
    p.feature_enable = &feature_enable;
    p.feature_set_option = &feature_set_option;
    p.diagnostic_count = &diagnostic_count;
    p.diagnostic_get = &diagnostic_get;
    p.feature_resource_count = &resource_count;
    p.feature_resource_get = &resource_get;
    p.feature_resource_set_path = &resource_set_path;
    return p;
  }();
  return t;
}

}  // namespace

KeshLauncherCModProvider* mod_runtime_launcher_provider() {
  KeshLauncherCModProvider& t = table();
  // Assigned on each call with the same value, so repeated calls are harmless; the slot is filled
  // before the pointer is handed out.
  t.feature_set_quick = &set_quick;
  return &t;
}

// Works before or after the launcher has asked for its table, since both go through the one
// instance.
void mod_runtime_set_hide_hidden_features(bool hide) { table().hide_hidden_features = hide ? 1 : 0; }

}  // namespace TessivaneV4
