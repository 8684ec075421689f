// The launcher's mod provider: one process-wide table of plain callbacks over the mod session's
// package manager. Getters fill fixed-size records (cleared first, texts cut to their fields); edits
// apply to the manager, save state.toml and re-resolve the preview plan, leaving a refusal's reason
// for `error`. The launcher never sees the session's own types.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_interface.h"
#include "mods/launch_timing.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_provider.h"

namespace TessivaneV4 {
namespace {

template <size_t N>
void copy_text(char (&out)[N], const std::string& text) {
  std::snprintf(out, N, "%s", text.c_str());
}

ModPackageManager& manager() { return state().manager; }

// The index-th catalogued package id with a selected version.
const ModPackage* package_at(int index) {
  if (index < 0) return nullptr;
  for (const auto& [id, versions] : manager().catalog) {
    (void)versions;
    if (index-- == 0) return manager().selected_package(id);
  }
  return nullptr;
}

bool feature_is_on(const ModPackage& p, const ModFeature& f) {
  auto it = manager().selections.find(p.id);
  return feature_on(p, it == manager().selections.end() ? ModSelection{} : it->second, f);
}

bool package_in_use(const ModPackage& p) {
  for (const ModFeature& f : p.features)
    if (feature_is_on(p, f)) return true;
  return false;
}

const ModFeature* feature_at(int index, const ModPackage** owner) {
  if (index < 0) return nullptr;
  for (const auto& [id, versions] : manager().catalog) {
    (void)versions;
    const ModPackage* p = manager().selected_package(id);
    if (!p) continue;
    if (index < static_cast<int>(p->features.size())) {
      *owner = p;
      return &p->features[static_cast<size_t>(index)];
    }
    index -= static_cast<int>(p->features.size());
  }
  return nullptr;
}

// Options listed outside an online context, of one feature (a legacy package's options belong to its
// one feature "legacy").
bool listed(const ModOption& o, const char* feature) {
  return o.display_context != ModDisplayContext::online && o.feature == feature;
}

const ModOption* option_at(const ModPackage& p, const char* feature, int index) {
  for (const ModOption& o : p.options)
    if (listed(o, feature) && index-- == 0) return &o;
  return nullptr;
}

std::string option_value(const ModPackage& p, const ModOption& o) {
  return manager().feature_option_value(p.id, o.feature, o.id);
}

void fill_option(const ModPackage& p, const ModOption& o, KeshLauncherCModOption* out) {
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, o.id);
  copy_text(out->label, o.label);
  copy_text(out->description, o.description);
  copy_text(out->group, o.group);
  copy_text(out->value, option_value(p, o));
  copy_text(out->default_value, o.default_value);
  out->type = o.type == ModOptionType::boolean ? 0 : o.type == ModOptionType::choice ? 1
              : o.type == ModOptionType::decimal ? 3 : 2;
  out->min = o.min;
  out->max = o.max;
  out->step = o.step;
  out->choice_count = static_cast<int32_t>(o.choices.size());
  if (!o.disabled_by.empty())
    for (const ModOption& by : p.options)
      if (by.feature == o.feature && by.id == o.disabled_by) {
        out->disabled = option_value(p, by) == "true" ? 1 : 0;
        break;
      }
}

// One edit: applied to the manager, saved, and the preview plan resolved again.
template <typename Edit>
int mutate(Edit edit) {
  RuntimeMods& s = state();
  std::string error;
  if (!edit(&error) || !s.manager.save_state(&error)) {
    s.last_error = error;
    return 0;
  }
  if (!s.measured_disc_path.empty())
    s.latest_plan = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, true);
  else
    s.latest_plan = ModResolution{};
  s.last_error.clear();
  return 1;
}

// The package's first eight author links; their number.
int32_t fill_links(const ModPackage& p, KeshLauncherCModAuthorLink (&out)[8]) {
  int32_t n = 0;
  for (const ModAuthorLink& l : p.author_links) {
    if (n == 8) break;
    copy_text(out[n].name, l.name);
    copy_text(out[n].url, l.url);
    ++n;
  }
  return n;
}

