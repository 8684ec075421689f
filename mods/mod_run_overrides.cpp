// `--set FEATURE.KEY=VALUE` on a feature: the same switch, option and resource the launcher and
// state.toml name, laid over the selections for one run and kept out of every save.
#include <optional>

#include "mods/mod_packages.h"

namespace TessivaneV4 {

namespace fs = std::filesystem;

namespace {

bool refuse(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool ModPackageManager::add_run_override(const std::string& feature, const std::string& key, const std::string& value,
                                         std::string* error) {
  const std::string path = feature + "." + key;
  std::string package;
  for (const auto& entry : catalog) {
    const ModPackage* p = selected_package(entry.first);
    if (!p || !find_feature(*p, feature)) continue;
    if (!package.empty())
      return refuse(error, "feature '" + feature + "' is in more than one package (" + package + ", " + p->id + ")");
    package = p->id;
  }
  if (package.empty()) return refuse(error, "unknown settings.toml key or mod feature '" + path + "'");
  const ModPackage& p = *selected_package(package);

  // KEY is "enabled", an option's or a resource's id, or "option.ID" / "resource.ID" where an option
  // and a resource share the id.
  std::string name = key;
  const bool only_option = key.starts_with("option."), only_resource = key.starts_with("resource.");
  if (only_option || only_resource) name = key.substr(key.find('.') + 1);
  const bool option = !only_resource && find_option(p, feature, name) != nullptr;
  const bool resource = !only_option && find_resource(p, feature, name) != nullptr;

  ModRunOverride o{package, feature, ModRunOverride::Kind::enabled, name, std::nullopt, false, false};
  std::string text = value;
  if (key == "enabled") {
    if (value == "true" || value == "on") text = "true";
    else if (value == "false" || value == "off") text = "false";
    else return refuse(error, "'" + path + "' takes true or false");
  } else if (option && resource) {
    return refuse(error, "feature '" + feature + "' has an option and a resource named '" + name + "': write " +
                             feature + ".option." + name + "=… or " + feature + ".resource." + name + "=…");
  } else if (option) {
    o.kind = ModRunOverride::Kind::option;
  } else if (resource) {
    o.kind = ModRunOverride::Kind::resource;
    if (!value.empty()) text = fs::absolute(value).lexically_normal().string();
  } else {
    const char* what = only_option ? "option" : only_resource ? "resource" : "option or resource";
    return refuse(error, "feature '" + feature + "' has no " + what + " '" + name + "'");
  }

  const auto sel = selections.find(package);
  o.package_saved = sel != selections.end();
  if (o.package_saved) {
    const auto f = sel->second.features.find(feature);
    o.feature_saved = f != sel->second.features.end();
    if (o.feature_saved) {
      const ModFeatureSelection& held = f->second;
      if (o.kind == ModRunOverride::Kind::enabled && held.enabled) o.saved = *held.enabled ? "true" : "false";
      const std::map<std::string, std::string>& keys =
          o.kind == ModRunOverride::Kind::option ? held.values : held.resources;
      if (o.kind != ModRunOverride::Kind::enabled)
        if (const auto k = keys.find(name); k != keys.end()) o.saved = k->second;
    }
  }
  // A later --set of the same key keeps the first one's saved value: that is what the file held.
  for (const ModRunOverride& earlier : run_overrides)
    if (earlier.package == o.package && earlier.feature == o.feature && earlier.kind == o.kind && earlier.id == o.id)
      o = earlier;

  const std::map<std::string, ModSelection> before = selections;
  bool ok = false;
  if (o.kind == ModRunOverride::Kind::enabled) ok = set_feature_enabled(package, feature, text == "true", error);
  else if (o.kind == ModRunOverride::Kind::option) ok = set_feature_option(package, feature, name, text, error);
  else ok = set_feature_resource_path(package, feature, name, text, error);
  if (!ok) {
    selections = before;
    return false;
  }
  std::erase_if(run_overrides, [&](const ModRunOverride& r) {
    return r.package == o.package && r.feature == o.feature && r.kind == o.kind && r.id == o.id;
  });
  run_overrides.push_back(o);
  // An option chosen on the command line is meant to take effect: its feature is switched on with it,
  // unless an "enabled" override of its own decides.
  if (o.kind == ModRunOverride::Kind::enabled || feature_enabled(package, feature)) return true;
  for (const ModRunOverride& r : run_overrides)
    if (r.package == package && r.feature == feature && r.kind == ModRunOverride::Kind::enabled) return true;
  if (add_run_override(feature, "enabled", "true", error)) return true;
  selections = before;
  run_overrides.pop_back();
  return false;
}

}  // namespace TessivaneV4
