// The package manager's getters and the setters through which the launcher and
// the mod session change the user's choices. Every refusal leaves the choices in effect unchanged:
// the checking setters work on a copy of the package's selection.
#include <algorithm>
#include <system_error>

#include "mods/mod_manager_internal.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// Answers questions about the chosen packages and changes the choices held in memory. A getter
// first finds the package version in effect through selected_package, then judges a feature,
// option or resource against the stored selection, with the empty kNoSelection used where none is
// stored. Feature switches and feature options are edited on a copy, settled there and stored by
// mod_store_checked; the legacy setters, the version choice and resource paths are checked first
// and then written straight into the maps. Of the setters, only set_quick_visible calls save_state
// itself.
const ModSelection kNoSelection{};

// Returns false in every case, so a setter can refuse with one return statement. error may be
// null, and then the message is dropped.
bool mod_refuse(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// The legacy-only shape: exactly one feature, the synthesized one.
bool mod_legacy_package(const ModPackage& package) {
  // The size test comes first, so features[0] is not read from an empty list. The flag is needed
  // too, since a feature-style package may also have a single feature.
  return package.features.size() == 1 && package.features[0].legacy;
}

}  // namespace


void ModPackageManager::set_root(fs::path new_root) {
  root = std::move(new_root);
  // What was gathered under the old root is dropped: the generated defaults, for one, hold
  // absolute paths worked out before the change. selected_package finds nothing until the catalog
  // is filled again.
  catalog.clear();
  selections.clear();
  shared_sources.clear();
  generated_resource_defaults.clear();
  run_overrides.clear();
}

fs::path ModPackageManager::installed_root() const { return state_dir() / "installed"; }

const ModPackage* ModPackageManager::selected_package(const std::string& id) const {
  const auto it = selections.find(id);
  return find_selected(catalog, id, it == selections.end() ? kNoSelection : it->second);
}

const ModFeature* ModPackageManager::selected_feature(const std::string& id, const std::string& feature) const {
  const ModPackage* package = selected_package(id);
  return package ? find_feature(*package, feature) : nullptr;
}

bool ModPackageManager::quick_visible(const std::string& id, const std::string& feature) const {
  // A stored choice beats the manifest's quick flag and is looked up before the package is: quick
  // = true with a stored false gives false.
  if (const auto it = quick_visibility.find(id + "/" + feature); it != quick_visibility.end()) return it->second;
  const ModFeature* f = selected_feature(id, feature);
  return f && f->quick;
}

bool ModPackageManager::feature_enabled(const std::string& id, const std::string& feature) const {
  const ModPackage* package = selected_package(id);
  const ModFeature* f = package ? find_feature(*package, feature) : nullptr;
  if (!f) return false;
  const auto it = selections.find(id);
  return feature_on(*package, it == selections.end() ? kNoSelection : it->second, *f);
}

std::string ModPackageManager::feature_option_value(const std::string& id, const std::string& feature,
                                                    const std::string& option) const {
  const ModPackage* package = selected_package(id);
  if (!package) return std::string();
  const auto it = selections.find(id);
  return effective_option_value(*package, it == selections.end() ? kNoSelection : it->second, feature, option);
}

std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& id,
                                                    const std::string& feature, const std::string& option) const {
  // Only the option values come from the plan; the package version is still the one picked by the
  // manager's own selections.
  const ModPackage* package = selected_package(id);
  if (!package) return std::string();
  const auto it = plan.selections.find(id);
  return effective_option_value(*package, it == plan.selections.end() ? kNoSelection : it->second, feature, option);
}

bool ModPackageManager::feature_resource_active(const std::string& id, const std::string& feature,
                                                const std::string& resource) const {
  const ModPackage* package = selected_package(id);
  const ModResource* r = package ? find_resource(*package, feature, resource) : nullptr;
  if (!r) return false;
  const auto it = selections.find(id);
  return conditions_match(*package, it == selections.end() ? kNoSelection : it->second, feature, r->conditions);
}

std::vector<std::string> ModPackageManager::dormant_selections() const {
  std::vector<std::string> ids;
  for (const auto& [id, selection] : selections) {
    (void)selection;
    const auto it = catalog.find(id);
    // A selection is dormant when the catalog lacks its id or holds no version for it. It is only
    // reported, not erased, so the choices are still there if the package comes back.
    if (it == catalog.end() || it->second.empty()) ids.push_back(id);
  }
  return ids;
}