int package_count(void*) { return static_cast<int>(manager().catalog.size()); }

int package_get(void*, int index, KeshLauncherCModPackage* out) {
  const ModPackage* p = package_at(index);
  if (!p || !out) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, p->id);
  copy_text(out->version, p->version);
  copy_text(out->name, p->name);
  copy_text(out->author, p->author);
  out->link_count = fill_links(*p, out->links);
  copy_text(out->description, p->description);
  copy_text(out->license, p->license);
  copy_text(out->source_name, p->source_name);
  copy_text(out->source_url, p->source_url);
  out->enabled = package_in_use(*p) ? 1 : 0;
  for (const ModOption& o : p->options)
    if (listed(o, "legacy")) ++out->option_count;
  out->removable = p->origin == ModPackageOrigin::installed && !out->enabled ? 1 : 0;
  return 1;
}

int option_get(void*, const char* id, int index, KeshLauncherCModOption* out) {
  const ModPackage* p = id ? manager().selected_package(id) : nullptr;
  const ModOption* o = p ? option_at(*p, "legacy", index) : nullptr;
  if (!o || !out) return 0;
  fill_option(*p, *o, out);
  return 1;
}

// One choice of an option, by index; 0 past the last.
int fill_choice(const ModOption& o, int index, KeshLauncherCModChoice* out) {
  if (index >= static_cast<int>(o.choices.size())) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->value, o.choices[static_cast<size_t>(index)].value);
  copy_text(out->label, o.choices[static_cast<size_t>(index)].label);
  return 1;
}

int choice_get(void*, const char* id, const char* option, int index, KeshLauncherCModChoice* out) {
  const ModPackage* p = id && option ? manager().selected_package(id) : nullptr;
  if (!p || !out || index < 0) return 0;
  for (const ModOption& o : p->options)
    if (o.id == option) {
      return fill_choice(o, index, out);
    }
  return 0;
}

int version_count(void*, const char* id) {
  auto it = id ? manager().catalog.find(id) : manager().catalog.end();
  return it == manager().catalog.end() ? 0 : static_cast<int>(it->second.size());
}

int version_get(void*, const char* id, int index, KeshLauncherCModVersion* out) {
  auto it = id ? manager().catalog.find(id) : manager().catalog.end();
  if (it == manager().catalog.end() || !out || index < 0) return 0;
  const ModPackage* selected = manager().selected_package(id);
  for (const auto& [version, p] : it->second) {
    if (index-- != 0) continue;
    std::memset(out, 0, sizeof *out);
    copy_text(out->version, version);
    out->selected = selected && selected->version == version ? 1 : 0;
    out->removable = p.origin == ModPackageOrigin::installed && !(out->selected && package_in_use(p)) ? 1 : 0;
    return 1;
  }
  return 0;
}

int install(void*, const char* archive) {
  if (!archive) return 0;
  return mutate([&](std::string* e) {
    std::string id, version;
    return manager().install_archive(archive, &id, &version, e) && manager().scan(e) &&
           manager().select_version(id, version, e);
  });
}

int remove(void*, const char* id, const char* version) {
  if (!id || !version) return 0;
  return mutate([&](std::string* e) { return manager().remove_version(id, version, e); });
}

int enable(void*, const char* id, int on) {
  if (!id) return 0;
  return mutate([&](std::string* e) { return manager().set_enabled(id, on != 0, e); });
}

int select(void*, const char* id, const char* version) {
  if (!id || !version) return 0;
  return mutate([&](std::string* e) { return manager().select_version(id, version, e); });
}

int set_option(void*, const char* id, const char* option, const char* value) {
  if (!id || !option || !value) return 0;
  return mutate([&](std::string* e) { return manager().set_option(id, option, value, e); });
}

int commit(void*, const char* disc) {
  HostLaunchTimingScope timing(kHostLaunchProviderCommit, "", "");
  // No progress is reported from here, and the commit cannot be cancelled.
  const ModPrepareProgress* saved = active_prepare_progress;
  active_prepare_progress = nullptr;
  std::string error;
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

const char* error(void*) { return state().last_error.c_str(); }

int feature_count(void*) {
  int n = 0;
  for (const auto& [id, versions] : manager().catalog) {
    (void)versions;
    if (const ModPackage* p = manager().selected_package(id)) n += static_cast<int>(p->features.size());
  }
  return n;
}

int feature_get(void*, int index, KeshLauncherCModFeature* out) {
  const ModPackage* p = nullptr;
  const ModFeature* f = feature_at(index, &p);
  if (!f || !out) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, f->id);
  copy_text(out->package_id, p->id);
  copy_text(out->package_version, p->version);
  copy_text(out->package_name, p->name);
  copy_text(out->name, f->name);
  copy_text(out->author, f->author.empty() ? p->author : f->author);
  out->link_count = fill_links(*p, out->links);
  copy_text(out->description, f->description);
  copy_text(out->source_name, p->source_name);
  copy_text(out->source_url, p->source_url);
  copy_text(out->group, f->group);
  out->enabled = feature_is_on(*p, *f) ? 1 : 0;
  for (const ModOption& o : p->options)
    if (listed(o, f->id.c_str())) ++out->option_count;
  for (const ModResolution::Diagnostic& d : state().latest_plan.diagnostics)
    if (d.package == p->id && d.feature == f->id) {
      copy_text(out->issue, d.message);
      out->has_issue = 1;
      break;
    }
  out->hidden = f->hidden ? 1 : 0;
  out->channel = static_cast<int32_t>(f->channel);
  out->quick = manager().quick_visible(p->id, f->id) ? 1 : 0;
  out->vsync_off = f->vsync_off ? 1 : 0;
  return 1;
}

int feature_option_get(void*, const char* id, const char* feature, int index, KeshLauncherCModOption* out) {
  const ModPackage* p = id && feature ? manager().selected_package(id) : nullptr;
  const ModOption* o = p ? option_at(*p, feature, index) : nullptr;
  if (!o || !out) return 0;
  fill_option(*p, *o, out);
  return 1;
}

int feature_choice_get(void*, const char* id, const char* feature, const char* option, int index,
                       KeshLauncherCModChoice* out) {
  const ModPackage* p = id && feature && option ? manager().selected_package(id) : nullptr;
  if (!p || !out || index < 0) return 0;
  for (const ModOption& o : p->options)
    if (o.feature == feature && o.id == option) {
      return fill_choice(o, index, out);
    }
  return 0;
}

int feature_enable(void*, const char* id, const char* feature, int on) {
  if (!id || !feature) return 0;
  return mutate([&](std::string* e) {
    const ModFeature* f = manager().selected_feature(id, feature);
    if (f && f->legacy) return manager().set_enabled(id, on != 0, e);
    return manager().set_feature_enabled(id, feature, on != 0, e);
  });
}

int feature_set_option(void*, const char* id, const char* feature, const char* option, const char* value) {
  if (!id || !feature || !option || !value) return 0;
  return mutate([&](std::string* e) {
    const ModFeature* f = manager().selected_feature(id, feature);
    if (f && f->legacy) return manager().set_option(id, option, value, e);
    return manager().set_feature_option(id, feature, option, value, e);
  });
}

int diagnostic_count(void*, const char* id, const char* feature) {
  if (!id || !feature) return 0;
  int n = 0;
  for (const ModResolution::Diagnostic& d : state().latest_plan.diagnostics)
    if (d.package == id && d.feature == feature) ++n;
  return n;
}