bool ModPackageManager::set_quick_visible(const std::string& id, const std::string& feature, bool visible,
                                          std::string* error) {
  if (!selected_feature(id, feature)) return mod_refuse(error, "unknown feature: " + id + "/" + feature);
  // The whole map is kept because the assignment below may add a key; putting back just a value
  // would leave that new entry behind after a failed save.
  const auto kept = quick_visibility;
  quick_visibility[id + "/" + feature] = visible;
  if (save_state(error)) return true;
  quick_visibility = kept;
  return false;
}

bool ModPackageManager::set_enabled(const std::string& id, bool enabled, std::string* error) {
  if (!catalog.count(id)) return mod_refuse(error, "package is not installed");
  const ModPackage* package = selected_package(id);
  if (!package) return mod_refuse(error, "package/version is not installed");
  if (!mod_legacy_package(*package)) return mod_refuse(error, "feature-style packages must be enabled per feature");
  selections[id].enabled = enabled;
  return true;
}

bool ModPackageManager::select_version(const std::string& id, const std::string& version, std::string* error) {
  const auto it = catalog.find(id);
  if (it == catalog.end() || !it->second.count(version)) return mod_refuse(error, "package version is not installed");
  // Only the version changes. The switches and option values stored for the package stay and are
  // read against the new version from now on.
  selections[id].version = version;
  return true;
}

bool ModPackageManager::set_option(const std::string& id, const std::string& option, const std::string& value,
                                   std::string* error) {
  const ModPackage* package = selected_package(id);
  if (!package) return mod_refuse(error, "package/version is not installed");
  if (!mod_legacy_package(*package)) return mod_refuse(error, "feature-style package options must name a feature");
  // A legacy package declares its options under its one synthesized feature, but their values are
  // stored at package level, in values.
  const ModOption* o = find_option(*package, package->features[0].id, option);
  if (!o) return mod_refuse(error, "unknown package option");
  if (!valid_option_value(*o, value) || !mod_valid_utf8(value)) return mod_refuse(error, "invalid option value");
  selections[id].values[option] = value;
  return true;
}

namespace {

// Steps 4 to 6 shared by the feature setters: the copy is already changed; check the package's
// constraints and store it, or refuse naming the failing feature.
bool mod_store_checked(ModPackageManager& m, const ModPackage& package, const std::string& id, const std::string& feature,
                       ModSelection copy, std::string* error) {
  std::string failing, message;
  if (!package_constraints_satisfied(package, copy, &failing, &message))
    return mod_refuse(error, id + "/" + (failing.empty() ? feature : failing) + ": " + message);
  m.selections[id] = std::move(copy);
  return true;
}

}  // namespace

bool ModPackageManager::set_feature_enabled(const std::string& id, const std::string& feature, bool enabled,
                                            std::string* error) {
  const ModPackage* package = selected_package(id);
  const ModFeature* f = package ? find_feature(*package, feature) : nullptr;
  if (!f || f->legacy) return mod_refuse(error, "unknown package feature");
  const auto it = selections.find(id);
  ModSelection copy = it == selections.end() ? ModSelection{} : it->second;
  if (enabled) {
    // A package that lists this id in its disables blocks it while one of its own features is on.
    // If A disables B and a feature of A is enabled, enabling a feature of B is refused until A's
    // features are off.
    for (const auto& [other_id, versions] : catalog) {
      (void)versions;
      if (other_id == id) continue;
      const ModPackage* other = selected_package(other_id);
      if (!other || std::find(other->disables.begin(), other->disables.end(), id) == other->disables.end()) continue;
      const auto sel = selections.find(other_id);
      if (has_enabled_feature(*other, sel == selections.end() ? kNoSelection : sel->second))
        return mod_refuse(error, package->name + " is disabled by " + other->name);
    }
    std::set<std::string> visiting;
    // Requirements are applied to the copy before anything is stored, so a failure halfway through
    // just drops the copy.
    if (!apply_feature_requirements(*package, copy, feature, visiting, error)) return false;
  }
  copy.features[feature].enabled = enabled;
  // Switching a feature off can leave others without what they require, so the copy is settled
  // before its constraints are checked.
  if (!enabled) cascade_unsatisfied_feature_requirements(*package, copy);
  if (!mod_store_checked(*this, *package, id, feature, std::move(copy), error)) return false;
  // Disabling touches no other package. The loop below runs only after the store has succeeded, so
  // a refused change leaves the other packages alone.
  if (!enabled) return true;
  for (const std::string& off : package->disables) {
    const ModPackage* other = selected_package(off);
    // disables may name a package that is not installed; skipping it here keeps operator[] from
    // creating a selection for it.
    if (!other) continue;
    ModSelection& selection = selections[off];
    for (const ModFeature& of : other->features) selection.features[of.id].enabled = false;
    selection.enabled = false;
  }
  return true;
}