int diagnostic_get(void*, const char* id, const char* feature, int index, KeshLauncherCModDiagnostic* out) {
  if (!id || !feature || !out || index < 0) return 0;
  for (const ModResolution::Diagnostic& d : state().latest_plan.diagnostics) {
    if (d.package != id || d.feature != feature || index-- != 0) continue;
    std::memset(out, 0, sizeof *out);
    out->severity = 2;
    copy_text(out->resource, d.resource);
    copy_text(out->message, d.message);
    copy_text(out->other_package, d.other_package);
    copy_text(out->other_feature, d.other_feature);
    return 1;
  }
  return 0;
}

const ModResource* resource_at(const ModPackage& p, const char* feature, int index) {
  for (const ModResource& r : p.resources)
    if (r.feature == feature && !r.hidden && index-- == 0) return &r;
  return nullptr;
}

int resource_count(void*, const char* id, const char* feature) {
  const ModPackage* p = id && feature ? manager().selected_package(id) : nullptr;
  int n = 0;
  if (p)
    for (const ModResource& r : p->resources)
      if (r.feature == feature && !r.hidden) ++n;
  return n;
}

int resource_get(void*, const char* id, const char* feature, int index, KeshLauncherCModResource* out) {
  const ModPackage* p = id && feature ? manager().selected_package(id) : nullptr;
  const ModResource* r = p ? resource_at(*p, feature, index) : nullptr;
  if (!r || !out) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, r->id);
  copy_text(out->label, r->label);
  copy_text(out->description, r->description);
  const std::filesystem::path path = manager().feature_resource_path(id, feature, r->id);
  copy_text(out->path, path.string());
  std::error_code ec;
  const bool exists = !path.empty() && std::filesystem::exists(path, ec);
  copy_text(out->status, path.empty() ? "Not selected" : exists ? "Selected" : "Selected path is missing");
  copy_text(out->patterns, r->file_patterns);
  copy_text(out->filter_label, r->file_description);
  out->required = r->required ? 1 : 0;
  out->ready = exists ? 1 : 0;
  copy_text(out->kind, r->format == "directory" || r->format == "folder" ? r->format : std::string("file"));
  return 1;
}

int resource_set_path(void*, const char* id, const char* feature, const char* resource, const char* path) {
  if (!id || !feature || !resource || !path) return 0;
  return mutate([&](std::string* e) { return manager().set_feature_resource_path(id, feature, resource, path, e); });
}

int set_quick(void*, const char* id, const char* feature, int on) {
  if (!id || !feature) return 0;
  std::string e;
  if (manager().set_quick_visible(id, feature, on != 0, &e)) return 1;
  state().last_error = e;
  return 0;
}

template <typename F>
void* slot(F fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

KeshLauncherCModProvider* mod_runtime_launcher_provider() {
  static KeshLauncherCModProvider table = [] {
    KeshLauncherCModProvider t{};
    void** s = t.slots;
    s[1] = slot(&package_count);
    s[2] = slot(&package_get);
    s[3] = slot(&option_get);
    s[4] = slot(&choice_get);
    s[5] = slot(&version_count);
    s[6] = slot(&version_get);
    s[7] = slot(&install);
    s[8] = slot(&remove);
    s[9] = slot(&enable);
    s[10] = slot(&select);
    s[11] = slot(&set_option);
    s[12] = slot(&commit);
    s[13] = slot(&error);
    s[14] = slot(&feature_count);
    s[15] = slot(&feature_get);
    s[16] = slot(&feature_option_get);
    s[17] = slot(&feature_choice_get);
    s[18] = slot(&feature_enable);
    s[19] = slot(&feature_set_option);
    s[20] = slot(&diagnostic_count);
    s[21] = slot(&diagnostic_get);
    s[25] = slot(&resource_count);
    s[26] = slot(&resource_get);
    s[27] = slot(&resource_set_path);
    s[33] = slot(&set_quick);
    // Slot 30's words stay 0: hidden features are shown, and nothing is prepared ahead of PLAY.
    return t;
  }();
  return &table;
}

}  // namespace TessivaneV4