bool ModPackageManager::set_feature_option(const std::string& id, const std::string& feature, const std::string& option,
                                           const std::string& value, std::string* error) {
  const ModPackage* package = selected_package(id);
  const ModFeature* f = package ? find_feature(*package, feature) : nullptr;
  const ModOption* o = f && !f->legacy ? find_option(*package, feature, option) : nullptr;
  if (!o) return mod_refuse(error, "unknown feature option");
  if (!valid_option_value(*o, value) || !mod_valid_utf8(value)) return mod_refuse(error, "invalid feature option value");
  const auto it = selections.find(id);
  ModSelection copy = it == selections.end() ? ModSelection{} : it->second;
  copy.features[feature].values[option] = value;
  // The new value may break a requirement that held before. Settling the copy first means that the
  // constraints judge the final state.
  cascade_unsatisfied_feature_requirements(*package, copy);
  return mod_store_checked(*this, *package, id, feature, std::move(copy), error);
}

bool ModPackageManager::set_feature_resource_path(const std::string& id, const std::string& feature,
                                                  const std::string& resource, const fs::path& path,
                                                  std::string* error) {
  const ModPackage* package = selected_package(id);
  const ModFeature* f = package ? find_feature(*package, feature) : nullptr;
  const ModResource* r = f && !f->legacy ? find_resource(*package, feature, resource) : nullptr;
  if (!r) return mod_refuse(error, "unknown feature resource");
  if (path.empty()) return mod_refuse(error, "resource path is empty");
  if (!mod_valid_utf8(path.native())) return mod_refuse(error, "resource path is not valid UTF-8");
  // With an error code, a path that cannot be examined gives false and so a refusal, not an
  // exception.
  std::error_code ec;
  if (r->format == "directory" || r->format == "folder") {
    if (!fs::is_directory(path, ec)) return mod_refuse(error, "selected resource path is not a directory");
  } else if (!fs::is_regular_file(path, ec)) {
    return mod_refuse(error, "selected resource path is not a file");
  }
  // A shared source has one path for the whole manager, stored under the source's name; other
  // resources are stored under their own package and feature.
  if (!r->shared_source.empty())
    shared_sources[r->shared_source] = path;
  else
    selections[id].features[feature].resources[resource] = path.string();
  return true;
}

bool ModPackageManager::set_generated_feature_resource_default(const std::string& id, const std::string& feature,
                                                               const std::string& resource, const fs::path& relative,
                                                               std::string* error) {
  const ModPackage* package = selected_package(id);
  const ModResource* r = package ? find_resource(*package, feature, resource) : nullptr;
  // A resource with a shared source gets no default of its own. The root tests refuse a path such
  // as /data, which would replace the base folder when joined to it.
  if (!r || !r->shared_source.empty() || relative.empty() || relative.has_root_name() || relative.has_root_directory())
    return mod_refuse(error, "invalid generated resource default");
  // Each element is checked, so a/../b is refused for its "..". A trailing slash is refused as
  // well, since it yields an empty last element.
  for (const fs::path& element : relative) {
    const std::string& text = element.native();
    if (text.empty() || text == "." || text == "..")
      return mod_refuse(error, "generated resource default must stay relative to mods root");
  }
  // Under the user's folder (the data folder's mods/ with --data-dir), as installed packages are; a
  // folder beside the program that holds files (a pack put there) is kept while the user's folder
  // has none of its own.
  std::error_code ec;
  fs::path absolute = fs::absolute(state_dir() / relative, ec);
  if (ec) return mod_refuse(error, ec.message());
  // Even an empty folder at the user's path counts as existing and rules out the one beside the
  // program.
  if (state_dir() != root && !fs::exists(absolute, ec)) {
    const fs::path beside = fs::absolute(root / relative, ec);
    bool holds_files = false;
    // A missing folder sets ec and skips the loop. Empty subfolders do not count, and the walk
    // stops at the first regular file.
    for (auto it = fs::recursive_directory_iterator(beside, ec); !ec && !holds_files && it != fs::end(it);
         it.increment(ec))
      holds_files = it->is_regular_file(ec);
    if (holds_files) absolute = beside;
  }
  // Kept apart from the selections, so a default does not overwrite a path that the user chose.
  generated_resource_defaults[{id, feature, resource}] = absolute;
  return true;
}

}  // namespace TessivaneV4
